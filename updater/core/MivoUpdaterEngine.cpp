#include "MivoUpdaterEngine.h"

#include "MivoAnswerReader.h"
#include "MivoInstallRun.h"
#include "MivoMessageBox.h"
#include "MivoPackageDownload.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoTr.h"
#include "MivoUpdateQuery.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QUrl>

#ifndef MIVO_UPDATE_SERVER_DEFAULT
#define MIVO_UPDATE_SERVER_DEFAULT "updates.mivonet.example"
#endif

namespace { } // namespace

MivoUpdaterEngine::MivoUpdaterEngine(const QString &installationRoot)
    : root(installationRoot)
{
    const QString base = MivoPlatform::userTempLocation(&tempDirProblem);
    if (!base.isEmpty()) {
        tempDir = base + QLatin1String("/tupdates/");
        QDir().mkpath(tempDir);
    }

    const QString server = qEnvironmentVariable("MIVO_UPDATE_SERVER");
    setUpdateServer(server.isEmpty() ? QStringLiteral(MIVO_UPDATE_SERVER_DEFAULT) : server);

    connect(&download, &MivoPackageDownload::downloadProgress, this,
            &MivoUpdaterEngine::downloadProgress);
    connect(&download, &MivoPackageDownload::downloadFile, this, &MivoUpdaterEngine::downloadFile);
    connect(&download, &MivoPackageDownload::downloadFinished, this,
            &MivoUpdaterEngine::downloadFinished);
    connect(&download, &MivoPackageDownload::error, this, &MivoUpdaterEngine::error);
    connect(&webClient, &MivoHttpClient::requestFinished, this,
            &MivoUpdaterEngine::requestFinished);
    connect(&webClient, &MivoHttpClient::dataReadProgress, this,
            &MivoUpdaterEngine::dataReadProgress);
    connect(&webClient, &MivoHttpClient::responseHeaderReceived, this,
            &MivoUpdaterEngine::responseHeaderReceived);
}

MivoUpdaterEngine::~MivoUpdaterEngine()
{
    clearUpdates();
}

QString MivoUpdaterEngine::rootArgument()
{
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype rootIndex = arguments.indexOf(QLatin1String("-root"));
    if (rootIndex < 0 || rootIndex + 1 >= arguments.size())
        return QString();
    return arguments.at(rootIndex + 1);
}

void MivoUpdaterEngine::clearUpdates()
{
    for (UpdateDescriptor *descriptor : std::as_const(updates))
        delete descriptor;
    updates.clear();
}

void MivoUpdaterEngine::setUpdateServer(const QString &hostAndPort)
{
    // "host", "host:port" or "[v6address]:port".
    const QUrl url(QLatin1String("tcp://") + hostAndPort);
    serverHost = url.host().isEmpty() ? hostAndPort : url.host();
    serverPort = url.port(443) > 0 ? quint16(url.port(443)) : 443;
}

void MivoUpdaterEngine::setQueryTimeouts(int connectMsecs, int writeMsecs, int readMsecs)
{
    connectTimeout = connectMsecs;
    writeTimeout = writeMsecs;
    readTimeout = readMsecs;
}

QString MivoUpdaterEngine::packageFile(int index, QString *error) const
{
    if (index < 0 || index >= updates.size())
        return QString();
    return MivoPackagePaths::localPackageFile(tempDir, updates.at(index)->link(), index, error);
}

// ---------------------------------------------------------------------------------------------
// Update query

