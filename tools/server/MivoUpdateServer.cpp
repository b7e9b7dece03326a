#include "MivoUpdateServer.h"

#include "MivoServerPlatform.h"
#include "MivoUpdateQuery.h"
#include "MivoUpdateVerifier.h"

#include <QDateTime>
#include <QTcpSocket>

namespace {

const QByteArray QueryEnd("</s>");
// After a failed accept, the service tries again when a connection closes, and after this long
// at the latest (descriptors may also come back from outside).
constexpr int AcceptRetryMs = 5000;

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
    , m_server(this)
    , m_catalogue(std::make_shared<const MivoUpdateCatalogue>())
    , m_acceptRetry(this)
{
    m_acceptRetry.setSingleShot(true);
    connect(&m_acceptRetry, &QTimer::timeout, this, &MivoUpdateServer::resumeAccepting);
}

void MivoUpdateServer::setCatalogue(std::shared_ptr<const MivoUpdateCatalogue> catalogue)
{
    m_catalogue = std::move(catalogue);
}

void MivoUpdateServer::setCatalogue(const MivoUpdateCatalogue &catalogue)
{
    m_catalogue = std::make_shared<const MivoUpdateCatalogue>(catalogue);
}

MivoUpdateServer::~MivoUpdateServer()
{
    delete m_acceptNotifier;
    if (m_ownsListening)
        MivoServerPlatform::closeSocket(m_listening);
}

bool MivoUpdateServer::listen(const QHostAddress &address, quint16 port)
{
    // Clients come in bursts (every messenger of a network starting at nine in the morning):
    // a long queue of connections waiting to be accepted keeps them from retrying.
    m_server.setListenBacklogSize(1024);
    if (!m_server.listen(address, port))
        return false;
    m_server.pauseAccepting();
    startAccepting(m_server.socketDescriptor());
    return true;
}

void MivoUpdateServer::listenOn(qintptr descriptor)
{
    m_ownsListening = true;
    startAccepting(descriptor);
}

void MivoUpdateServer::startAccepting(qintptr descriptor)
{
    m_listening = descriptor;
    m_acceptNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &MivoUpdateServer::acceptClients);
}

QList<QByteArray> MivoUpdateServer::answerParts(const QByteArray &query, int *offered,
                                                QStringList *unfitted) const
{
    // The same reader as the updater's, so that both see the same components in a query.
    const QVector<ComponentDescriptor> components = MivoUpdateQuery::installedComponents(query);
    const std::shared_ptr<const MivoUpdateCatalogue> catalogue = m_catalogue;
    struct Named
    {
        const MivoUpdateCatalogue::Component *component;
        QByteArray name;
        QByteArray installed; // the version the query gives
        bool newer;
        bool oneVersion; // every mention gives the same version
    };
    // Each component is offered once, however often the query names it: an element appended
    // per mention turned a 1 MiB query into a 26 MB answer. One named twice is offered when it
    // is newer than every version given, as the updater refuses it otherwise, and a delta only
    // when every mention gives its base.
    QHash<const MivoUpdateCatalogue::Component *, qsizetype> seen;
    QList<Named> named;
    for (const ComponentDescriptor &component : components) {
        const MivoUpdateCatalogue::Component *found
            = catalogue->find(component.project(), component.name(), component.type());
        if (!found)
            continue;
        // A version that is not numbers and dots cannot be told older, so it is offered
        // nothing.
        int order = 0;
        const bool newer
            = MivoUpdateVerifier::compareVersions(found->version, component.version(), &order)
            && order > 0;
        const auto it = seen.constFind(found);
        if (it == seen.cend()) {
            seen.insert(found, named.size());
            named.append(Named {found, component.name(), component.version(), newer, true});
        } else {
            Named &earlier = named[*it];
            earlier.newer = earlier.newer && newer;
            earlier.oneVersion = earlier.oneVersion && earlier.installed == component.version();
        }
    }
    QList<QByteArray> parts {QByteArrayLiteral("<answer>")};
    int count = 0;
    for (const Named &n : std::as_const(named)) {
        if (!n.newer)
            continue;
        // The delta built on the installed version, and the full package beside it: the updater
        // takes the delta, and falls back to the full package in the same run when an installed
        // file is not what the delta expects. Shares the catalogue's bytes; nothing is copied
        // until it is written.
        const MivoUpdateCatalogue::Entry *delta
            = n.oneVersion ? n.component->deltaFrom(n.installed) : nullptr;
        if (delta) {
            parts.append(delta->element);
            ++count;
        }
        if (n.component->full) {
            parts.append(n.component->full->element);
            ++count;
        }
        if (!delta && !n.component->full && unfitted)
            unfitted->append(QStringLiteral("%1 %2 has no full package and no delta from %3")
                                 .arg(QString::fromUtf8(n.name),
                                      QString::fromUtf8(n.component->version),
                                      QString::fromUtf8(n.installed)));
    }
    parts.append(QByteArrayLiteral("</answer>"));
    if (offered)
        *offered = count;
    return parts;
}

