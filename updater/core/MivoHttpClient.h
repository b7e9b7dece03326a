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
// signals in the event loop and sits on Qt's own HTTP stack (chunked bodies, proxies, redirects,
// TLS with certificate checks), one connection for each request.
class MivoHttpClient : public QObject
{
    Q_OBJECT
public:
    enum ConnectionMode { Http, Https };
    // How the last failed request failed, for a caller that decides whether to try again.
    enum Error {
        NoError,
        Aborted,
        // The transfer broke off (connection dropped, nothing received for too long, body cut
        // short); the same request may succeed, from where it broke off.
        Interrupted,
        // The body would pass GetOptions::maxBytes; nothing past it is written.
        TooLarge,
        // Anything else: an error status, a refused connection, a write error, TLS.
        Failed
    };
    struct GetOptions
    {
        // The most body bytes written into the device; -1 for no limit. Counted from offset: a
        // whole (200) answer to a Range request may write offset bytes more.
        qint64 maxBytes = -1;
        // Asks for the body from this byte on ("Range"), only if it still has the validator
        // ("If-Range": an ETag or a Last-Modified date); a 200 answer sends all of it.
        qint64 offset = 0;
        QByteArray validator;
    };

    explicit MivoHttpClient(QObject *parent = nullptr);
    ~MivoHttpClient() override;

    int setHost(const QString &host, ConnectionMode mode, quint16 port);
    int head(const QString &path);
    int get(const QString &path, QIODevice *to, const GetOptions &options);
    int get(const QString &path, QIODevice *to) { return get(path, to, GetOptions()); }

    // Whether requests wait in the queue; the request in flight does not count.
    bool hasPendingRequests() const { return !m_queue.isEmpty(); }
    // Ends the request in flight with an error and drops the queued ones without a signal.
    void abort();
    QString errorString() const { return m_errorString; }
    Error error() const { return m_error; }

    // A request that receives nothing for this long fails.
    void setTransferTimeout(int msecs) { m_idleTimer.setInterval(msecs); }
    int transferTimeout() const { return m_idleTimer.interval(); }

signals:
    void requestFinished(int id, bool error);
    void dataReadProgress(qint64 done, qint64 total);
    void responseHeaderReceived(const MivoHttpResponseHeader &resp);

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
        GetOptions options;
    };

    int enqueue(Request request);
    void scheduleNext();
    void startNext();
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onIdleTimeout();
    void fail(const QString &message, Error error = Failed);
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
    Error m_error = NoError;
    QList<qint64> m_redirectLengths;
    QString m_host;
    ConnectionMode m_mode = Http;
    quint16 m_port = 80;
    int m_lastId = 0;
};
