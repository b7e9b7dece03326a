#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QTcpSocket>
#include <QVector>

class UpdateDescriptor;

// One exchange with the update server: connects (through the system's proxy when it has one,
// else directly), sends the query and reads the answer into update descriptors. Each step has a
// limit of its own, and the whole exchange one more, so that a server that drips a byte now and
// then cannot keep the program waiting for ever.
class MivoQueryExchange
{
public:
    enum Result {
        Answered,
        // No route reached the server within the limits.
        NotConnected,
        // Connected, but no complete answer within the limits, or one that is malformed or too
        // large.
        NoAnswer
    };

    MivoQueryExchange();
    ~MivoQueryExchange();
    MivoQueryExchange(const MivoQueryExchange &) = delete;
    MivoQueryExchange &operator=(const MivoQueryExchange &) = delete;

    // "host", "host:port" or "[v6address]:port"; the port is 443 when none is given.
    void setServer(const QString &hostAndPort);
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

    // Limits of connecting, of sending and of each wait for more of the answer, in milliseconds.
    void setTimeouts(int connectMsecs, int writeMsecs, int readMsecs);
    // The whole exchange ends within this many milliseconds (120 s unless set).
    void setDeadline(int msecs) { m_deadline = msecs; }
    // The largest answer that is read.
    void setMaxAnswerSize(qint64 bytes) { m_maxAnswerSize = bytes; }

    Result run(const QByteArray &query);
    // The descriptors of the last answer, in document order; the caller owns them.
    QVector<UpdateDescriptor *> takeDescriptors();

    // The ways to the server, in the order they are tried: the system's proxies that can tunnel
    // (an HTTP proxy's CONNECT to the server's port, or SOCKS), then a direct connection.
    QList<QNetworkProxy> routes() const;

private:
    QTcpSocket m_socket;
    QString m_host;
    quint16 m_port = 443;
    int m_connectTimeout = 30000;
    int m_writeTimeout = 30000;
    int m_readTimeout = 30000;
    int m_deadline = 120000;
    qint64 m_maxAnswerSize = 16 * 1024 * 1024;
    QVector<UpdateDescriptor *> m_descriptors;
};
