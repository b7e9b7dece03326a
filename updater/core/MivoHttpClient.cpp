#include "MivoHttpClient.h"

#include <QIODevice>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
constexpr qint64 ReadBufferSize = 1536 * 1024;
constexpr int MaxRedirects = 5;
constexpr qint64 WritePieceSize = 64 * 1024;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Qt reports an HTTP error status (4xx, 5xx) as one of the content and protocol errors, which
// begin at ContentAccessDenied (201).
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return error >= QNetworkReply::ContentAccessDenied;
}

// A connection that broke off after it was made, where asking again may well succeed.
bool isBreak(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}
} // namespace

MivoHttpClient::MivoHttpClient(QObject *parent)
    : QObject(parent)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(30000);
    connect(&m_idleTimer, &QTimer::timeout, this, &MivoHttpClient::onIdleTimeout);
}

MivoHttpClient::~MivoHttpClient()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

int MivoHttpClient::setHost(const QString &host, ConnectionMode mode, quint16 port)
{
    Request request;
    request.kind = Request::SetHost;
    request.host = host;
    request.mode = mode;
    request.port = port;
    return enqueue(request);
}

int MivoHttpClient::head(const QString &path)
{
    Request request;
    request.kind = Request::Head;
    request.path = path;
    return enqueue(request);
}

int MivoHttpClient::get(const QString &path, QIODevice *to, const GetOptions &options)
{
    Request request;
    request.kind = Request::Get;
    request.path = path;
    request.device = to;
    request.options = options;
    return enqueue(request);
}

int MivoHttpClient::enqueue(Request request)
{
    request.id = ++m_lastId;
    m_queue.append(request);
    if (!m_busy)
        scheduleNext();
    return request.id;
}

void MivoHttpClient::scheduleNext()
{
    // Requests start from the event loop, never inside the call that queued them, so a caller can
    // queue several and connect to their signals first.
    if (m_nextScheduled)
        return;
    m_nextScheduled = true;
    QMetaObject::invokeMethod(this, &MivoHttpClient::startNext, Qt::QueuedConnection);
}

void MivoHttpClient::startNext()
{
    m_nextScheduled = false;
    if (m_busy || m_queue.isEmpty())
        return;
    m_current = m_queue.takeFirst();
    m_busy = true;
    m_header = MivoHttpResponseHeader();
    m_headerSent = false;
    m_done = 0;
    m_redirectLengths.clear();
    m_error = NoError;

    if (m_current.kind == Request::SetHost) {
        m_host = m_current.host;
        m_mode = m_current.mode;
        m_port = m_current.port;
        finishCurrent(false);
        return;
    }

    QUrl url;
    url.setScheme(m_mode == Https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(m_current.path, QUrl::DecodedMode);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Packages are ZIP archives: compressing them again gains nothing, and a compressed reply
    // has no length to count a percentage against.
    request.setRawHeader("Accept-Encoding", "identity");
    // A connection of its own for each request. On a connection kept open from the request
    // before, the answer can arrive before Qt's HTTP thread has applied the read buffer's limit
    // set below; the bytes read meanwhile then raise the limit for the rest of the transfer, and
    // a fast host fills the memory.
    request.setRawHeader("Connection", "close");
    if (m_current.kind == Request::Get && m_current.options.offset > 0) {
        request.setRawHeader("Range",
                             "bytes=" + QByteArray::number(m_current.options.offset) + '-');
        request.setRawHeader("If-Range", m_current.options.validator);
    }

    m_reply = m_current.kind == Request::Head ? m_manager.head(request) : m_manager.get(request);
    // Bounded, so that a fast network never piles the body up in memory while the disk writes;
    // large enough that the network and the disk work at the same time.
    m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &MivoHttpClient::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &MivoHttpClient::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &MivoHttpClient::onFinished);
    connect(m_reply, &QNetworkReply::redirected, this, [this] {
        // The reply still holds the redirect answer's fields here.
        bool ok = false;
        const qint64 length = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        if (ok)
            m_redirectLengths.append(length);
    });
    m_idleTimer.start();
}

QString MivoHttpClient::currentUrl() const
{
    return m_reply ? m_reply->url().toDisplayString() : m_host;
}

