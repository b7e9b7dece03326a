/*
 * Tests how the updater starts itself. From an installation folder, the launcher copies its
 * program and runtime files into a temporary folder. It then starts that copy detached with "-u",
 * "-q" when that exact switch was given, and "-root <installation>". Copy and start failures are
 * reported in a box titled "Update". The first test runs the built updater as a real child process
 * against a local MivoTestUpdateServer and reads the log written by the fake messenger. The other
 * tests call MivoLauncher::run in-process, with a stub swapped in through
 * MivoPlatform::setDetachedStarter and restored at the end, while MivoTestMessages records boxes
 * instead of showing them.
 */
#include "MivoLauncher.h"
#include "MivoPlatform.h"
#include "MivoStartup.h"
#include "MivoTestMessages.h"
#include "MivoTestSupport.h"
#include "MivoTestUpdateServer.h"

#include <QDir>
#include <QProcess>

#include <stdexcept>

// QtTest runs the private slots in declaration order, and each _data slot supplies the rows for
// the slot of the same name.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void launcherStartsCopy_data();
    void launcherStartsCopy();
    void updateModeWithoutRootEndsSilently();
    void leftOverFileIsReplaced();
    void missingRuntimeFileGivesCopyError();
    void runtimeFileInSubfolder();
    void failedStartGivesBox();
    void exceptionsEndUpdateMode();

private:
    QString makeInstallation(const QString &name);
    QProcessEnvironment environment(const QString &server) const;
};

// Builds one scratch installation per caller-chosen name: the updater is installed there next to a
// fake messenger that prints an update document. Returns the folder without a trailing slash.
QString TestStartup::makeInstallation(const QString &name)
{
    const QString folder = MivoTest::scratch() + QLatin1String("/installations/") + name;
    QDir().mkpath(folder);
    MivoTest::installUpdater(folder);
    MivoTest::writeFakeMessenger(
        folder, "<s><update><component project='mivo' name='core' version='7' /></update></s>");
    return folder;
}

// Environment for child updater processes. TMPDIR is moved under the scratch folder so the
// launcher's copy stays inside the test area, the offscreen Qt platform needs no display, and
// MIVO_UPDATE_SERVER aims the child at the given test server.
QProcessEnvironment TestStartup::environment(const QString &server) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), MivoTest::scratch() + QLatin1String("/tmp"));
    env.insert(QStringLiteral("MIVO_UPDATER_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("MIVO_UPDATE_SERVER"), server);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void TestStartup::launcherStartsCopy_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    // Only an exact "-q" is passed on to the copy. Variants such as "-U", "--u", "-uu" and "-Q"
    // all yield the plain "-u -root %1". Here %1 is later filled with the installation folder.
    QTest::newRow("no arguments") << QStringList() << "-u -root %1";
    QTest::newRow("quiet") << QStringList {"-q"} << "-u -q -root %1";
    QTest::newRow("upper-case switch") << QStringList {"-U"} << "-u -root %1";
    QTest::newRow("second dash") << QStringList {"--u"} << "-u -root %1";
    QTest::newRow("extra letter") << QStringList {"-uu"} << "-u -root %1";
    QTest::newRow("quiet misspelt") << QStringList {"-Q"} << "-u -root %1";
    // No private temporary folder, no application-data folder: both are the updater's to make,
    // or (the messenger's settings) to leave alone.
    QTest::newRow("first run on the machine") << QStringList {"-q"} << "-u -q -root %1";
}

void TestStartup::launcherStartsCopy()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    // Rows whose tag starts with "first run" reset the machine to a never-run state before the
    // updater starts.
    const bool firstTime = QByteArray(QTest::currentDataTag()).startsWith("first run");
    if (firstTime)
        MivoTest::neverRunMachine();
    // The data tag with spaces turned into dashes names the installation, so "upper-case switch"
    // runs from ".../installations/upper-case-switch".
    const QString folder = makeInstallation(
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    // The server answers at once, with a request marked <latest/>, so the copy has nothing to
    // install.
    MivoTestUpdateServer server({{0, "<answer><request name='core'><latest/></request></answer>"}});

    QProcess launcher;
    launcher.setProcessEnvironment(environment(server.address()));
    const QString program
        = folder + QLatin1Char('/') + MivoPlatform::executableName(QStringLiteral("updater"));
    launcher.start(program, arguments);
    // The launcher only starts the copy detached and exits, so everything after this is seen
    // through files the copy and messenger leave behind.
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitCode(), 0);

    // The copy runs the messenger of the installation it was given; the messenger's parent
    // is the copy.
    const QString copy
        = MivoTest::tempDir() + MivoPlatform::executableName(QStringLiteral("updater"));
    // Polls for up to 30 s until the messenger started by the copy has logged its parent.
    QTRY_VERIFY_WITH_TIMEOUT(
        MivoTest::readFile(folder + QLatin1String("/started.log")).contains("parent:"), 30000);
    const QString log = QString::fromLocal8Bit(MivoTest::readFile(folder + "/started.log"));
    // Windows gives a program's path with its own separators; Linux ends the line with a space.
    QStringList parents;
    for (const QString &line : log.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("parent:")))
            parents.append(line.trimmed());
    // For the "quiet" row this expects "parent:<tempDir>/updater -u -q -root <folder>", with the
    // copy's path in native separators.
    QVERIFY2(parents.contains(QLatin1String("parent:") + QDir::toNativeSeparators(copy)
                              + QLatin1Char(' ') + expected.arg(folder)),
             qPrintable(log));
    QVERIFY(log.contains(QLatin1String("args:-updatequery")));
    // The copy must match the installed program byte for byte and keep its executable permission.
    QCOMPARE(MivoTest::readFile(copy), MivoTest::readFile(program));
    QVERIFY(QFileInfo(copy).isExecutable());
    // On a first run, waits for the copy to exit so its whole lifetime is covered before checking
    // that no application-data folder appeared. APPDATA is cleared in this process before the next
    // row.
    if (firstTime) {
        QTRY_VERIFY_WITH_TIMEOUT(!MivoTestPlatform::programRunning(copy), 30000);
        QVERIFY(!QFileInfo::exists(MivoTest::scratch() + QLatin1String("/appdata")));
        qunsetenv("APPDATA");
    }
}

