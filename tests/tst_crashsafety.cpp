#include "MivoInstallTransaction.h"
#include "MivoPackageBuilder.h"
#include "MivoStartup.h"
#include "MivoTestEngine.h"
#include "MivoTestHttpServer.h"
#include "MivoTestSupport.h"
#include "MivoTestUpdateServer.h"

#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>
#include <memory>

using Tree = QMap<QString, QByteArray>;

// The real updater, interrupted at every durable step of its install run by SIGKILL (what a
// power loss or a crash does) and by SIGTERM (a log-out), and started again the normal way.
// Every time the installation and the plug-in folder must end exactly as before the update or
// exactly as after it.
class TestCrashSafety : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void interruptedAtEveryStep_data();
    void interruptedAtEveryStep();
    void interruptedWhileStaging_data();
    void interruptedWhileStaging();
    void sameNamesInManyFolders_data();
    void sameNamesInManyFolders();
    void killedRunsDownloadsGo();
    void secondRunIsRefused();
    void launcherRestoresFirst();

private:
    // With firstTime, on a machine where the messenger's plug-in side and the updater never ran:
    // no application-data folder, no private temporary folder.
    // With edited, the installed core.dll is not the one the core's patch was made for.
    void freshInstallation(bool firstTime = false, bool edited = false);
    Tree state() const;
    bool runFolderLeft() const;
    // Runs the updater in quiet update mode against an update server that gives answer;
    // returns its standard error.
    QByteArray runUpdater(const QByteArray &answer, const QByteArray &signalAtStep,
                          QProcess::ExitStatus *status, int *code);

    QString install;
    std::unique_ptr<MivoTestHttpServer> host;
    QByteArray core, coreFull, chat;
};

