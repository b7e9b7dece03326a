#pragma once

#include "UpdateDescriptor.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QTcpSocket>
#include <QVector>

// One exchange with the update server: connects (through the system's proxy when it has one,
// else directly), sends the query and reads the answer into update descriptors. Each step has a
// limit of its own, and the whole exchange one more, so that a server that drips a byte now and
// then cannot keep the program waiting for ever.
class MivoQueryExchange
{
public:
    MivoQueryExchange();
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

    // Sends the query and reads the whole answer. On failure errorString() tells the user whether
    // no route reached the server within the limits, or the server gave no complete answer
    // within them (or one that is malformed or too large).
    [[nodiscard]] bool run(const QByteArray &query);
    QString errorString() const { return m_errorString; }
    // The descriptors of the last answer, in document order.
    QVector<UpdateDescriptor> takeDescriptors();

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
    QVector<UpdateDescriptor> m_descriptors;
    QString m_errorString;
};