QByteArray MivoUpdateServer::answer(const QByteArray &query, int *offered) const
{
    return answerParts(query, offered, nullptr).join();
}

void MivoUpdateServer::acceptClients()
{
    // A bounded batch, so that one event loop full of new connections still serves the others;
    // the notifier fires again while connections wait.
    for (int batch = 0; batch < 64; ++batch) {
        qintptr descriptor = -1;
        QString error;
        switch (MivoServerPlatform::acceptConnection(m_listening, &descriptor, &error)) {
        case MivoServerPlatform::Accepted::Connection:
            break;
        case MivoServerPlatform::Accepted::NoneWaiting:
            // Another event loop sharing the socket may have taken it first.
            return;
        case MivoServerPlatform::Accepted::Lost:
            continue;
        case MivoServerPlatform::Accepted::OutOfDescriptors:
        case MivoServerPlatform::Accepted::Failed:
            acceptFailed(error);
            return;
        }
        if (m_acceptFailing) {
            m_acceptFailing = false;
            m_acceptRetry.stop();
            emit logLine(QStringLiteral("%1 accepting connections again").arg(logTime()));
        }
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            MivoServerPlatform::closeSocket(descriptor);
            delete socket;
            continue;
        }
        welcome(socket);
    }
}

void MivoUpdateServer::welcome(QTcpSocket *socket)
{
    // The oldest client makes room: an honest one is done within milliseconds, so the oldest is
    // most likely one that holds its connection without finishing.
    if (m_clients.size() >= m_limits.maxClients && !m_arrivals.isEmpty())
        drop(m_arrivals.first(),
             QStringLiteral("the oldest of %1 clients, dropped for a new one")
                 .arg(m_clients.size()));
    // Qt would otherwise read whatever arrives, however much, before the query is looked at.
    socket->setReadBufferSize(64 * 1024);
    Client &client = m_clients[socket];
    client.serial = m_nextSerial++;
    m_arrivals.insert(client.serial, socket);
    client.age.start();
    client.deadline = new QTimer(socket);
    client.deadline->setSingleShot(true);
    connect(client.deadline, &QTimer::timeout, socket, [this, socket] {
        const auto it = m_clients.constFind(socket);
        if (it == m_clients.cend())
            return;
        drop(socket,
             it->answering
                 ? QStringLiteral("answer not read within %1 ms").arg(m_limits.answerTimeoutMs)
                 : QStringLiteral("no complete query within %1 ms").arg(m_limits.queryTimeoutMs));
    });
    client.deadline->start(m_limits.queryTimeoutMs);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readQuery(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
}

void MivoUpdateServer::acceptFailed(const QString &reason)
{
    // Trying again at once would fail again at once: the event loop would spin.
    m_acceptNotifier->setEnabled(false);
    if (!m_acceptFailing) {
        m_acceptFailing = true;
        emit logLine(QStringLiteral("%1 cannot accept connections (%2) with %3 clients "
                                    "connected; accepting again when a connection closes")
                         .arg(logTime(), reason)
                         .arg(m_clients.size()));
    }
    m_acceptRetry.start(AcceptRetryMs);
}

void MivoUpdateServer::resumeAccepting()
{
    if (m_acceptFailing && m_acceptNotifier)
        m_acceptNotifier->setEnabled(true);
}

void MivoUpdateServer::readQuery(QTcpSocket *socket)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end() || it->answering)
        return;
    Client &client = *it;
    const qint64 before = client.query.size();
    client.query += socket->read(m_limits.maxQuery + 1 - before);
    // Look for the end only where it can newly be: the bytes just read and the three before.
    const qsizetype end = client.query.indexOf(QueryEnd, qMax<qint64>(0, before - 3));
    if (end < 0) {
        if (client.query.size() > m_limits.maxQuery)
            drop(socket, QStringLiteral("query longer than %1 bytes").arg(m_limits.maxQuery));
        else
            count(socket);
        return;
    }
    int offered = 0;
    QStringList unfitted;
    client.pending = answerParts(client.query.left(end + QueryEnd.size()), &offered, &unfitted);
    client.offset = 0;
    client.answering = true;
    client.query = QByteArray();
    // A component newer in the catalogue that gets nothing means a package is missing there.
    emit logLine(QStringLiteral("%1 %2 query of %3 bytes: %4 update(s) offered in %5 ms%6")
                     .arg(logTime(), peerOf(socket))
                     .arg(end + QueryEnd.size())
                     .arg(offered)
                     .arg(client.age.elapsed())
                     .arg(unfitted.isEmpty() ? QString()
                                             : QLatin1String("; nothing fits: ")
                                  + unfitted.join(QLatin1String("; "))));
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    client.deadline->start(m_limits.answerTimeoutMs);
    feed(socket);
}

