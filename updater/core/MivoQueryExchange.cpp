#include "MivoQueryExchange.h"

#include "MivoAnswerReader.h"
#include "MivoTr.h"

#include <QDeadlineTimer>
#include <QNetworkProxyFactory>
#include <QUrl>

namespace {
constexpr qint64 ReadPiece = 64 * 1024;

QString notConnectedText()
{
    return MivoTr::tr("Couldn't connect to update server. Check your internet connection.", "nc");
}

QString noAnswerText()
{
    return MivoTr::tr(
        "An error occured while comunicating update server. Check your internet connection.", "nc");
}
} // namespace

MivoQueryExchange::MivoQueryExchange() = default;

void MivoQueryExchange::setServer(const QString &hostAndPort)
{
    const QUrl url(QLatin1String("tcp://") + hostAndPort);
    m_host = url.host().isEmpty() ? hostAndPort : url.host();
    m_port = url.port(443) > 0 ? quint16(url.port(443)) : 443;
}

void MivoQueryExchange::setTimeouts(int connectMsecs, int writeMsecs, int readMsecs)
{
    m_connectTimeout = connectMsecs;
    m_writeTimeout = writeMsecs;
    m_readTimeout = readMsecs;
}

QVector<UpdateDescriptor> MivoQueryExchange::takeDescriptors()
{
    return std::exchange(m_descriptors, {});
}

bool MivoQueryExchange::run(const QByteArray &query)
{
    m_descriptors.clear();
    m_errorString.clear();

    const QDeadlineTimer deadline(m_deadline);
    const auto wait = [&deadline](int stepMsecs) {
        return int(qMin<qint64>(stepMsecs, deadline.remainingTime()));
    };
    bool connected = false;
    for (const QNetworkProxy &route : routes()) {
        m_socket.abort();
        m_socket.setProxy(route);
        m_socket.connectToHost(m_host, m_port, QIODevice::ReadWrite);
        connected = m_socket.waitForConnected(wait(m_connectTimeout));
        if (connected || deadline.hasExpired())
            break;
    }
    if (!connected) {
        // Reaching the server is what failed only when the time was not used up on the way.
        m_errorString = deadline.hasExpired() ? noAnswerText() : notConnectedText();
        return false;
    }

    // The answer is taken in small reads: a large one that arrives at once then never sits
    // whole in the socket's buffer beside what is built from it.
    m_socket.setReadBufferSize(ReadPiece);
    m_socket.write(query);
    m_socket.waitForBytesWritten(wait(m_writeTimeout));

    MivoAnswerReader answer(m_maxAnswerSize);
    while (answer.state() == MivoAnswerReader::Incomplete) {
        if (deadline.hasExpired()
            || (m_socket.bytesAvailable() == 0
                && !m_socket.waitForReadyRead(wait(m_readTimeout)))) {
            m_errorString = noAnswerText();
            return false;
        }
        answer.addData(m_socket.readAll());
    }
    if (answer.state() != MivoAnswerReader::Complete) {
        m_errorString = noAnswerText();
        return false;
    }
    m_descriptors = answer.takeDescriptors();
    return true;
}

QList<QNetworkProxy> MivoQueryExchange::routes() const
{
    // The proxy is looked up here rather than left to the socket, which would skip it for a
    // server on this machine.
    QList<QNetworkProxy> result;
    const QNetworkProxyQuery query(m_host, m_port, QString(), QNetworkProxyQuery::TcpSocket);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
    for (const QNetworkProxy &proxy : proxies)
        if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy
            && (proxy.capabilities() & QNetworkProxy::TunnelingCapability))
            result.append(proxy);
    result.append(QNetworkProxy(QNetworkProxy::NoProxy));
    return result;
}
