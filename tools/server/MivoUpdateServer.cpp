#include "MivoUpdateServer.h"

#include "MivoUpdateVerifier.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace {

const QByteArray QueryEnd("</s>");

QString peerOf(const QTcpSocket *socket)
{
    return socket->peerAddress().toString() + QLatin1Char(':')
        + QString::number(socket->peerPort());
}

QString logTime()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace

MivoUpdateServer::MivoUpdateServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &MivoUpdateServer::acceptClients);
}

bool MivoUpdateServer::listen(const QHostAddress &address, quint16 port)
{
    // Clients come in bursts (every messenger of a network starting at nine in the morning):
    // a long queue of connections waiting to be accepted keeps them from retrying.
    m_server.setListenBacklogSize(1024);
    m_server.setMaxPendingConnections(m_limits.maxClients);
    return m_server.listen(address, port);
}

QByteArray MivoUpdateServer::answer(const QByteArray &query, int *offered) const
{
    // The messenger writes each component as <component project='P' name='N' type='T'
    // version='V' /> without escaping its values, so the query is read as that pattern rather
    // than as XML.
    static const QRegularExpression component(QStringLiteral("<component\\s([^>]*)/>"));
    static const QRegularExpression attribute(QStringLiteral("(\\w+)='([^']*)'"));
    const QString text = QString::fromUtf8(query);
    QByteArray out("<answer>");
    int count = 0;
    for (auto it = component.globalMatch(text); it.hasNext();) {
        QHash<QString, QByteArray> values;
        for (auto a = attribute.globalMatch(it.next().captured(1)); a.hasNext();) {
            const QRegularExpressionMatch m = a.next();
            values.insert(m.captured(1), m.captured(2).toUtf8());
        }
        const MivoUpdateCatalogue::Entry *entry = m_catalogue.find(
            values.value(QStringLiteral("project")), values.value(QStringLiteral("name")),
            values.value(QStringLiteral("type")));
        // A version that is not numbers and dots cannot be told older, so it is offered
        // nothing.
        int order = 0;
        if (entry
            && MivoUpdateVerifier::compareVersions(entry->version,
                                                   values.value(QStringLiteral("version")), &order)
            && order > 0) {
            out += entry->element;
            ++count;
        }
    }
    out += "</answer>";
    if (offered)
        *offered = count;
    return out;
}

void MivoUpdateServer::acceptClients()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_clients.size() >= m_limits.maxClients) {
            emit logLine(QStringLiteral("%1 %2 dropped: %3 clients already connected")
                             .arg(logTime(), peerOf(socket))
                             .arg(m_clients.size()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Client &client = m_clients[socket];
        client.age.start();
        client.deadline = new QTimer(socket);
        client.deadline->setSingleShot(true);
        connect(client.deadline, &QTimer::timeout, socket, [this, socket] {
            drop(socket,
                 QStringLiteral("no complete query within %1 ms").arg(m_limits.queryTimeoutMs));
        });
        client.deadline->start(m_limits.queryTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readQuery(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_clients.remove(socket))
                socket->deleteLater();
        });
    }
}

void MivoUpdateServer::readQuery(QTcpSocket *socket)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    Client &client = *it;
    const qint64 before = client.query.size();
    client.query += socket->read(m_limits.maxQuery + 1 - before);
    // Look for the end only where it can newly be: the bytes just read and the three before.
    const qsizetype end = client.query.indexOf(QueryEnd, qMax<qint64>(0, before - 3));
    if (end < 0) {
        if (client.query.size() > m_limits.maxQuery)
            drop(socket, QStringLiteral("query longer than %1 bytes").arg(m_limits.maxQuery));
        return;
    }
    int offered = 0;
    const QByteArray reply = answer(client.query.left(end + QueryEnd.size()), &offered);
    emit logLine(QStringLiteral("%1 %2 query of %3 bytes: %4 update(s) offered in %5 ms")
                     .arg(logTime(), peerOf(socket))
                     .arg(end + QueryEnd.size())
                     .arg(offered)
                     .arg(client.age.elapsed()));
    client.deadline->stop();
    m_clients.erase(it);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    socket->write(reply);
    // The client stops reading once the answer parses; closing after the write lets it see the
    // end either way.
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void MivoUpdateServer::drop(QTcpSocket *socket, const QString &reason)
{
    if (!m_clients.remove(socket))
        return;
    emit logLine(QStringLiteral("%1 %2 dropped: %3").arg(logTime(), peerOf(socket), reason));
    socket->abort();
    socket->deleteLater();
}