void MivoHttpClient::onMetaDataChanged()
{
    m_idleTimer.start();
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isRedirect(status.toInt()) || m_headerSent)
        return;
    QList<QPair<QByteArray, QByteArray>> fields;
    const auto pairs = m_reply->rawHeaderPairs();
    for (const auto &pair : pairs)
        fields.append(pair);
    m_header = MivoHttpResponseHeader(
        status.toInt(),
        m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(), fields);
    m_header.setRedirectLengths(m_redirectLengths);
    m_headerSent = true;
    if (m_current.kind == Request::Get && m_header.statusCode() >= 400) {
        // An error page is never a package.
        fail(tr("The server answered %1 %2 for %3")
                 .arg(m_header.statusCode())
                 .arg(QString::fromLatin1(m_header.reasonPhrase()), currentUrl()));
        return;
    }
    // A whole answer to a Range request starts the device over: the bytes before the offset are
    // its to fill again.
    GetOptions &options = m_current.options;
    if (options.offset > 0 && options.maxBytes >= 0 && m_header.statusCode() != 206)
        options.maxBytes += options.offset;
    const int id = m_current.id;
    emit responseHeaderReceived(m_header);
    // The receiver may have ended the request on what it saw in the header.
    if (!m_busy || m_current.id != id)
        return;
    const qint64 maxBytes = options.maxBytes;
    if (m_current.kind == Request::Get && maxBytes >= 0 && m_header.contentLength() > maxBytes)
        fail(tr("Download of %1 is larger than %2 bytes").arg(currentUrl()).arg(maxBytes),
             TooLarge);
}

void MivoHttpClient::onReadyRead()
{
    m_idleTimer.start();
    if (!m_reply || m_current.kind != Request::Get || !m_headerSent)
        return;
    const qint64 maxBytes = m_current.options.maxBytes;
    if (maxBytes >= 0 && m_done + m_reply->bytesAvailable() > maxBytes) {
        fail(tr("Download of %1 is larger than %2 bytes").arg(currentUrl()).arg(maxBytes),
             TooLarge);
        return;
    }
    // In pieces through one buffer: the copies stay in the processor's cache and no memory is
    // allocated per read.
    char piece[WritePieceSize];
    bool wrote = false;
    for (qint64 n; (n = m_reply->read(piece, sizeof piece)) > 0;) {
        // A short write (a disk that fills up) sets no error; the write of the rest then fails
        // and says why.
        for (qint64 written = 0; written < n;) {
            const qint64 w = m_current.device->write(piece + written, n - written);
            if (w <= 0) {
                fail(tr("Cannot write the download of %1 (%2)")
                         .arg(currentUrl(), m_current.device->errorString()));
                return;
            }
            written += w;
        }
        m_done += n;
        wrote = true;
    }
    if (!wrote)
        return;
    emit dataReadProgress(m_done, m_header.contentLength());
}

void MivoHttpClient::onFinished()
{
    if (!m_reply)
        return;
    onReadyRead();
    if (!m_reply)
        return;
    m_idleTimer.stop();
    QNetworkReply *reply = m_reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool answered = status.isValid() && !isRedirect(status.toInt());
    // Qt reports an HTTP error status as a network error; a HEAD reports the header as it came.
    const QNetworkReply::NetworkError networkError = reply->error();
    if (networkError != QNetworkReply::NoError
        && !(answered && m_current.kind == Request::Head && isHttpStatusError(networkError))) {
        fail(tr("Download of %1 failed: %2").arg(currentUrl(), reply->errorString()),
             isBreak(networkError) ? Interrupted : Failed);
        return;
    }
    if (!m_headerSent) {
        fail(tr("Download of %1 failed: the server sent no answer").arg(currentUrl()));
        return;
    }
    if (m_current.kind == Request::Get && m_header.hasContentLength()
        && m_done != m_header.contentLength()) {
        fail(tr("Download of %1 ended after %2 of %3 bytes")
                 .arg(currentUrl())
                 .arg(m_done)
                 .arg(m_header.contentLength()),
             Interrupted);
        return;
    }
    reply->disconnect(this);
    reply->deleteLater();
    m_reply = nullptr;
    finishCurrent(false);
}

void MivoHttpClient::onIdleTimeout()
{
    fail(tr("Download of %1 failed: nothing received for %2 s")
             .arg(currentUrl())
             .arg(m_idleTimer.interval() / 1000.0),
         Interrupted);
}

void MivoHttpClient::fail(const QString &message, Error error)
{
    m_errorString = message;
    m_error = error;
    m_idleTimer.stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        // Aborting from inside one of the reply's own signals confuses Qt's bookkeeping.
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                reply->abort();
                reply->deleteLater();
            },
            Qt::QueuedConnection);
    }
    finishCurrent(true);
}

void MivoHttpClient::finishCurrent(bool error)
{
    const int id = m_current.id;
    m_busy = false;
    if (error)
        m_queue.clear();
    emit requestFinished(id, error);
    if (!error && !m_queue.isEmpty())
        scheduleNext();
}

void MivoHttpClient::abort()
{
    m_queue.clear();
    if (!m_busy)
        return;
    fail(tr("Download aborted"), Aborted);
}
