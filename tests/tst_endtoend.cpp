/*
 * Runs MivoStartup::runUpdateMode from the update query to the summary window against two local
 * servers. MivoTestUpdateServer answers the query, and its address reaches the program through the
 * MIVO_UPDATE_SERVER environment variable. MivoTestHttpServer serves the package archives the
 * answer links to. A QTimer acting as the user ticks inside the program's own event loop: it
 * presses Download Now on the changelog window, and it reads the summary window and then presses
 * Restart. The detached starter is swapped for a lambda that only records what would be launched.
 * Each test puts the environment variable and the starter back, because the next test reads both.
 */
#include "MivoPlatform.h"
#include "MivoStartup.h"
#include "MivoTestEngine.h"
#include "MivoTestHttpServer.h"
#include "MivoTestMessages.h"
#include "MivoTestSupport.h"
#include "MivoTestUpdateServer.h"
#include "MivoTestWindows.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>

using Files = QMap<QString, QByteArray>;

// Update mode from the query to the last window, in the program's own event loop, with a robot
// that clicks what a user would.
class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void wholeUpdate_data();
    void wholeUpdate();
    void noUpdates_data();
    void noUpdates();
    void serverUnreachable();
};

void TestEndToEnd::initTestCase()
{
    // Registers the resources compiled in under the name updater once, before any test shows the
    // update windows.
    Q_INIT_RESOURCE(updater);
}

void TestEndToEnd::init()
{
    // Each test starts from one installation. It has fresh plug-in and temporary folders, a
    // messenger from writeFakeMessenger reporting core at 7.0, core.dll at 7.0, old.dll for the
    // core package to remove, and chat.dll at 1.0 in the plug-in folder.
    MivoTest::freshPluginsAndTemp();
    MivoTest::writeFakeMessenger(MivoTest::root(),
                                 "<s><update><component name='core' "
                                 "version='7.0' /></update></s>");
    MivoTest::writeFile(MivoTest::root() + QLatin1String("/core.dll"), "core 7.0");
    MivoTest::writeFile(MivoTest::root() + QLatin1String("/old.dll"), "to be removed");
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/chat/chat.dll"), "chat 1.0");
}

static MivoOptions options(bool quiet)
{
    // Only quiet changes. wholeUpdate shows that a quiet run skips the changelog window but still
    // shows the summary.
    MivoOptions options = MivoTest::options();
    options.quiet = quiet;
    return options;
}

static QByteArray zip(const QList<MivoTest::ZipEntry> &entries)
{
    // The path is removed first, so each call writes a new archive instead of adding to whatever
    // the previous call left. The bytes are returned for the HTTP handler to serve.
    const QString file = MivoTest::scratch() + QLatin1String("/built.zip");
    QFile::remove(file);
    MivoTest::writeZip(file, entries);
    return MivoTest::readFile(file);
}

void TestEndToEnd::wholeUpdate_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("broken");
    // No application-data folder (so no settings and no plug-in folder) and no temporary folder.
    QTest::addColumn<bool>("firstTime");
    QTest::newRow("interactive") << false << false << false;
    QTest::newRow("quiet") << true << false << false;
    // With broken set, the chat manifest names its package nope. Core installs first, so chat's
    // refusal must undo core's changes as well.
    QTest::newRow("broken second package") << false << true << false;
    QTest::newRow("first run on the machine") << true << false << true;
    // The last row combines a first run with a refusal. It checks that the application-data folder
    // the run itself created is gone again afterwards.
    QTest::newRow("first run on the machine, broken second package") << false << true << true;
}