void TestCrashSafety::initTestCase()
{
    install = MivoTest::scratch() + QLatin1String("/crash-install");
    const QString file = MivoTest::scratch() + QLatin1String("/built.zip");
    QFile::remove(file);
    // The core's package is built on the installed release, as the publisher builds it: the
    // library goes as a patch, which is applied while the run is staged.
    const QString trees = MivoTest::scratch() + QLatin1String("/trees");
    MivoTest::writeFile(trees + QLatin1String("/7.0/core.dll"), MivoTest::libraryBytes("core 7.0"));
    MivoTest::writeFile(trees + QLatin1String("/7.0/old.dll"), "to be removed");
    MivoTest::writeFile(trees + QLatin1String("/7.1/core.dll"), MivoTest::libraryBytes("core 7.1"));
    MivoTest::writeFile(trees + QLatin1String("/7.1/bin/helper"), "#!/bin/sh\n");
    QFile::setPermissions(trees + QLatin1String("/7.1/bin/helper"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    MivoPackageBuilder builder("mivo", "core", "app");
    const QString corePackage = trees + QLatin1String("/core.zip");
    QVERIFY2(
        builder.build(trees + QLatin1String("/7.0"), trees + QLatin1String("/7.1"), corePackage),
        qPrintable(builder.errorString()));
    QCOMPARE(builder.summary().patched, 1);
    core = MivoTest::readFile(corePackage);
    // The full package of the same release, for an installation the patch does not fit.
    const QString fullPackage = trees + QLatin1String("/core-full.zip");
    QVERIFY2(builder.buildFull({trees + QLatin1String("/7.0")}, trees + QLatin1String("/7.1"),
                               fullPackage),
             qPrintable(builder.errorString()));
    coreFull = MivoTest::readFile(fullPackage);
    QFile::remove(file);
    MivoTest::writeZip(file,
                       {{"chat/chat.dll", "chat 1.1"},
                        {"chat/extra/x.dll", "x"},
                        {"chat.xml",
                         "<update><package project='mivo' name='chat' type='plugin'/>"
                         "<file path='chat' name='chat.dll' action='add'/>"
                         "<file path='chat/extra' name='x.dll' action='add'/></update>"}});
    chat = MivoTest::readFile(file);
    host = std::make_unique<MivoTestHttpServer>();
    host->setHandler(MivoTestHttpServer::files(
        {{"/core.zip", core}, {"/core-full.zip", coreFull}, {"/chat.zip", chat}}));
}

void TestCrashSafety::freshInstallation(bool firstTime, bool edited)
{
    QDir(install).removeRecursively();
    MivoTest::freshPluginsAndTemp();
    if (firstTime)
        MivoTest::neverRunMachine();
    MivoTest::writeFakeMessenger(install,
                                 "<s><update><component name='core' version='7.0' />"
                                 "<component name='chat' version='1.0' /></update></s>");
    QByteArray library = MivoTest::libraryBytes("core 7.0");
    if (edited)
        library[100] = char(library.at(100) ^ 1);
    MivoTest::writeFile(install + QLatin1String("/core.dll"), library);
    QFile::setPermissions(install + QLatin1String("/core.dll"),
                          QFile::ReadOwner | QFile::WriteOwner);
    MivoTest::writeFile(install + QLatin1String("/old.dll"), "to be removed");
#ifndef Q_OS_WIN
    // A symbolic link takes a privilege on Windows, where QFile::link makes a shell shortcut
    // instead: an ordinary file whose bytes hold the times of the folders above the target, so
    // two made a few seconds apart differ.
    QFile::link(QStringLiteral("core.dll"), install + QLatin1String("/core-link.dll"));
#endif
    if (!firstTime)
        MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/chat/chat.dll"), "chat 1.0");
}

Tree TestCrashSafety::state() const
{
    Tree tree;
    const Tree installation = MivoTest::tree(install);
    for (auto it = installation.begin(); it != installation.end(); ++it)
        if (it.key() != QLatin1String("started.log")) // the stand-in messenger's own log
            tree.insert(QLatin1String("install/") + it.key(), it.value());
    const Tree plugins = MivoTest::tree(MivoTest::scratch() + QLatin1String("/appdata"));
    for (auto it = plugins.begin(); it != plugins.end(); ++it)
        tree.insert(QLatin1String("appdata/") + it.key(), it.value());
    return tree;
}

bool TestCrashSafety::runFolderLeft() const
{
    return QFileInfo::exists(MivoInstallTransaction::runFolderFor(install, false))
        || QFileInfo::exists(MivoInstallTransaction::runFolderFor(MivoTest::pluginRoot(), true));
}

QByteArray TestCrashSafety::runUpdater(const QByteArray &answer, const QByteArray &signalAtStep,
                                       QProcess::ExitStatus *status, int *code)
{
    MivoTestUpdateServer server({{0, answer}});
    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), MivoTest::scratch() + QLatin1String("/tmp"));
    env.insert(QStringLiteral("APPDATA"), MivoTest::scratch() + QLatin1String("/appdata"));
    env.insert(QStringLiteral("MIVO_UPDATER_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("MIVO_UPDATE_SERVER"), server.address());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!signalAtStep.isEmpty())
        env.insert(QStringLiteral("MIVO_TEST_SIGNAL_AT_STEP"), QString::fromLatin1(signalAtStep));
    updater.setProcessEnvironment(env);
    QSignalSpy finished(&updater, &QProcess::finished);
    updater.start(qEnvironmentVariable("MIVO_UPDATER_BINARY"),
                  {QStringLiteral("-u"), QStringLiteral("-q"), QStringLiteral("-root"), install});
    // The package host answers from this thread's event loop while the updater runs.
    if (!finished.wait(30000)) {
        updater.kill();
        updater.waitForFinished(5000);
        qWarning("the updater did not end");
        *status = QProcess::CrashExit;
        *code = -1;
        return QByteArray();
    }
    *status = MivoTestPlatform::exitStatus(updater);
    *code = updater.exitCode();
    return updater.readAllStandardError();
}

void TestCrashSafety::interruptedAtEveryStep_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("firstTime");
    QTest::addColumn<bool>("edited");
    QTest::newRow("SIGKILL") << int(SIGKILL) << false << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false << false;
    // On Windows what a closed console notes.
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << false;
    // The plug-in folder and MivoNet are the run's own: undone, they go again.
    QTest::newRow("SIGKILL, first run on the machine") << int(SIGKILL) << true << false;
    QTest::newRow("SIGTERM, first run on the machine") << int(SIGTERM) << true << false;
    // The core's patch does not fit the installed file: the run fetches the full package and
    // installs that instead.
    QTest::newRow("SIGKILL, delta does not fit") << int(SIGKILL) << false << true;
    QTest::newRow("SIGTERM, delta does not fit") << int(SIGTERM) << false << true;
}

void TestCrashSafety::interruptedAtEveryStep()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, firstTime);
    QFETCH(bool, edited);
    QByteArray answer = MivoTest::answerFor(
        {{"core", host->url("/core.zip"), "app"}, {"chat", host->url("/chat.zip")}});
    if (edited) {
        // The core's release as a delta built on the installed 7.0 and as its full package.
        const auto request = [this](const char *file, const QByteArray &base) {
            return "<request project='mivo' name='core' type='app'><version>7.1</version><link>"
                + host->url(file) + "</link>" + base + "</request>";
        };
        answer = MivoTest::answerFor({{"chat", host->url("/chat.zip")}});
        answer.replace("<answer>",
                       "<answer>" + request("/core.zip", "<base>7.0</base>")
                           + request("/core-full.zip", QByteArray()));
    }
    const QByteArray nothingNew = "<answer><request name='core'><latest/></request></answer>";
    const QByteArray restored = "The previous update was interrupted; the installation was "
                                "restored.";

    freshInstallation(firstTime, edited);
    const Tree before = state();
    // The state a clean update leaves: killed after its last step, before the summary window.
    Tree after;
    QProcess::ExitStatus status;
    int code;
    int k = 1;
    int beforeSeen = 0, afterSeen = 0;
    for (;; ++k) {
        QVERIFY2(k < 100, "the run never got to its end");
        freshInstallation(firstTime, edited);
        const QByteArray step = QByteArray::number(k) + ':' + QByteArray::number(signalNumber);
        const QByteArray interrupted = runUpdater(answer, step, &status, &code);
        QVERIFY2(status == QProcess::CrashExit, interrupted.constData());
        if (signalNumber != SIGKILL) {
            // The run finished its step, undid everything (or had committed) and cleaned up.
            QVERIFY2(!runFolderLeft(), step.constData());
        }
        const bool done = !runFolderLeft() && state() != before;
        const QByteArray err = runUpdater(nothingNew, QByteArray(), &status, &code);
        QCOMPARE(status, QProcess::NormalExit);
        QCOMPARE(code, 0);
        QVERIFY2(!runFolderLeft(), step.constData());
        const Tree now = state();
        if (now == before) {
            ++beforeSeen;
            // Told once, when there was something to restore.
            QVERIFY2(err.count(restored) == (signalNumber == SIGKILL ? 1 : 0),
                     (step + ' ' + interrupted + " / " + err).constData());
        } else {
            if (after.isEmpty())
                after = now;
            QVERIFY2(now == after, step.constData());
            ++afterSeen;
            QByteArray differences;
            for (auto it = now.cbegin(); it != now.cend(); ++it)
                if (before.value(it.key()) != it.value())
                    differences += ' ' + it.key().toUtf8();
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                if (!now.contains(it.key()))
                    differences += " -" + it.key().toUtf8();
            QVERIFY2(!err.contains(restored),
                     (step + " restored, yet changed:" + differences).constData());
        }
        if (done)
            break;
    }
    qInfo("%d steps: %d times as before, %d times as after", k, beforeSeen, afterSeen);
    QVERIFY(beforeSeen > 5);
    QVERIFY(afterSeen >= 1);
    // The update itself did what it should.
    QCOMPARE(after.value("install/core.dll"),
             MivoTest::fileEntry(0600, MivoTest::libraryBytes("core 7.1")));
    QCOMPARE(after.value("install/bin/helper"), MivoTest::fileEntry(0755, "#!/bin/sh\n"));
    QVERIFY(!after.contains("install/old.dll"));
    QCOMPARE(after.value("install/core-link.dll"), before.value("install/core-link.dll"));
    QCOMPARE(after.value("appdata/MivoNet/plugins/chat/extra/x.dll").right(1), QByteArray("x"));

    // Interrupted in the middle and recovered, a later update works.
    freshInstallation(firstTime, edited);
    runUpdater(answer, QByteArray::number(k / 2) + ':' + QByteArray::number(SIGKILL), &status,
               &code);
    runUpdater(nothingNew, QByteArray(), &status, &code);
    QCOMPARE(state(), before);
    runUpdater(answer, QByteArray::number(k) + ':' + QByteArray::number(SIGKILL), &status, &code);
    runUpdater(nothingNew, QByteArray(), &status, &code);
    QVERIFY(!runFolderLeft());
    QCOMPARE(state(), after);
}