void TestStartup::updateModeWithoutRootEndsSilently()
{
    const QString folder = makeInstallation(QStringLiteral("noroot"));
    QProcess updater;
    updater.setProcessEnvironment(environment(QStringLiteral("127.0.0.1:1")));
    updater.start(folder + QLatin1Char('/')
                      + MivoPlatform::executableName(QStringLiteral("updater")),
                  {QStringLiteral("-u")});
    QVERIFY(updater.waitForFinished(30000));
    QCOMPARE(updater.exitCode(), 0);
    QVERIFY(!updater.readAllStandardError().contains("message box"));
    QVERIFY(!QFile::exists(folder + QLatin1String("/started.log")));
}

void TestStartup::leftOverFileIsReplaced()
{
    MivoTestMessages messages;
    QStringList started;
    // The stub records the program and arguments instead of starting anything, and reports
    // success.
    const auto previous = MivoPlatform::setDetachedStarter(
        [&](const QString &program, const QStringList &arguments) {
            started << program << arguments;
            return true;
        });
    const QString app = MivoTest::scratch() + QLatin1String("/leftover/app");
    const QString temp = MivoTest::scratch() + QLatin1String("/leftover/temp/");
    MivoTest::writeFile(app + QLatin1String("/updater"), "new program");
    MivoTest::writeFile(app + QLatin1String("/helper.so"), "new library");
    MivoTest::writeFile(temp + QLatin1String("updater"), "program of an earlier run");

    // With the first argument true, run copies each listed file from app into temp, overwriting
    // the earlier run's updater. It then starts temp/updater with "-u -q -root <app>" and returns
    // 0.
    QCOMPARE(MivoLauncher::run(true, app, temp, {"updater", "helper.so"}), 0);
    QCOMPARE(MivoTest::readFile(temp + QLatin1String("updater")), QByteArray("new program"));
    QCOMPARE(MivoTest::readFile(temp + QLatin1String("helper.so")), QByteArray("new library"));
    QCOMPARE(started, QStringList({temp + "updater", "-u", "-q", "-root", app}));
    QVERIFY(messages.boxes.isEmpty());
    MivoPlatform::setDetachedStarter(previous);
}

