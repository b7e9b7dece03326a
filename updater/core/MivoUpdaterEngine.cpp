#include "MivoUpdaterEngine.h"

#include "MivoInstallRun.h"
#include "MivoMessageBox.h"
#include "MivoPackageDownload.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoTr.h"
#include "MivoUpdateQuery.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef MIVO_UPDATE_SERVER_DEFAULT
#define MIVO_UPDATE_SERVER_DEFAULT "updates.mivonet.example"
#endif

MivoUpdaterEngine::MivoUpdaterEngine(const QString &installationRoot)
    : root(installationRoot)
{
    const QString base = MivoPlatform::userTempLocation(&tempDirProblem);
    if (!base.isEmpty()) {
        tempDir = base + QLatin1String("/tupdates/");
        QDir().mkpath(tempDir);
    }

    const QString server = qEnvironmentVariable("MIVO_UPDATE_SERVER");
    exchange.setServer(server.isEmpty() ? QStringLiteral(MIVO_UPDATE_SERVER_DEFAULT) : server);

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

    exchange.setMaxAnswerSize(maxAnswerSize);
    const MivoQueryExchange::Result result = exchange.run(payload);
    if (result != MivoQueryExchange::Answered) {
        const QString connectError = MivoTr::tr(
            "Couldn't connect to update server. Check your internet connection.", "nc");
        const QString communicationError = MivoTr::tr(
            "An error occured while comunicating update server. Check your internet connection.",
            "nc");
        MivoMessageBox::critical(MivoTr::tr("Check updates", "nc"),
                                 result == MivoQueryExchange::NotConnected ? connectError
                                                                           : communicationError);
        return false;
    }
    updates = exchange.takeDescriptors();
    return true;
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