void TestCrashSafety::interruptedWhileStaging_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("firstTime");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
    QTest::newRow("SIGKILL, first run on the machine") << int(SIGKILL) << true;
}

void TestCrashSafety::interruptedWhileStaging()
{
    // Interrupted while the packages are still being extracted and planned, before anything of
    // the installation changes: the installation stays as it was, the run's files go, and the
    // next update (SIGKILL: the next start) installs everything.
    QFETCH(int, signalNumber);
    QFETCH(bool, firstTime);
    const QByteArray answer = MivoTest::answerFor(
        {{"core", host->url("/core.zip"), "app"}, {"chat", host->url("/chat.zip")}});
    QProcess::ExitStatus status;
    int code;
    freshInstallation(firstTime);
    const Tree before = state();
    runUpdater(answer, QByteArray(), &status, &code);
    QCOMPARE(code, 0);
    const Tree after = state();
    QVERIFY(after != before);

    int interrupted = 0;
    for (int k = 1;; ++k) {
        QVERIFY2(k < 100, "the staging never ended");
        freshInstallation(firstTime);
        const QByteArray step
            = "staging:" + QByteArray::number(k) + ':' + QByteArray::number(signalNumber);
        const QByteArray err = runUpdater(answer, step, &status, &code);
        if (status == QProcess::NormalExit) {
            // Step k lies beyond the staging: the run went through.
            QCOMPARE(code, 0);
            QCOMPARE(state(), after);
            break;
        }
        ++interrupted;
        if (signalNumber != SIGKILL) {
            QVERIFY2(!runFolderLeft(), step.constData());
            QVERIFY2(MivoTest::snapshot(MivoTest::tempDir()).isEmpty(), step.constData());
        }
        // Outside the run folders nothing has changed.
        Tree now = state();
        now.removeIf([firstTime](const Tree::iterator &it) {
            return it.key().startsWith(QLatin1String("install/.mivo-update"))
                || it.key().startsWith(QLatin1String("appdata/MivoNet/.mivo-update-plugins"))
                // the folders that hold the plug-in run folder
                || (firstTime
                    && (it.key() == QLatin1String("appdata")
                        || it.key() == QLatin1String("appdata/MivoNet")));
        });
        QVERIFY2(now == before, step.constData());
        if (firstTime) {
            // A start with nothing offered takes the run's files and folders away.
            runUpdater("<answer><request name='core'><latest/></request></answer>", QByteArray(),
                       &status, &code);
            QCOMPARE(code, 0);
            QVERIFY2(state() == before, step.constData());
        }
        const QByteArray next = runUpdater(answer, QByteArray(), &status, &code);
        QCOMPARE(status, QProcess::NormalExit);
        QCOMPARE(code, 0);
        QVERIFY2(!runFolderLeft(), step.constData());
        QVERIFY2(state() == after, (step + ' ' + err + " / " + next).constData());
        // Nothing had changed, so nothing is said to be restored.
        QVERIFY(!next.contains("The previous update was interrupted"));
    }
    // Three entries, one patch and three changes of the first package, three entries and two
    // changes of the second.
    QCOMPARE(interrupted, 12);
}

