#include "MivoUpdaterEngine.h"

#include "MivoInstallRun.h"
#include "MivoPlatform.h"
#include "MivoUpdateQuery.h"

#include <QDir>

#ifndef MIVO_UPDATE_SERVER_DEFAULT
#define MIVO_UPDATE_SERVER_DEFAULT "updates.mivonet.example"
#endif

MivoUpdaterEngine::MivoUpdaterEngine(const MivoOptions &options)
    : options(options)
    , download(this)
{
    const QString base = MivoPlatform::userTempLocation(&tempDirProblem);
    problem = tempDirProblem;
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
}

// ---------------------------------------------------------------------------------------------
// Update query

bool MivoUpdaterEngine::checkForUpdates()
{
    updates.clear();
    if (options.root.isEmpty()) {
        problem.clear();
        return false;
    }

    // A messenger that cannot be started leaves the output empty; the server then decides.
    bool started = false;
    const QByteArray output = MivoPlatform::runMerged(
        options.root + QLatin1Char('/') + MivoPlatform::executableName(QStringLiteral("mivo7")),
        {QStringLiteral("-updatequery")}, maxAnswerSize, &started);
    const QByteArray payload = MivoUpdateQuery::payloadFromOutput(output);
    installedComponents = MivoUpdateQuery::installedComponents(payload);

    exchange.setMaxAnswerSize(maxAnswerSize);
    if (!exchange.run(payload)) {
        problem = exchange.errorString();
        return false;
    }
    // Where each package goes is settled here, once, for the download and the installation.
    const QVector<UpdateDescriptor> offered = exchange.takeDescriptors();
    for (int i = 0; i < offered.size(); ++i)
        updates.append(MivoUpdate::make(offered.at(i), i, tempDir, tempDirProblem));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Package download

void MivoUpdaterEngine::beginDownload()
{
    download.start(updates);
}

void MivoUpdaterEngine::abortDownload()
{
    download.abort();
}

// ---------------------------------------------------------------------------------------------
// Install run

void MivoUpdaterEngine::installUpdates()
{
    MivoInstallRun run({options.root, MivoInstallRun::pluginFolder(), tempDir}, updates, report);
    run.setRelaunchArguments(options.arguments);
    // A package that is not the publisher's is refused before the installer opens it.
    run.setVerifier(&verifier, installedComponents);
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