void TestEndToEnd::wholeUpdate()
{
    QFETCH(bool, quiet);
    QFETCH(bool, broken);
    QFETCH(bool, firstTime);
    // neverRunMachine runs before the servers, the snapshots and the run, so the update itself has
    // to create every folder it uses.
    if (firstTime)
        MivoTest::neverRunMachine();
    MivoTestHttpServer host;
    // core.zip carries core.dll at 7.1 and a manifest that adds it and removes old.dll. chat.zip
    // carries chat/chat.dll at 1.1 under a package name that depends on broken.
    host.setHandler(MivoTestHttpServer::files(
        {{"/core.zip",
          zip({{"core.dll", "core 7.1"},
               {"core.xml",
                "<update><package project='mivo' name='core' type='app'/>"
                "<file name='core.dll' action='add'/>"
                "<file name='old.dll' action='remove'/></update>"}})},
         {"/chat.zip",
          zip({{"chat/chat.dll", "chat 1.1"},
               {"chat.xml",
                "<update><package name='" + QByteArray(broken ? "nope" : "chat")
                    + "'/><file path='chat' name='chat.dll' action='add'/>"
                      "</update>"}})}}));
    // The answer lists core with type app and chat with no type, each linked to an archive on
    // host.
    MivoTestUpdateServer server({{0,
                                  MivoTest::answerFor({{"core", host.url("/core.zip"), "app"},
                                                       {"chat", host.url("/chat.zip")}})}});
    qputenv("MIVO_UPDATE_SERVER", server.address().toLatin1());
    // Both folders are captured before the run, so the broken rows can demand that the rollback
    // leaves them byte for byte as they were.
    Files installation = MivoTest::snapshot(MivoTest::root());
    installation.remove(QStringLiteral("started.log")); // the stand-in messenger's own log
    const Files plugins = MivoTest::snapshot(MivoTest::pluginRoot());

    MivoTestMessages messages;
    QList<QStringList> started;
    // The restart is recorded instead of launched. previous is kept so the original starter can be
    // put back after the run.
    const auto previous = MivoPlatform::setDetachedStarter(
        [&](const QString &program, const QStringList &arguments) {
            started.append(QStringList {program} + arguments);
            return true;
        });
    QStringList seen;
    QString status, details;
    QTimer robot;
    // The changelog window is clicked only the first time its name is seen, because it may still
    // be found on later ticks before it closes. The summary branch reads and clicks on every tick
    // that finds it, so the last read wins.
    connect(&robot, &QTimer::timeout, this, [&] {
        if (QWidget *w = MivoTest::window(QStringLiteral("Updater_Changelog_MainWindow"))) {
            if (!seen.contains(w->objectName())) {
                seen << w->objectName();
                w->findChild<QPushButton *>(QStringLiteral("Updater_Changelog_DownloadNow"))
                    ->click();
            }
        } else if (QWidget *w = MivoTest::window(QStringLiteral("Updater_Summary_MainWindow"))) {
            seen << w->objectName();
            status = w->findChild<QLabel *>(QStringLiteral("Updater_Summary_Status"))->text();
            details = w->findChild<QPlainTextEdit *>(QStringLiteral("Updater_Summary_Details"))
                          ->toPlainText();
            w->findChild<QAbstractButton *>(QStringLiteral("Updater_Summary_Restart"))->click();
        }
    });
    // The timer ticks every 20 ms, but it can only fire while runUpdateMode spins its event loop.
    // That is why it has to be started before the call.
    robot.start(20);
    const int code = MivoStartup::runUpdateMode(options(quiet));
    robot.stop();
    MivoPlatform::setDetachedStarter(previous);
    qunsetenv("MIVO_UPDATE_SERVER");

    // The run ends with 0 whether the installation succeeded or was rolled back, so the outcome is
    // read from the summary window.
    QCOMPARE(code, 0);
    QCOMPARE(seen.contains(QStringLiteral("Updater_Changelog_MainWindow")), !quiet);
    QVERIFY(seen.contains(QStringLiteral("Updater_Summary_MainWindow")));
    // Both outcomes ask for exactly one launch: the messenger program in the installation folder,
    // with no arguments.
    QCOMPARE(started,
             QList<QStringList> {{MivoTest::root() + QLatin1Char('/')
                                  + MivoPlatform::executableName(QStringLiteral("mivo7"))}});
    if (broken) {
        QCOMPARE(status, QStringLiteral("Installation failed"));
        QCOMPARE(details, QStringLiteral("An error occured while installing updates"));
        // First comes the manifest check's reason for chat, then the package failure, and no other
        // message.
        QCOMPARE(messages.texts(), QStringList({"Wrong name!", "Failed installing package chat"}));
        // Byte for byte as before.
        Files after = MivoTest::snapshot(MivoTest::root());
        after.remove(QStringLiteral("started.log"));
        QCOMPARE(after, installation);
        // The plug-in folder, where chat would have gone, is unchanged as well.
        QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()), plugins);
        // Not even the folders the plug-in's package was staged in.
        if (firstTime)
            QVERIFY(!QFileInfo::exists(MivoTest::scratch() + QLatin1String("/appdata")));
    } else {
        QCOMPARE(status, QStringLiteral("Installation complete"));
        // Each package lists its added files under its own name, followed by a blank line. Removed
        // files and the manifests are not listed.
        QCOMPARE(details,
                 QStringLiteral("Installing package core:\n - core.dll\n\n"
                                "Installing package chat:\n - chat/chat.dll\n\n"));
        QVERIFY(messages.boxes.isEmpty());
        QCOMPARE(MivoTest::readFile(MivoTest::root() + QLatin1String("/core.dll")),
                 QByteArray("core 7.1"));
        // old.dll is gone because core's manifest removes it.
        QVERIFY(!QFile::exists(MivoTest::root() + QLatin1String("/old.dll")));
        QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/chat/chat.dll")),
                 QByteArray("chat 1.1"));
    }
    // Windows closed with deleteLater are only deleted when deferred-delete events are sent, so
    // this runs before the visible windows are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(MivoTest::visibleWindows(), 0);
}