void TestCrashSafety::sameNamesInManyFolders_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestCrashSafety::sameNamesInManyFolders()
{
    // Files of one name in several folders are separate files: each is backed up and restored
    // on its own. Interrupted in the last folder, the run is undone.
    QFETCH(int, signalNumber);
    constexpr int Names = 12;
    const QStringList folders {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QList<MivoTest::ZipEntry> entries;
    QByteArray xml = "<update><package project='mivo' name='core' type='app'/>";
    freshInstallation();
    for (const QString &folder : folders)
        for (int i = 0; i < Names; ++i) {
            const QByteArray name = QByteArray::number(i) + ".dll";
            const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name);
            entries.append({path.toLatin1(), "new " + path.toLatin1()});
            xml += "<file path='" + folder.toLatin1() + "' name='" + name + "' action='add'/>"
                + "<file path='" + folder.toLatin1() + "' name='gone-" + name
                + "' action='remove'/>";
            MivoTest::writeFile(install + QLatin1Char('/') + path, "old " + path.toLatin1());
            MivoTest::writeFile(install + QLatin1Char('/') + folder + QLatin1String("/gone-")
                                    + QString::fromLatin1(name),
                                "old");
        }
    entries.append({"core.xml", xml + "</update>"});
    const QString file = MivoTest::scratch() + QLatin1String("/names.zip");
    QFile::remove(file);
    MivoTest::writeZip(file, entries);
    host->setHandler(MivoTestHttpServer::files({{"/core.zip", MivoTest::readFile(file)}}));
    const Tree before = state();

    // The plan, then a backup and a placement for each replaced file and a backup for each
    // removed one: a third of the way through the last folder.
    const int step = 1 + 3 * Names * int(folders.size() - 1) + Names;
    QProcess::ExitStatus status;
    int code;
    const QByteArray err = runUpdater(
        MivoTest::answerFor({{"core", host->url("/core.zip"), "app"}}),
        QByteArray::number(step) + ':' + QByteArray::number(signalNumber), &status, &code);
    host->setHandler(MivoTestHttpServer::files(
        {{"/core.zip", core}, {"/core-full.zip", coreFull}, {"/chat.zip", chat}}));
    QVERIFY2(status == QProcess::CrashExit, err.constData());
    QCOMPARE(runFolderLeft(), signalNumber == SIGKILL);
    runUpdater("<answer><request name='core'><latest/></request></answer>", QByteArray(), &status,
               &code);
    QCOMPARE(code, 0);
    QVERIFY(!runFolderLeft());
    const Tree now = state();
    QStringList changed;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (now.value(it.key()) != it.value())
            changed.append(it.key());
    for (auto it = now.begin(); it != now.end(); ++it)
        if (!before.contains(it.key()))
            changed.append(it.key());
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char(' '))));
}