void TestStartup::missingRuntimeFileGivesCopyError()
{
    MivoTestMessages messages;
    bool startedAnything = false;
    const auto previous
        = MivoPlatform::setDetachedStarter([&](const QString &, const QStringList &) {
              startedAnything = true;
              return true;
          });
    const QString app = MivoTest::scratch() + QLatin1String("/missing/app");
    const QString temp = MivoTest::scratch() + QLatin1String("/missing/temp/");
    MivoTest::writeFile(app + QLatin1String("/updater"), "program");

    // The list names ssleay32.dll, which is absent from app. Run returns 1 and shows exactly one
    // box naming the missing source path in parentheses. The updater, listed before it, is already
    // copied, and nothing is started.
    QCOMPARE(MivoLauncher::run(false, app, temp, {"updater", "ssleay32.dll", "libeay32.dll"}), 1);
    QCOMPARE(messages.boxes.size(), 1);
    QCOMPARE(messages.boxes.at(0).title, QStringLiteral("Update"));
    QVERIFY2(messages.boxes.at(0).text.startsWith(QLatin1String("Copy error: ")),
             qPrintable(messages.boxes.at(0).text));
    QVERIFY(messages.boxes.at(0).text.endsWith(QStringLiteral(" (%1/ssleay32.dll)").arg(app)));
    QVERIFY(QFile::exists(temp + QLatin1String("updater")));
    QVERIFY(!QFile::exists(temp + QLatin1String("libeay32.dll")));
    QVERIFY(!startedAnything);
    MivoPlatform::setDetachedStarter(previous);
}

void TestStartup::runtimeFileInSubfolder()
{
    // As the Windows list names the platform plug-in, into a temporary folder that does not
    // exist yet, and again over the files of that run.
    MivoTestMessages messages;
    QStringList started;
    const auto previous
        = MivoPlatform::setDetachedStarter([&](const QString &program, const QStringList &) {
              started << program;
              return true;
          });
    const QString app = MivoTest::scratch() + QLatin1String("/subfolder/app");
    const QString temp = MivoTest::scratch() + QLatin1String("/subfolder/temp/");
    // Names may contain a subfolder: run must create temp and temp/platforms itself.
    const QStringList files {"updater.exe", "Qt6Core.dll", "platforms/qwindows.dll"};
    for (const QString &name : files)
        MivoTest::writeFile(app + QLatin1Char('/') + name, name.toUtf8());
    QVERIFY(!QFileInfo::exists(temp));

    QCOMPARE(MivoLauncher::run(false, app, temp, files), 0);
    MivoTest::writeFile(app + QLatin1String("/platforms/qwindows.dll"), "plug-in, second run");
    // The second run copies over the first run's files, so the snapshot keyed by relative path
    // shows the plug-in's new contents, and the copy is started once per run.
    QCOMPARE(MivoLauncher::run(false, app, temp, files), 0);
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(MivoTest::snapshot(temp),
             (QMap<QString, QByteArray> {{"updater.exe", "updater.exe"},
                                         {"Qt6Core.dll", "Qt6Core.dll"},
                                         {"platforms/qwindows.dll", "plug-in, second run"}}));
    QCOMPARE(started, QStringList({temp + "updater.exe", temp + "updater.exe"}));
    MivoPlatform::setDetachedStarter(previous);
}

void TestStartup::failedStartGivesBox()
{
    MivoTestMessages messages;
    const auto previous = MivoPlatform::setDetachedStarter(
        [](const QString &, const QStringList &) { return false; });
    const QString app = MivoTest::scratch() + QLatin1String("/nostart/app");
    MivoTest::writeFile(app + QLatin1String("/updater"), "program");
    QCOMPARE(MivoLauncher::run(false, app, MivoTest::scratch() + "/nostart/temp/", {"updater"}), 1);
    QCOMPARE(messages.texts(), QStringList {"Cannot run update!"});
    MivoPlatform::setDetachedStarter(previous);
}

void TestStartup::exceptionsEndUpdateMode()
{
    MivoTestMessages messages;
    // A std::exception becomes exit code 1 and one "Update" box carrying what() as its text.
    QCOMPARE(MivoStartup::guarded([]() -> int { throw std::runtime_error("out of memory"); }), 1);
    QCOMPARE(messages.boxes.size(), 1);
    QCOMPARE(messages.boxes.at(0).title, QStringLiteral("Update"));
    QCOMPARE(messages.boxes.at(0).text, QStringLiteral("out of memory"));

    messages.clear();
    // A thrown value that is not a std::exception also yields 1, but shows no box. Without a
    // throw, guarded returns the callable's own result.
    QCOMPARE(MivoStartup::guarded([]() -> int { throw 42; }), 1);
    QVERIFY(messages.boxes.isEmpty());
    QCOMPARE(MivoStartup::guarded([] { return 7; }), 7);
}

MIVO_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