void TestEndToEnd::noUpdates_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::newRow("interactive") << false;
    QTest::newRow("quiet") << true;
}

void TestEndToEnd::noUpdates()
{
    QFETCH(bool, quiet);
    // The answer marks core as latest, so nothing is offered for download.
    MivoTestUpdateServer server({{0, "<answer><request name='core'><latest/></request></answer>"}});
    qputenv("MIVO_UPDATE_SERVER", server.address().toLatin1());
    MivoTestMessages messages;
    QCOMPARE(MivoStartup::runUpdateMode(options(quiet)), 0);
    qunsetenv("MIVO_UPDATE_SERVER");
    // Only the interactive run tells the user there is nothing to do. A quiet run shows no message
    // at all.
    QCOMPARE(messages.texts(), quiet ? QStringList() : QStringList {"No updates available."});
    if (!quiet)
        QCOMPARE(messages.boxes.at(0).icon, MivoMessageBox::Information);
}

void TestEndToEnd::serverUnreachable()
{
    // A port on which nothing listens: the query fails at once, the user is told, the run ends.
    quint16 port = 0;
    {
        // The listener lives only in this block, and its destructor closes it. The port the system
        // picked for port 0 is then left with nobody listening.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    qputenv("MIVO_UPDATE_SERVER", "127.0.0.1:" + QByteArray::number(port));
    MivoTestMessages messages;
    // A failed query still ends the run with 0. The single critical box is what shows the failure.
    QCOMPARE(MivoStartup::runUpdateMode(options(false)), 0);
    qunsetenv("MIVO_UPDATE_SERVER");
    QCOMPARE(messages.boxes.size(), 1);
    QCOMPARE(messages.boxes.at(0).title, QStringLiteral("Check updates"));
    QCOMPARE(messages.boxes.at(0).text,
             QStringLiteral("Couldn't connect to update server. Check your internet connection."));
    QCOMPARE(messages.boxes.at(0).icon, MivoMessageBox::Critical);
}

MIVO_TEST_GUI_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
