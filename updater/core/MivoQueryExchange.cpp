#include "MivoQueryExchange.h"

#include "MivoAnswerReader.h"
#include "UpdateDescriptor.h"

#include <QDeadlineTimer>
#include <QNetworkProxyFactory>
#include <QUrl>

namespace {
constexpr qint64 ReadPiece = 64 * 1024;
} // namespace

MivoQueryExchange::MivoQueryExchange() = default;

MivoQueryExchange::~MivoQueryExchange()
{
    qDeleteAll(m_descriptors);
}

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

QVector<UpdateDescriptor *> MivoQueryExchange::takeDescriptors()
{
    return std::exchange(m_descriptors, {});
}

MivoQueryExchange::Result MivoQueryExchange::run(const QByteArray &query)
{
    qDeleteAll(std::exchange(m_descriptors, {}));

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
        return deadline.hasExpired() ? NoAnswer : NotConnected;
    }

    // The answer is taken in small reads: a large one that arrives at once then never sits
    // whole in the socket's buffer beside what is built from it.
    m_socket.setReadBufferSize(ReadPiece);
    m_socket.write(query);
    m_socket.waitForBytesWritten(wait(m_writeTimeout));

    MivoAnswerReader answer(m_maxAnswerSize);
    while (answer.state() == MivoAnswerReader::Incomplete) {
        if (deadline.hasExpired()
            || (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(wait(m_readTimeout))))
            return NoAnswer;
        answer.addData(m_socket.readAll());
    }
    if (answer.state() != MivoAnswerReader::Complete)
        return NoAnswer;
    m_descriptors = answer.takeDescriptors();
    return Answered;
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