bool MivoUpdaterEngine::checkForUpdates()
{
    if (root.isEmpty())
        return false;

    // A messenger that cannot be started leaves the output empty; the server then decides.
    bool started = false;
    const QByteArray output = MivoPlatform::runMerged(
        root + QLatin1Char('/') + MivoPlatform::executableName(QStringLiteral("mivo7")),
        {QStringLiteral("-updatequery")}, maxAnswerSize, &started);
    const QByteArray payload = MivoUpdateQuery::payloadFromOutput(output);

    clearUpdates();
    installedComponents = MivoUpdateQuery::installedComponents(payload);

    const QString title = MivoTr::tr("Check updates", "nc");
    const QString communicationError = MivoTr::tr(
        "An error occured while comunicating update server. Check your internet connection.", "nc");
    // Besides the limit of each wait, the whole exchange has one: a server that drips a byte now
    // and then would otherwise keep the program waiting, with no window, for ever.
    const QDeadlineTimer deadline(queryDeadline);
    const auto wait = [&deadline](int stepMsecs) {
        return int(qMin<qint64>(stepMsecs, deadline.remainingTime()));
    };
    bool connected = false;
    for (const QNetworkProxy &route : queryRoutes()) {
        serverSocket.abort();
        serverSocket.setProxy(route);
        serverSocket.connectToHost(serverHost, serverPort, QIODevice::ReadWrite);
        connected = serverSocket.waitForConnected(wait(connectTimeout));
        if (connected || deadline.hasExpired())
            break;
    }
    if (!connected) {
        MivoMessageBox::critical(
            title,
            deadline.hasExpired()
                ? communicationError
                : MivoTr::tr("Couldn't connect to update server. Check your internet connection.",
                             "nc"));
        return false;
    }

    serverSocket.write(payload);
    serverSocket.waitForBytesWritten(wait(writeTimeout));

    MivoAnswerReader answer(maxAnswerSize);
    while (answer.state() == MivoAnswerReader::Incomplete) {
        if (deadline.hasExpired()
            || (serverSocket.bytesAvailable() == 0
                && !serverSocket.waitForReadyRead(wait(readTimeout)))) {
            MivoMessageBox::critical(title, communicationError);
            return false;
        }
        answer.addData(serverSocket.readAll());
    }
    if (answer.state() != MivoAnswerReader::Complete) {
        MivoMessageBox::critical(title, communicationError);
        return false;
    }
    updates = answer.takeDescriptors();
    return true;
}

QList<QNetworkProxy> MivoUpdaterEngine::queryRoutes() const
{
    // The system's proxy for the update server, as the downloads use it (an HTTP proxy tunnels
    // with CONNECT to the server's port), then a direct connection for when the proxy refuses or
    // fails. The proxy is looked up here rather than left to the socket, which would skip it for
    // a server on this machine.
    QList<QNetworkProxy> routes;
    const QNetworkProxyQuery query(serverHost, serverPort, QString(),
                                   QNetworkProxyQuery::TcpSocket);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
    for (const QNetworkProxy &proxy : proxies)
        if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy
            && (proxy.capabilities() & QNetworkProxy::TunnelingCapability))
            routes.append(proxy);
    routes.append(QNetworkProxy(QNetworkProxy::NoProxy));
    return routes;
}

// ---------------------------------------------------------------------------------------------
// Package download

void MivoUpdaterEngine::beginDownload()
{
    QVector<MivoPackageDownload::Package> packages;
    for (int i = 0; i < updates.size(); ++i) {
        MivoPackageDownload::Package package;
        package.name = updates.at(i)->name();
        package.link = updates.at(i)->link();
        package.target = packageFile(i, &package.targetError);
        if (package.target.isEmpty() && package.targetError.isEmpty())
            package.targetError = tempDirProblem;
        package.declaredSize = updates.at(i)->expectedSize();
        package.sha256 = updates.at(i)->sha256();
        packages.append(package);
    }
    download.start(packages);
}

void MivoUpdaterEngine::abortDownload()
{
    download.abort();
}

void MivoUpdaterEngine::requestFinished(int id, bool error)
{
    download.requestFinished(id, error);
}

void MivoUpdaterEngine::dataReadProgress(qint64 done, qint64 total)
{
    download.dataReadProgress(done, total);
}

void MivoUpdaterEngine::responseHeaderReceived(const MivoHttpResponseHeader &resp)
{
    download.responseHeaderReceived(resp);
}

// ---------------------------------------------------------------------------------------------
// Install run

void MivoUpdaterEngine::installUpdates()
{
    MivoInstallRun run({root, MivoInstallRun::pluginFolder(), tempDir}, updates, report);
    // A package that is not the publisher's is refused before the installer opens it.
    run.setApproval([this](int index) {
        return verifier.approve(*updates.at(index), packageFile(index), installedComponents);
    });
    connect(&run, &MivoInstallRun::installFile, this, &MivoUpdaterEngine::installFile);
    connect(&run, &MivoInstallRun::installProgress, this, &MivoUpdaterEngine::installProgress);
    // The summary reads the report and the result inside the installFinished emission.
    connect(&run, &MivoInstallRun::installFinished, this, [this, &run] {
        report = run.reportText();
        installed = run.isInstalled();
        emit installFinished();
    });
    run.run();
    report = run.reportText();
    installed = run.isInstalled();
}