void TestCrashSafety::killedRunsDownloadsGo()
{
    // Killed after its packages arrived (at the first entry it extracts), a run leaves them in
    // the shared temporary folder; the next start takes them away, and nothing else there.
    freshInstallation(true);
    const QString temp = MivoTest::tempDir();
    QProcess::ExitStatus status;
    int code;
    runUpdater(MivoTest::answerFor(
                   {{"core", host->url("/core.zip"), "app"}, {"chat", host->url("/chat.zip")}}),
               "staging:1:" + QByteArray::number(SIGKILL), &status, &code);
    QCOMPARE(status, QProcess::CrashExit);
    QCOMPARE(MivoTest::readFile(temp + QLatin1String("download-1/core.zip")), core);
    QCOMPARE(MivoTest::readFile(temp + QLatin1String("download-2/chat.zip")), chat);
    // What other runs left: a package kept for a Retry in a slot this run did not use, and a
    // file of someone else's.
    MivoTest::writeFile(temp + QLatin1String("download-3/kept.zip"), "kept for a retry");
    MivoTest::writeFile(temp + QLatin1String("notes.txt"), "not the updater's");
    const QMap<QString, QByteArray> others {{"download-3/kept.zip", "kept for a retry"},
                                            {"notes.txt", "not the updater's"}};

    runUpdater("<answer><request name='core'><latest/></request></answer>", QByteArray(), &status,
               &code);
    QCOMPARE(code, 0);
    QCOMPARE(MivoTest::snapshot(temp), others);
    QVERIFY(!QFileInfo::exists(temp + QLatin1String("download-1")));
    QVERIFY(!QFileInfo::exists(temp + QLatin1String("download-2")));

    // A run that ends as it should leaves no list behind for the next start to act on.
    freshInstallation();
    runUpdater(MivoTest::answerFor({{"core", host->url("/core.zip"), "app"}}), QByteArray(),
               &status, &code);
    QCOMPARE(code, 0);
    QVERIFY(MivoTest::snapshot(temp).isEmpty());
}

