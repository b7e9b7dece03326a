/*
 * Starts a one-connection TCP server on loopback in its own thread and waits until the thread
 * publishes the port the system picked. serve() records incoming bytes under m_mutex, and sends
 * each segment only after reading for that segment's delay. It then closes the connection, floods
 * it, or keeps it open, and keeps reading until the peer leaves or the destructor sets m_stop.
 */
#include "MivoTestUpdateServer.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

MivoTestUpdateServer::MivoTestUpdateServer(const QList<Segment> &answer, After after)
    : m_answer(answer)
    , m_after(after)
{
    m_thread = std::thread([this] { serve(); });
    // Spins until serve() stores the port, so address() and port() return the real port once
    // construction ends.
    while (m_port.load() == 0)
        QThread::yieldCurrentThread();
}

MivoTestUpdateServer::~MivoTestUpdateServer()
{
    // Every wait loop in serve() checks m_stop between short waits of at most 100 ms, so join()
    // returns soon.
    m_stop = true;
    m_thread.join();
}

QByteArray MivoTestUpdateServer::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

QString MivoTestUpdateServer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port.load());
}

void MivoTestUpdateServer::serve()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    m_port = server.serverPort();
    // Polls in 20 ms slices so m_stop is seen; if stopped with no client, nextPendingConnection()
    // gives null and serve() returns.
    while (!m_stop && !server.waitForNewConnection(20)) { }
    QTcpSocket *socket = server.nextPendingConnection();
    if (!socket)
        return;
    auto readFor = [&](int msecs) {
        QElapsedTimer timer;
        timer.start();
        do {
            // Each wait is the time left, capped at 20 ms and at least 1 ms. With 50 ms asked and
            // 45 gone it waits 5 ms, and a delay of 0 still reads once.
            if (socket->waitForReadyRead(qMax(1, int(qMin<qint64>(20, msecs - timer.elapsed()))))) {
                QMutexLocker lock(&m_mutex);
                m_received += socket->readAll();
            }
        } while (!m_stop && timer.elapsed() < msecs
                 && socket->state() == QAbstractSocket::ConnectedState);
    };
    for (const Segment &segment : std::as_const(m_answer)) {
        readFor(segment.delayMsecs);
        socket->write(segment.bytes);
        socket->waitForBytesWritten(1000);
    }
    if (m_after == Close) {
        readFor(50);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
    } else if (m_after == Endless) {
        // 64 KiB of spaces, written until the client drops or m_stop is set.
        const QByteArray chunk(64 * 1024, ' ');
        while (!m_stop && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(chunk);
            socket->waitForBytesWritten(100);
        }
    }
    // Keeps collecting what the client sends until it disconnects or the destructor stops the
    // thread.
    while (!m_stop && socket->state() == QAbstractSocket::ConnectedState)
        readFor(20);
    delete socket;
}
