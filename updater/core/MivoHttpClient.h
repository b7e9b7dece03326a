#pragma once

#include "MivoHttpResponseHeader.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QIODevice;
class QNetworkReply;

// A small HTTP client with a queue of requests that run one after another, each with an id: a
// host change, a HEAD, or a GET whose body goes straight into a device. It reports through
// signals in the event loop and sits on Qt's own HTTP stack (keep-alive, chunked bodies, proxies,
// redirects, TLS with certificate checks).
class MivoHttpClient : public QObject
{
    Q_OBJECT
public:
    enum ConnectionMode { Http, Https };

    explicit MivoHttpClient(QObject *parent = nullptr);
    ~MivoHttpClient() override;

    int setHost(const QString &host, ConnectionMode mode, quint16 port);
    int head(const QString &path);
    int get(const QString &path, QIODevice *to);

    // Whether requests wait in the queue; the request in flight does not count.
    bool hasPendingRequests() const { return !m_queue.isEmpty(); }
    // Ends the request in flight with an error and drops the queued ones without a signal.
    void abort();
    QString errorString() const { return m_errorString; }

    // A request that receives nothing for this long fails.
    void setTransferTimeout(int msecs) { m_idleTimer.setInterval(msecs); }
    int transferTimeout() const { return m_idleTimer.interval(); }

signals:
    void requestStarted(int id);
    void requestFinished(int id, bool error);
    void dataReadProgress(qint64 done, qint64 total);
    void responseHeaderReceived(const MivoHttpResponseHeader &resp);
    void done(bool error);

private:
    struct Request
    {
        enum Kind { SetHost, Head, Get } kind = SetHost;
        int id = 0;
        QString host;
        ConnectionMode mode = Http;
        quint16 port = 80;
        QString path;
        QIODevice *device = nullptr;
    };

    int enqueue(Request request);
    void scheduleNext();
    void startNext();
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onIdleTimeout();
    void fail(const QString &message);
    void finishCurrent(bool error);
    QString currentUrl() const;

    QNetworkAccessManager m_manager;
    QList<Request> m_queue;
    Request m_current;
    bool m_busy = false;
    bool m_nextScheduled = false;
    QPointer<QNetworkReply> m_reply;
    MivoHttpResponseHeader m_header;
    bool m_headerSent = false;
    qint64 m_done = 0;
    QTimer m_idleTimer;
    QString m_errorString;
    QString m_host;
    ConnectionMode m_mode = Http;
    quint16 m_port = 80;
    int m_lastId = 0;
};