void MivoUpdateServer::feed(QTcpSocket *socket)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end() || !it->answering || it->closing)
        return;
    Client &client = *it;
    const qint64 window = m_limits.maxBufferedPerClient;
    while (!client.pending.isEmpty() && socket->bytesToWrite() < window) {
        const QByteArray &part = client.pending.constFirst();
        const qint64 n = qMin(window - socket->bytesToWrite(), part.size() - client.offset);
        socket->write(part.constData() + client.offset, n);
        client.offset += n;
        if (client.offset == part.size()) {
            client.pending.removeFirst();
            client.offset = 0;
        }
    }
    const bool lastPartHandedOver = client.pending.isEmpty();
    client.closing = lastPartHandedOver;
    if (!count(socket))
        return;
    // The client stops reading once the answer parses; closing after the write lets it see the
    // end either way. The connection counts until it is closed (forget()).
    if (lastPartHandedOver)
        socket->disconnectFromHost();
}

bool MivoUpdateServer::count(QTcpSocket *socket)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return false;
    const qint64 held = it->query.size() + socket->bytesToWrite();
    m_held += held - it->held;
    it->held = held;
    if (m_held > m_limits.maxBufferedTotal)
        enforceTotal();
    return m_clients.contains(socket);
}

void MivoUpdateServer::enforceTotal()
{
    while (m_held > m_limits.maxBufferedTotal && !m_clients.isEmpty()) {
        // Counted afresh: some of what a client held may have gone out since.
        QTcpSocket *largest = nullptr;
        qint64 most = -1;
        quint64 serial = 0;
        m_held = 0;
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            it->held = it->query.size() + it.key()->bytesToWrite();
            m_held += it->held;
            // Of two holding as much, the older has been slower.
            if (it->held > most || (it->held == most && it->serial < serial)) {
                most = it->held;
                serial = it->serial;
                largest = it.key();
            }
        }
        if (m_held <= m_limits.maxBufferedTotal)
            break;
        // The client holding the most is the slowest reader (or the largest query).
        drop(largest,
             QStringLiteral("holds %1 bytes while the service holds more than %2")
                 .arg(most)
                 .arg(m_limits.maxBufferedTotal));
    }
}

void MivoUpdateServer::forget(QTcpSocket *socket)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    m_held -= it->held;
    m_arrivals.remove(it->serial);
    m_clients.erase(it);
    socket->deleteLater();
    // A descriptor was freed.
    resumeAccepting();
}

void MivoUpdateServer::drop(QTcpSocket *socket, const QString &reason)
{
    if (!m_clients.contains(socket))
        return;
    emit logLine(QStringLiteral("%1 %2 dropped: %3").arg(logTime(), peerOf(socket), reason));
    disconnect(socket, nullptr, this, nullptr);
    forget(socket);
    socket->abort();
}
