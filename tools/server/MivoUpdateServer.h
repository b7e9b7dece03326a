#pragma once

#include "MivoUpdateCatalogue.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class QTcpSocket;

// The update service's answer side on one event loop: reads each client's query up to its
// closing "</s>", answers for each component it names whose catalogue version is newer with the
// delta built on the installed version and the full package (those the catalogue has), and
// closes the connection. Several of them, one per thread, may share
// one listening socket. A client counts against the limits from its connection until the
// connection is closed, its answer included, so that no client can hold the service: one that
// sends too much, takes too long or does not read its answer is dropped.
class MivoUpdateServer : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxQuery = 1024 * 1024; // a query lists a few dozen components
        int queryTimeoutMs = 30 * 1000; // from the connection to the end of the query
        int answerTimeoutMs = 30 * 1000; // from the end of the query to the answer's last byte
        // Connections held at once; when full, the oldest is dropped for the newest, so that
        // clients that hold a connection without finishing cannot shut others out.
        int maxClients = 4096;
        // An answer goes out through a window of this many bytes, so a client that does not
        // read holds no more than that; the answer itself stays in the shared catalogue.
        qint64 maxBufferedPerClient = 64 * 1024;
        // Queries and answers held for all clients; past it, the clients holding the most are
        // dropped.
        qint64 maxBufferedTotal = 64 * 1024 * 1024;
    };

    explicit MivoUpdateServer(QObject *parent = nullptr);

    void setLimits(const Limits &limits) { m_limits = limits; }
    Limits limits() const { return m_limits; }
    // Takes the catalogue for every query answered from now on; connections stay. The catalogue
    // is shared, never changed, by the servers of every thread.
    void setCatalogue(std::shared_ptr<const MivoUpdateCatalogue> catalogue);
    void setCatalogue(const MivoUpdateCatalogue &catalogue);

    [[nodiscard]] bool listen(const QHostAddress &address, quint16 port);
    // Accepts on a non-blocking listening socket made elsewhere (a copy for this server alone),
    // which the server closes when it is destroyed.
    void listenOn(qintptr descriptor);
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }
    ~MivoUpdateServer() override;

    // The answer to a query, from the catalogue. offered receives the number of updates in it.
    QByteArray answer(const QByteArray &query, int *offered = nullptr) const;

signals:
    // One line per query and per dropped client, for the log.
    void logLine(const QString &line);

private:
    struct Client
    {
        quint64 serial = 0; // order of arrival
        QByteArray query;
        QTimer *deadline = nullptr;
        QElapsedTimer age;
        bool answering = false; // the query is complete
        bool closing = false; // the whole answer is with the socket
        QList<QByteArray> pending; // parts of the answer not yet handed to the socket
        qsizetype offset = 0; // into pending.first()
        qint64 held = 0; // bytes of this client in the service's buffers, as last counted
    };

    // unfitted receives a line for each component the catalogue holds a newer version of
    // without a package that fits the installed one.
    QList<QByteArray> answerParts(const QByteArray &query, int *offered,
                                  QStringList *unfitted) const;
    void startAccepting(qintptr descriptor);
    void acceptClients();
    void welcome(QTcpSocket *socket);
    void acceptFailed(const QString &reason);
    void resumeAccepting();
    void readQuery(QTcpSocket *socket);
    void feed(QTcpSocket *socket);
    // Counts what the client holds now; false when that dropped it.
    bool count(QTcpSocket *socket);
    void enforceTotal();
    void forget(QTcpSocket *socket);
    void drop(QTcpSocket *socket, const QString &reason);

    // Only for listen(): it makes the listening socket. Connections are taken with the
    // platform's own accept, as QTcpServer (Qt 6.4) can take "too many open files" for a
    // passing condition and then tries again at once, for ever, without a word.
    QTcpServer m_server;
    qintptr m_listening = -1;
    bool m_ownsListening = false;
    QSocketNotifier *m_acceptNotifier = nullptr;
    std::shared_ptr<const MivoUpdateCatalogue> m_catalogue;
    Limits m_limits;
    QHash<QTcpSocket *, Client> m_clients;
    QMap<quint64, QTcpSocket *> m_arrivals;
    quint64 m_nextSerial = 0;
    qint64 m_held = 0;
    bool m_acceptFailing = false;
    QTimer m_acceptRetry;
};
