/*
 * Starts the updater: it builds the application, sets up resources, message boxes, settings and
 * translations, then reads the switches. In launcher mode it takes the per-user lock without
 * waiting, repairs any cut-off update and hands over to MivoLauncher. In update mode the lock is
 * awaited, recovery runs, and the engine's query decides which window starts the event loop.
 */
#include "MivoStartup.h"

#include "MivoChangelogDialog.h"
#include "MivoDownloadDialog.h"
#include "MivoInstallRun.h"
#include "MivoLanguage.h"
#include "MivoLauncher.h"
#include "MivoMessageBox.h"
#include "MivoOptions.h"
#include "MivoPlatform.h"
#include "MivoRecoveryWindow.h"
#include "MivoUpdaterEngine.h"
#include "MivoWidgetMessageBox.h"

#include <QApplication>
#include <QLocale>
#include <QLockFile>
#include <QSettings>
#include <QTranslator>

#include <exception>
#include <memory>

static void initResources()
{
    Q_INIT_RESOURCE(updater);
}

int MivoStartup::run(int argc, char **argv)
{
    MivoPlatform::prepareProcess();
    QApplication app(argc, argv);
    initResources();
    MivoMessageBox::setPresenter(&MivoWidgetMessageBox::present);
    QTranslator translator;
    QTranslator qtTranslator;

    const QString appData = MivoPlatform::appDataLocation();
    const QString settingsPath
        = appData.isEmpty() ? QString() : appData + QLatin1String("/MivoNet/settings/globals");
    QSettings settings(settingsPath, QSettings::IniFormat);
    MivoLanguage::select(settings, translator, qtTranslator, QCoreApplication::applicationDirPath(),
                         QLocale::system().name());

    // Qt has taken its own options out of the arguments by now.
    const MivoOptions options = MivoOptions::parse(QCoreApplication::arguments());
    // Update mode keeps its lock and its objects alive until the event loop ends.
    if (options.update)
        return runUpdateMode(options);

    const QString title = QCoreApplication::translate("translation", "Update", "program update");
    QString problem;
    const QString base = MivoPlatform::userTempLocation(&problem);
    if (base.isEmpty()) {
        MivoMessageBox::critical(title, problem);
        return 1;
    }
    // Held while the files are copied; the copy waits for it before it starts its own run.
    QLockFile lock(lockFilePath(base));
    // With a wait of 0 a second launcher gives up at once, after telling the user.
    if (!takeLock(lock, 0))
        return 0;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString tempDir = base + QLatin1String("/tupdates/");
    // The result is not checked: the launcher runs whether or not anything was restored.
    recoverInterrupted(appDir, tempDir);
    return MivoLauncher::run(options.quiet, appDir, tempDir, MivoPlatform::runtimeFiles());
}

bool MivoStartup::recoverInterrupted(const QString &root, const QString &tempDir)
{
    std::unique_ptr<MivoRecoveryWindow> window;
    const bool watched = !MivoMessageBox::isUnattended();
    // The window exists only between the first report below the total and the last. For total 5,
    // calls with done 0 to 4 create and update it, and done 5 destroys it. With total 0 it never
    // appears.
    const auto progress = [&window, watched](int done, int total) {
        if (!watched)
            return;
        // Gone before the message that follows.
        if (done >= total) {
            window.reset();
            return;
        }
        if (!window)
            window = std::make_unique<MivoRecoveryWindow>();
        window->setProgress(done, total);
    };
    return MivoInstallRun::recoverInterrupted(root, MivoInstallRun::pluginFolder(), tempDir,
                                              progress);
}

QString MivoStartup::lockFilePath(const QString &userTemp)
{
    return userTemp + QLatin1String("/updater.lock");
}

bool MivoStartup::takeLock(QLockFile &lock, int waitMsecs)
{
    // Only a lock whose process has ended is stale, however long a run takes.
    lock.setStaleLockTime(0);
    // The lock is held until the QLockFile goes out of scope in the caller, so it covers the whole
    // run.
    if (lock.tryLock(waitMsecs))
        return true;
    MivoMessageBox::information(
        QCoreApplication::translate("translation", "Update", "program update"),
        QCoreApplication::translate("translation", "An update is already running.", "nc"));
    return false;
}

int MivoStartup::runUpdateMode(const MivoOptions &options)
{
    return guarded([&options] {
        const QString title
            = QCoreApplication::translate("translation", "Update", "program update");
        QString problem;
        const QString base = MivoPlatform::userTempLocation(&problem);
        if (base.isEmpty()) {
            MivoMessageBox::critical(title, problem);
            return 1;
        }
        // The launcher holds the lock until it has started this copy and ended.
        constexpr int LauncherExitMsecs = 10000;
        QLockFile lock(lockFilePath(base));
        // The launcher may still hold the lock, so this waits up to ten seconds for it to exit
        // before reporting a second run.
        if (!takeLock(lock, LauncherExitMsecs))
            return 0;
        // Before the messenger is asked what is installed, the installation is whole again.
        recoverInterrupted(options.root, base + QLatin1String("/tupdates/"));
        MivoUpdaterEngine engine(options);
        if (engine.tempDirectory().isEmpty()) {
            MivoMessageBox::critical(title, engine.errorString());
            return 1;
        }
        // A failed check returns exit code 0, not 1, whether or not there was a message.
        if (!engine.checkForUpdates()) {
            // Without an installation folder there is nothing to say.
            if (!engine.errorString().isEmpty())
                MivoMessageBox::critical(
                    QCoreApplication::translate("translation", "Check updates", "nc"),
                    engine.errorString());
            return 0;
        }
        // Each refusal gets its own box. Any refusal also suppresses the "No updates" note below,
        // so the user is not told both.
        for (const QString &refusal : engine.refusals())
            MivoMessageBox::critical(title, refusal);
        if (!engine.hasUpdates()) {
            if (!options.quiet && engine.refusals().isEmpty())
                MivoMessageBox::information(
                    title,
                    QCoreApplication::translate("translation", "No updates available.", "nc"));
            return 0;
        }
        // A quiet run skips the changelog and goes straight to downloading.
        if (options.quiet)
            new MivoDownloadDialog(&engine);
        else
            new MivoChangelogDialog(&engine);
        // The dialogs have no parent and delete themselves nowhere here. The engine they point to
        // lives on this stack, so it lasts exactly as long as the event loop.
        return QApplication::exec();
    });
}

int MivoStartup::guarded(const std::function<int()> &body)
{
    try {
        return body();
    } catch (const std::exception &e) {
        MivoMessageBox::critical(
            QCoreApplication::translate("translation", "Update", "program update"),
            QString::fromLocal8Bit(e.what()));
        return 1;
    } catch (...) {
        return 1;
    }
}
