#include "MivoUpdaterEngine.h"

#include "MivoInstallRun.h"
#include "MivoPackageChoice.h"
#include "MivoPlatform.h"
#include "MivoTr.h"
#include "MivoUpdateQuery.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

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
    refusalTexts.clear();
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
    // Of a release offered as its full package and as deltas, the package that fits what is
    // installed; a component offered nothing that fits is refused.
    const MivoPackageChoice choice(exchange.takeDescriptors(), installedComponents);
    for (const MivoPackageChoice::Refusal &refusal : choice.refusals())
        //: %1 = component name, %2 = the version its package was built on, %3 = the installed one
        refusalTexts.append(MivoTr::tr("The update of %1 was refused: it was built for version %2, "
                                       "and version %3 is installed.",
                                       "refused update")
                                .arg(QString::fromUtf8(refusal.name),
                                     QString::fromUtf8(refusal.base),
                                     QString::fromUtf8(refusal.installed)));
    for (const MivoPackageChoice::Choice &chosen : choice.choices()) {
        updates.append(
            MivoUpdate::make(chosen.update, int(updates.size()), tempDir, tempDirProblem));
        updates.last().fullPackage = chosen.fullPackage;
    }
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
    run.setFetcher([this](const MivoUpdate &update, const std::function<void(int)> &progress,
                          QString *error) { return fetchPackage(update, progress, error); });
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

bool MivoUpdaterEngine::fetchPackage(const MivoUpdate &update,
                                     const std::function<void(int)> &progress, QString *error)
{
    // A download of its own, so that the download phase's listeners hear nothing of it.
    MivoPackageDownload fetch;
    fetch.setTransferTimeout(transferTimeout);
    fetch.setMaxPackageSize(maxPackageSize);
    QEventLoop loop;
    bool done = false;
    bool fetched = false;
    const auto finish = [&loop, &done](bool ok, bool *result) {
        *result = ok;
        done = true;
        loop.quit();
    };
    connect(&fetch, &MivoPackageDownload::downloadProgress, &loop, progress);
    connect(&fetch, &MivoPackageDownload::downloadFinished, &loop, [&] { finish(true, &fetched); });
    connect(&fetch, &MivoPackageDownload::error, &loop, [&](const QString &text) {
        *error = text;
        finish(false, &fetched);
    });
    // The run holds requests to end the process until a step is done; the download is one.
    QTimer interrupts;
    connect(&interrupts, &QTimer::timeout, &loop, [&] {
        if (MivoPlatform::pendingInterrupt()) {
            fetch.abort();
            finish(false, &fetched);
        }
    });
    constexpr int InterruptPollMsecs = 100;
    interrupts.start(InterruptPollMsecs);
    fetch.start({update});
    if (!done)
        loop.exec();
    return fetched;
}
