#pragma once

#include "MivoUpdateCatalogue.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

// The update service's answer side: reads each client's query up to its closing "</s>", answers
// with the catalogue's "request" elements of the components it names whose version is newer,
// and closes the connection. One event loop serves every client; a client that sends too much or
// takes too long is dropped, so no client can hold the service.
class MivoUpdateServer : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxQuery = 1024 * 1024; // a query lists a few dozen components
        int queryTimeoutMs = 30 * 1000; // from the connection to the end of the query
        int maxClients = 4096; // connections held at once; more are closed at once
    };

    explicit MivoUpdateServer(QObject *parent = nullptr);

    void setLimits(const Limits &limits) { m_limits = limits; }
    // Takes the catalogue for every query answered from now on; connections stay.
    void setCatalogue(const MivoUpdateCatalogue &catalogue) { m_catalogue = catalogue; }

    [[nodiscard]] bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }

    // The answer to a query, from the catalogue. offered receives the number of updates in it.
    QByteArray answer(const QByteArray &query, int *offered = nullptr) const;

signals:
    // One line per query, for the log.
    void logLine(const QString &line);

private:
    struct Client
    {
        QByteArray query;
        QTimer *deadline = nullptr;
        QElapsedTimer age;
    };

    void acceptClients();
    void readQuery(QTcpSocket *socket);
    void drop(QTcpSocket *socket, const QString &reason);

    QTcpServer m_server;
    MivoUpdateCatalogue m_catalogue;
    Limits m_limits;
    QHash<QTcpSocket *, Client> m_clients;
};
