#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <atomic>
#include <thread>

// The update server for tests: a TCP server on 127.0.0.1 in a thread of its own (the query waits
// with blocking calls on the main thread). It records the bytes it receives and answers with the
// given segments, each after its delay.
class MivoTestUpdateServer
{
public:
    struct Segment
    {
        int delayMsecs;
        QByteArray bytes;
    };
    enum After { KeepOpen, Close, Endless };

    explicit MivoTestUpdateServer(const QList<Segment> &answer, After after = KeepOpen);
    ~MivoTestUpdateServer();

    quint16 port() const { return m_port; }
    QByteArray received() const;
    QString address() const;

private:
    void serve();

    QList<Segment> m_answer;
    After m_after;
    std::atomic<quint16> m_port {0};
    std::atomic<bool> m_stop {false};
    mutable QMutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};