void TestCrashSafety::secondRunIsRefused()
{
    // The first run is held still in the middle of its run by SIGSTOP.
    if (const QString reason = MivoTestPlatform::cannotStopProcesses(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    MivoTestUpdateServer offering({{0,
                                    MivoTest::answerFor({{"core", host->url("/core.zip"), "app"},
                                                         {"chat", host->url("/chat.zip")}})}});
    freshInstallation();
    const Tree before = state();

    // The first run stops itself right after its plan is on disk, holding the lock.
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), MivoTest::scratch() + QLatin1String("/tmp"));
    env.insert(QStringLiteral("APPDATA"), MivoTest::scratch() + QLatin1String("/appdata"));
    env.insert(QStringLiteral("MIVO_UPDATER_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("MIVO_UPDATE_SERVER"), offering.address());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MIVO_TEST_SIGNAL_AT_STEP"), QStringLiteral("3:%1").arg(SIGSTOP));
    first.setProcessEnvironment(env);
    QSignalSpy firstFinished(&first, &QProcess::finished);
    first.start(qEnvironmentVariable("MIVO_UPDATER_BINARY"),
                {QStringLiteral("-u"), QStringLiteral("-q"), QStringLiteral("-root"), install});
    QVERIFY(first.waitForStarted());
    // Stopped: its state in /proc reads "T".
    const QString stat = QStringLiteral("/proc/%1/stat").arg(first.processId());
    QTRY_VERIFY_WITH_TIMEOUT(MivoTest::readFile(stat).contains(") T "), 30000);
    QVERIFY(QFile::exists(MivoInstallTransaction::runFolderFor(install, false)
                          + QLatin1String("journal")));
    const Tree middle = state();

    // A second run, from the installation folder as the messenger would start it.
    QFile::copy(qEnvironmentVariable("MIVO_UPDATER_BINARY"), install + QLatin1String("/updater"));
    QProcess second;
    env.remove(QStringLiteral("MIVO_TEST_SIGNAL_AT_STEP"));
    second.setProcessEnvironment(env);
    second.start(install + QLatin1String("/updater"), QStringList());
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("An update is already running."));
    // It touched nothing: not the installation, not the stopped run's files, not its copy.
    Tree now = state();
    now.remove(QStringLiteral("install/updater"));
    QCOMPARE(now, middle);
    QVERIFY(!QFile::exists(MivoTest::tempDir() + QLatin1String("updater")));

    // Asked to end, the first run undoes its changes and ends.
    QVERIFY(MivoTestPlatform::sendSignal(first.processId(), SIGTERM));
    QVERIFY(MivoTestPlatform::sendSignal(first.processId(), SIGCONT));
    QVERIFY(firstFinished.wait(30000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    now = state();
    now.remove(QStringLiteral("install/updater"));
    QCOMPARE(now, before);
    QVERIFY(!runFolderLeft());
}

void TestCrashSafety::launcherRestoresFirst()
{
    freshInstallation();
    const Tree before = state();
    QProcess::ExitStatus status;
    int code;
    runUpdater(MivoTest::answerFor(
                   {{"core", host->url("/core.zip"), "app"}, {"chat", host->url("/chat.zip")}}),
               "6:" + QByteArray::number(SIGKILL), &status, &code);
    QCOMPARE(status, QProcess::CrashExit);
    QVERIFY(runFolderLeft());
    QVERIFY(state() != before);

    // Started from the installation as the messenger starts it, the launcher restores the
    // installation before it copies anything.
    const QString program = MivoTest::installUpdater(install);
    MivoTestUpdateServer nothingNew(
        {{0, "<answer><request name='core'><latest/></request></answer>"}});
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), MivoTest::scratch() + QLatin1String("/tmp"));
    env.insert(QStringLiteral("APPDATA"), MivoTest::scratch() + QLatin1String("/appdata"));
    env.insert(QStringLiteral("MIVO_UPDATER_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("MIVO_UPDATE_SERVER"), nothingNew.address());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    launcher.setProcessEnvironment(env);
    const qsizetype queries
        = MivoTest::readFile(install + QLatin1String("/started.log")).count("args:-updatequery");
    launcher.start(program, {QStringLiteral("-q")});
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(launcher.readAllStandardError().count(
                 "The previous update was interrupted; the installation was restored."),
             1);
    QVERIFY(!runFolderLeft());
    Tree now = state();
    MivoTest::forgetUpdater(&now, QStringLiteral("install/"));
    QCOMPARE(now, before);
    // The copy it started finds nothing left to restore and ends by itself.
    QTRY_COMPARE_WITH_TIMEOUT(
        MivoTest::readFile(install + QLatin1String("/started.log")).count("args:-updatequery"),
        queries + 1, 30000);
}

MIVO_TEST_GUI_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
