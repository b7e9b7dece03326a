/*
 * Runs a minimal HTTP server for tests on a free loopback port. Each connection collects bytes in
 * its own buffer and splits off each complete request head at the blank line. It records the
 * request in requests and hands it, with the socket, to the handler, which writes any reply.
 * response() builds a reply with a Content-Length header, and files() returns a handler that
 * serves a fixed map.
 */
#include "MivoTestHttpServer.h"

#include <QMap>
#include <QTcpSocket>

MivoTestHttpServer::MivoTestHttpServer(QObject *parent)
    : QObject(parent)
{
    // Port 0 lets the system choose a free port, which port() then reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &MivoTestHttpServer::onNewConnection);
}

QByteArray MivoTestHttpServer::url(const QByteArray &path) const
{
    return "http://127.0.0.1:" + QByteArray::number(port()) + path;
}

void MivoTestHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The socket deletes itself once the peer hangs up.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Shared with the lambda so that each connection keeps one buffer for as long as its
        // readyRead handler exists.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            qsizetype end;
            // A loop, because one read may hold several heads. Bytes after the last blank line
            // stay buffered until more arrive, and request bodies are not separated from the next
            // head.
            while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                Request request;
                request.head = buffer->left(end);
                // The +4 also drops the blank line itself.
                buffer->remove(0, end + 4);
                const QList<QByteArray> words = request.head.split(' ');
                // value() gives an empty method or path when the head has fewer words.
                request.method = words.value(0);
                request.path = words.value(1);
                requests.append(request);
                if (m_handler)
                    m_handler(request, socket);
            }
        });
    }
}

QByteArray MivoTestHttpServer::response(const Request &request, int status, const QByteArray &body,
                                        const QByteArray &extraHeaders)
{
    // For example, status 404 with body "not found" gives "HTTP/1.1 404 Error\r\nContent-Length:
    // 9\r\n\r\nnot found". Any status below 400 reads "OK".
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + (status < 400 ? " OK" : " Error")
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n";
    // A HEAD reply still announces the body's length but leaves the body out.
    if (request.method != "HEAD")
        out += body;
    return out;
}

MivoTestHttpServer::Handler MivoTestHttpServer::files(const QMap<QByteArray, QByteArray> &content)
{
    return [content](const Request &request, QTcpSocket *socket) {
        if (content.contains(request.path))
            socket->write(response(request, 200, content.value(request.path)));
        else
            socket->write(response(request, 404, "not found"));
    };
}
