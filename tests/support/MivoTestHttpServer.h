#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// An HTTP server on 127.0.0.1 for tests. Each request goes to the handler the test sets, which
// may answer at once, in pieces, slowly, wrongly or never.
class MivoTestHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray head;
    };
    using Handler = std::function<void(const Request &, QTcpSocket *)>;

    explicit MivoTestHttpServer(QObject *parent = nullptr);

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray url(const QByteArray &path) const;
    QList<Request> requests;

    // A complete answer; a HEAD gets the header of the same answer without its body.
    static QByteArray response(const Request &request, int status, const QByteArray &body,
                               const QByteArray &extraHeaders = QByteArray());
    // Serves files from a map path -> content, 404 otherwise.
    static Handler files(const QMap<QByteArray, QByteArray> &content);

private:
    void onNewConnection();
    QTcpServer m_server;
    Handler m_handler;
};
