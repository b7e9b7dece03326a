// mivo-update-server: the reference answer service of the update server.
#include "MivoReloadSignal.h"
#include "MivoServerPlatform.h"
#include "MivoUpdateCatalogue.h"
#include "MivoUpdateServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

// Flushes after each line, so that a process reading the stream through a pipe gets every log
// line, and the "listening on" line, as soon as it is printed instead of when the buffer fills.
void printLine(FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", qPrintable(line));
    std::fflush(stream);
}

// The catalogue of folder, or nullptr when the folder cannot be read.
std::shared_ptr<const MivoUpdateCatalogue> loadCatalogue(const QString &folder)
{
    // Each load builds a new catalogue, so a reload never touches the one the servers hold; the
    // shared_ptr frees the old one once its last holder lets go of it.
    auto catalogue = std::make_shared<MivoUpdateCatalogue>();
    if (!catalogue->load(folder)) {
        printLine(stderr, QStringLiteral("mivo-update-server: ") + catalogue->errorString());
        return nullptr;
    }
    // Problems are reported but still give a catalogue; only a failed load returns nullptr, which
    // makes the start exit with 3 and a reload keep the current catalogue.
    for (const QString &problem : catalogue->problems())
        printLine(stderr, QStringLiteral("mivo-update-server: ") + problem);
    printLine(stderr,
              QStringLiteral("mivo-update-server: catalogue %1: %2 component(s), %3 package(s)")
                  .arg(folder)
                  .arg(catalogue->size())
                  .arg(catalogue->packageCount()));
    return catalogue;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mivo-update-server"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Answers the updater's queries with the updates of a catalogue folder (one signed "
        "\"request\" element per file, as \"mivo-package sign\" prints them: for each "
        "component, the full package of its newest version and deltas built on earlier ones). "
        "A client is offered the delta built on its installed version and the full package. "
        "SIGHUP reads the catalogue again without dropping connections.\n"
        "Prints \"listening on ADDRESS:PORT\" on standard output once it accepts queries, and "
        "one line per query on standard error. Serves on one event loop per processor core.\n"
        "Exit codes: 0 stopped, 2 wrong command line, 3 catalogue or address unusable."));
    parser.addHelpOption();
    const QCommandLineOption catalogueOption(QStringLiteral("catalogue"),
                                             QStringLiteral("The catalogue folder."),
                                             QStringLiteral("DIR"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on (port 0: any free port)."),
        QStringLiteral("ADDRESS:PORT"), QStringLiteral("0.0.0.0:443"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("query-timeout"),
        QStringLiteral("Milliseconds a client has to send its whole query."), QStringLiteral("MS"),
        QStringLiteral("30000"));
    const QCommandLineOption maxQueryOption(QStringLiteral("max-query"),
                                            QStringLiteral("Largest query accepted, in bytes."),
                                            QStringLiteral("BYTES"), QStringLiteral("1048576"));
    const QCommandLineOption maxClientsOption(
        QStringLiteral("max-clients"),
        QStringLiteral("Connections held at once (lowered to fit the open-files limit); when "
                       "full, the oldest is dropped for a new one."),
        QStringLiteral("N"), QStringLiteral("4096"));
    const QCommandLineOption threadsOption(
        QStringLiteral("threads"),
        QStringLiteral("Event loops serving clients (default: one per processor core)."),
        QStringLiteral("N"), QString::number(QThread::idealThreadCount()));
    const QCommandLineOption answerTimeoutOption(
        QStringLiteral("answer-timeout"),
        QStringLiteral("Milliseconds a client has to read its whole answer."), QStringLiteral("MS"),
        QStringLiteral("30000"));
    const QCommandLineOption maxBufferedOption(
        QStringLiteral("max-buffered"),
        QStringLiteral("Bytes of queries and answers held for all clients at once; past it the "
                       "clients holding the most are dropped."),
        QStringLiteral("BYTES"), QStringLiteral("67108864"));
    parser.addOptions({catalogueOption, listenOption, timeoutOption, maxQueryOption,
                       maxClientsOption, threadsOption, answerTimeoutOption, maxBufferedOption});
    parser.process(app);

    const QString listen = parser.value(listenOption);
    // The last colon splits host from port, so an IPv6 address keeps its own colons: "[::1]:8443"
    // gives host "[::1]" and port "8443". With no colon at all, colon is -1 and the check below
    // rejects the value.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false, timeoutOk = false, maxOk = false, clientsOk = false, threadsOk = false,
         answerOk = false, bufferedOk = false;
    const uint port = listen.mid(colon + 1).toUInt(&portOk);
    QString host = listen.left(colon);
    // Brackets around an IPv6 host are removed before parsing: "[::1]" becomes "::1". A host that
    // does not parse gives a null address, which is rejected below.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    MivoUpdateServer::Limits limits;
    limits.queryTimeoutMs = parser.value(timeoutOption).toInt(&timeoutOk);
    limits.maxQuery = parser.value(maxQueryOption).toLongLong(&maxOk);
    limits.answerTimeoutMs = parser.value(answerTimeoutOption).toInt(&answerOk);
    limits.maxBufferedTotal = parser.value(maxBufferedOption).toLongLong(&bufferedOk);
    int maxClients = parser.value(maxClientsOption).toInt(&clientsOk);
    const int threads = parser.value(threadsOption).toInt(&threadsOk);
    // Any value that does not parse, is zero or negative, or is out of range exits with 2 before
    // the catalogue is read or any socket is opened; threads must lie between 1 and 256.
    if (!parser.isSet(catalogueOption) || colon < 0 || !portOk || port > 65535 || address.isNull()
        || !timeoutOk || limits.queryTimeoutMs <= 0 || !maxOk || limits.maxQuery <= 0 || !clientsOk
        || maxClients <= 0 || !threadsOk || threads <= 0 || threads > 256 || !answerOk
        || limits.answerTimeoutMs <= 0 || !bufferedOk || limits.maxBufferedTotal <= 0) {
        printLine(stderr,
                  QStringLiteral("mivo-update-server: give --catalogue DIR and a valid --listen "
                                 "ADDRESS:PORT (see --help)"));
        return 2;
    }

    const QString folder = parser.value(catalogueOption);
    std::shared_ptr<const MivoUpdateCatalogue> catalogue = loadCatalogue(folder);
    if (!catalogue)
        return 3;

    // Every client is a descriptor. The cap stays below the limit with room for the rest: the
    // standard streams, the catalogue file being read, the listening socket and its copies,
    // each thread's event loop and the reload signal.
    const qint64 openFiles = MivoServerPlatform::raiseOpenFilesLimit();
    // Example: an open-files limit of 1024 with 8 threads reserves 32 + 32 = 64 descriptors,
    // leaving 960, which is below the default 4096, so maxClients becomes 960. It never drops
    // below threads, so each thread keeps at least one client. A limit of 0 or less leaves the cap
    // as given.
    const qint64 reserved = 32 + 4 * qint64(threads);
    if (openFiles > 0 && openFiles - reserved < maxClients)
        maxClients = int(qMax<qint64>(threads, openFiles - reserved));

    QTcpServer listener;
    listener.setListenBacklogSize(1024);
    if (!listener.listen(address, quint16(port))) {
        printLine(stderr,
                  QStringLiteral("mivo-update-server: cannot listen on %1 (%2)")
                      .arg(listen, listener.errorString()));
        return 3;
    }
    // The servers of the threads accept from it; this one never does.
    listener.pauseAccepting();

    // One event loop per thread, all taking connections from the one listening socket, each
    // with its share of the limits. They share the catalogue, which nobody changes: a reload
    // hands each of them the new one.
    MivoUpdateServer::Limits share = limits;
    // Each thread gets an even share. 960 clients over 8 threads gives 120 each. 64 MiB over 8
    // threads gives 8 MiB each, but never less than one client's window of maxBufferedPerClient.
    share.maxClients = qMax(1, maxClients / threads);
    share.maxBufferedTotal
        = qMax<qint64>(limits.maxBufferedPerClient, limits.maxBufferedTotal / threads);
    QList<QThread *> loops;
    QList<MivoUpdateServer *> servers;
    for (int i = 0; i < threads; ++i) {
        // Each server gets its own duplicate of the listening descriptor, and it closes that
        // duplicate when destroyed. If duplication fails, the loop stops. Threads already started
        // keep serving, and if none started, the single server below takes over.
        const qintptr descriptor = MivoServerPlatform::duplicateSocket(listener.socketDescriptor());
        if (descriptor < 0)
            break;
        auto *thread = new QThread;
        auto *server = new MivoUpdateServer;
        server->setLimits(share);
        server->setCatalogue(catalogue);
        // A direct connection runs the print in the server's own thread, so logging does not wait
        // on the main event loop. The server is the context, so the connection ends with it.
        QObject::connect(
            server, &MivoUpdateServer::logLine, server,
            [](const QString &line) { printLine(stderr, line); }, Qt::DirectConnection);
        // The server moves before its thread starts, so the listenOn call below, which
        // invokeMethod queues to the server's thread, runs inside that thread's event loop.
        server->moveToThread(thread);
        // When a thread's loop ends, its server is deleted in that thread, and with it its sockets
        // and its listening descriptor.
        QObject::connect(thread, &QThread::finished, server, &QObject::deleteLater);
        thread->start();
        QMetaObject::invokeMethod(server, [server, descriptor] { server->listenOn(descriptor); });
        loops.append(thread);
        servers.append(server);
    }
    // Where a listening socket cannot be shared, one event loop serves everything.
    std::unique_ptr<MivoUpdateServer> single;
    if (servers.isEmpty()) {
        // The one server here gets the whole client cap, not a share. The shared listener is
        // closed first, so that this server can bind the same address and port itself.
        limits.maxClients = maxClients;
        single = std::make_unique<MivoUpdateServer>();
        single->setLimits(limits);
        single->setCatalogue(catalogue);
        QObject::connect(single.get(), &MivoUpdateServer::logLine,
                         [](const QString &line) { printLine(stderr, line); });
        listener.close();
        if (!single->listen(address, quint16(port))) {
            printLine(stderr,
                      QStringLiteral("mivo-update-server: cannot listen on %1 (%2)")
                          .arg(listen, single->errorString()));
            return 3;
        }
        servers.append(single.get());
    }
    // This runs on quit. It stops and waits for each thread in turn, so every threaded server is
    // deleted before main returns.
    const auto stopThreads = [&loops] {
        for (QThread *thread : std::as_const(loops)) {
            thread->quit();
            thread->wait();
            delete thread;
        }
        loops.clear();
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, stopThreads);

    MivoReloadSignal reload;
    // A catalogue that fails to load is ignored, and the servers keep the current one. Otherwise
    // each server receives the new catalogue through its own event loop, so the swap never happens
    // in the middle of one of its queries. Each queued call holds a copy of reloaded, which keeps
    // the catalogue alive until every server has taken it.
    QObject::connect(&reload, &MivoReloadSignal::reloadRequested, &app, [&] {
        const std::shared_ptr<const MivoUpdateCatalogue> reloaded = loadCatalogue(folder);
        if (!reloaded)
            return;
        for (MivoUpdateServer *server : std::as_const(servers))
            QMetaObject::invokeMethod(server,
                                      [server, reloaded] { server->setCatalogue(reloaded); });
    });
    // Reports the cap actually in force. The share times the number of servers can fall below
    // maxClients after integer division: 1000 clients over 3 threads serves 333 × 3 = 999.
    printLine(stderr,
              QStringLiteral("mivo-update-server: up to %1 clients at once on %2 event loop(s) "
                             "(open-files limit %3)")
                  .arg(single ? maxClients : share.maxClients * int(servers.size()))
                  .arg(servers.size())
                  .arg(openFiles));
    // With port 0 the system picks the port, so the actual one is read back from the socket that
    // is listening. The threads' listening descriptors are copies of that socket and share its
    // port.
    printLine(stdout,
              QStringLiteral("listening on %1:%2")
                  .arg(address.toString())
                  .arg(single ? single->port() : listener.serverPort()));
    return app.exec();
}
