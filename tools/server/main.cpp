// mivo-update-server: the reference answer service of the update server.
#include "MivoReloadSignal.h"
#include "MivoUpdateCatalogue.h"
#include "MivoUpdateServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

namespace {

void printLine(FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", qPrintable(line));
    std::fflush(stream);
}

bool loadCatalogue(const QString &folder, MivoUpdateServer &server)
{
    MivoUpdateCatalogue catalogue;
    if (!catalogue.load(folder)) {
        printLine(stderr, QStringLiteral("mivo-update-server: ") + catalogue.errorString());
        return false;
    }
    for (const QString &problem : catalogue.problems())
        printLine(stderr, QStringLiteral("mivo-update-server: ") + problem);
    server.setCatalogue(catalogue);
    printLine(stderr,
              QStringLiteral("mivo-update-server: catalogue %1: %2 component(s)")
                  .arg(folder)
                  .arg(catalogue.size()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mivo-update-server"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Answers the updater's queries with the updates of a catalogue folder (one signed "
        "\"request\" element per component, as \"mivo-package sign\" prints them). SIGHUP "
        "reads the catalogue again without dropping connections.\n"
        "Prints \"listening on ADDRESS:PORT\" on standard output once it accepts queries, and "
        "one line per query on standard error.\n"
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
    parser.addOptions({catalogueOption, listenOption, timeoutOption, maxQueryOption});
    parser.process(app);

    const QString listen = parser.value(listenOption);
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false, timeoutOk = false, maxOk = false;
    const uint port = listen.mid(colon + 1).toUInt(&portOk);
    QString host = listen.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    MivoUpdateServer::Limits limits;
    limits.queryTimeoutMs = parser.value(timeoutOption).toInt(&timeoutOk);
    limits.maxQuery = parser.value(maxQueryOption).toLongLong(&maxOk);
    if (!parser.isSet(catalogueOption) || colon < 0 || !portOk || port > 65535 || address.isNull()
        || !timeoutOk || limits.queryTimeoutMs <= 0 || !maxOk || limits.maxQuery <= 0) {
        printLine(stderr,
                  QStringLiteral("mivo-update-server: give --catalogue DIR and a valid --listen "
                                 "ADDRESS:PORT (see --help)"));
        return 2;
    }

    MivoUpdateServer server;
    server.setLimits(limits);
    QObject::connect(&server, &MivoUpdateServer::logLine,
                     [](const QString &line) { printLine(stderr, line); });
    const QString folder = parser.value(catalogueOption);
    if (!loadCatalogue(folder, server))
        return 3;
    MivoReloadSignal reload;
    QObject::connect(&reload, &MivoReloadSignal::reloadRequested, &server,
                     [&] { loadCatalogue(folder, server); });
    if (!server.listen(address, quint16(port))) {
        printLine(stderr,
                  QStringLiteral("mivo-update-server: cannot listen on %1 (%2)")
                      .arg(listen, server.errorString()));
        return 3;
    }
    printLine(stdout,
              QStringLiteral("listening on %1:%2").arg(address.toString()).arg(server.port()));
    return app.exec();
}
