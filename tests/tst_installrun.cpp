/*
 * Tests the install run of MivoUpdaterEngine from start to finish against real folders under a
 * scratch tree. Each test builds the starting files, registers offers through offer or
 * MivoTest::offerUpdates, and writes each package's zip where updateList says the download leaves
 * it; only then does it call installUpdates. RunSpies and MivoTestMessages record the signals and
 * message boxes, and queued answers stand in for the user. Failure cases mostly make a later
 * package touch an immutable file so that a rollback must follow, then compare the file tree with
 * the one taken before. Mount-based tests put parts of the tree on small tmpfs or read-only bind
 * mounts.
 */
#include "MivoInstallRun.h"
#include "MivoInstallTransaction.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoTestEngine.h"
#include "MivoTestMessages.h"
#include "MivoTestSupport.h"
#include "MivoUpdaterEngine.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStorageInfo>

#include <zstd.h>

using Entries = QList<MivoTest::ZipEntry>;

// Qt test object whose private slots run in declaration order. Each slot with a _data twin runs
// once per data row, and init runs before every function and every row.
class TestInstallRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void twoPackages();
    void firstTimeMachines_data();
    void firstTimeMachines();
    void secondOfThreeFails();
    void createErrorJoinsWarning();
    void retryStartsUpdaterAgain_data();
    void retryStartsUpdaterAgain();
    void failedRollbackIsReported();
    void lockedTargetRollsBackWithoutAlarm();
    void rollbackEmptiesLaterPackagesFirst();
    void modes();
    void longNamesAndSecondNames();
    void readOnlyFolder();
    void nearlyFullDisk();
    void patchOnNearlyFullDisk();
    void otherFileSystemBelowRoot();
    void emptyList();
    void othersFilesAreLeftAlone_data();
    void othersFilesAreLeftAlone();

private:
    // Registers the packages as offers and writes their archives. Call it before installUpdates,
    // because the archives must exist when the run opens them.
    void offer(MivoUpdaterEngine &engine, const QList<QPair<QByteArray, Entries>> &packages);
    // Installs packages that fail on the plug-in folder's file system: the first box names
    // reason, no alarm follows and the plug-in folder ends as it was.
    void failsAndRestores(const QList<QPair<QByteArray, Entries>> &packages, const QString &reason);
};

namespace {
using Tree = QMap<QString, QByteArray>;

// Makes a file that even root cannot rename or delete, for as long as the guard lives.
struct Immutable
{
    // ok records whether the flag could be set. Tests that need the lock skip when it is false.
    explicit Immutable(const QString &path)
        : path(path)
        , ok(MivoTestPlatform::setImmutable(path, true))
    { }
    // Clears the flag even when setting it failed, so init's cleanup for the next test can delete
    // the file.
    ~Immutable() { MivoTestPlatform::setImmutable(path, false); }
    QString path;
    bool ok;
};

// Mounts a file system for one test (mount's arguments, the mount point last) and unmounts it
// when the guard goes.
struct Mount
{
    // The mount point is taken from the last argument, so arguments must not be empty. ok is true
    // only when mount exits with status 0.
    explicit Mount(const QStringList &arguments)
        : point(arguments.last())
        , ok(QProcess::execute(QStringLiteral("mount"), arguments) == 0)
    { }
    ~Mount()
    {
        // Unmounts only after a successful mount, so a failed mount never unmounts whatever else
        // sits at that point.
        if (ok)
            QProcess::execute(QStringLiteral("umount"), {point});
    }
    QString point;
    bool ok;
};

// Compared exactly against the first line of the critical box that a failed rollback shows, so it
// must match the engine's wording character for character.
const QString rollbackAlarm
    = QStringLiteral("An error occured while rolling back update progress. Software "
                     "may not work properly. Try reinstalling whole application");

// Builds a plug-in manifest around the given file elements. Passing a name other than the offered
// one ("other", "wrong") makes the run show "Wrong name!" and fail that package.
QByteArray manifestFor(const QByteArray &name, const QByteArray &files)
{
    return "<update><package project='mivo' name='" + name + "' type='plugin'/>" + files
        + "</update>";
}

// Must be built before installUpdates, because the spies only see signals emitted after they
// exist. order keeps progress and finished in emission order, so a test can check that finished
// came last.
struct RunSpies
{
    explicit RunSpies(MivoUpdaterEngine &engine)
        : file(&engine, &MivoUpdaterEngine::installFile)
        , progress(&engine, &MivoUpdaterEngine::installProgress)
        , finished(&engine, &MivoUpdaterEngine::installFinished)
        , error(&engine, &MivoUpdaterEngine::error)
    {
        // The lambdas use the engine as their context object, so the connections end when the
        // engine is destroyed.
        QObject::connect(&engine, &MivoUpdaterEngine::installProgress, &engine,
                         [this](int v) { order << QStringLiteral("progress %1").arg(v); });
        QObject::connect(&engine, &MivoUpdaterEngine::installFinished, &engine,
                         [this] { order << QStringLiteral("finished"); });
    }
    // First argument of each installFile emission, for example the package names followed by
    // "Rollback update".
    QStringList files() const
    {
        QStringList r;
        for (const auto &a : file)
            r << a.at(0).toString();
        return r;
    }
    // First argument of each installProgress emission, as percentages.
    QList<int> values() const
    {
        QList<int> r;
        for (const auto &a : progress)
            r << a.at(0).toInt();
        return r;
    }
    QSignalSpy file, progress, finished, error;
    QStringList order;
};
} // namespace

// Gives every test function and data row fresh plug-in and temporary folders. Other folders, such
// as other-install, are reset by the tests that use them.
void TestInstallRun::init()
{
    MivoTest::freshPluginsAndTemp();
}

void TestInstallRun::offer(MivoUpdaterEngine &engine,
                           const QList<QPair<QByteArray, Entries>> &packages)
{
    // Each offer points at a host under .invalid, so nothing is fetched; the archive is written
    // locally instead.
    QList<MivoTest::Offer> offers;
    for (const auto &package : packages)
        offers.append({package.first, "http://host.invalid/" + package.first + ".zip"});
    // A failing QVERIFY inside this helper returns from the helper only. The caller keeps running,
    // but the test is still recorded as failed.
    QVERIFY(MivoTest::offerUpdates(engine, offers));
    // The packages lie where the download leaves them.
    for (int i = 0; i < packages.size(); ++i)
        MivoTest::writeZip(engine.updateList().at(i).packageFile, packages.at(i).second);
}

void TestInstallRun::twoPackages()
{
    // a.dll already exists, so it is replaced while b.dll is added.
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/one/a.dll"), "old");
    MivoUpdaterEngine engine(MivoTest::options());
    // The zip holds b.dll before a.dll, yet the report lists a.dll first, so the report follows
    // the manifest's order and not the archive's.
    offer(engine,
          {{"one",
            {{"one/b.dll", "b"},
             {"one/a.dll", "a"},
             {"one.xml",
              manifestFor("one",
                          "<file path='one' name='a.dll' action='add'/>"
                          "<file path='one' name='b.dll' action='add'/>")}}},
           {"two", {{"two.xml", manifestFor("two", "")}}}});
    RunSpies spies(engine);
    MivoTestMessages messages;
    engine.installUpdates();

    QCOMPARE(spies.files(), QStringList({"one", "two"}));
    // With two packages, each finished package adds 100/2: 50 after the first and 100 after the
    // second.
    QCOMPARE(spies.values(), QList<int>({50, 100}));
    QCOMPARE(spies.order.last(), QStringLiteral("finished"));
    QCOMPARE(spies.finished.size(), 1);
    QCOMPARE(spies.error.size(), 0);
    QVERIFY(engine.isInstalled());
    // Package two has no file elements, so its block is just the heading followed by blank lines.
    QCOMPARE(engine.reportText(),
             QStringLiteral("Installing package one:\n - one/a.dll\n - one/b.dll\n\n"
                            "Installing package two:\n\n\n"));
    QVERIFY(messages.boxes.isEmpty());
    QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/one/a.dll")),
             QByteArray("a"));
    QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/one/b.dll")),
             QByteArray("b"));
    // The temporary folder is emptied of files; the updater's own copy would stay.
    QVERIFY(MivoTest::snapshot(MivoTest::tempDir()).isEmpty());
}

void TestInstallRun::firstTimeMachines_data()
{
    // type goes into the manifest's package type; app installs below MivoTest::root() and plugin
    // below the plug-in folder.
    QTest::addColumn<QByteArray>("type");
    // What exists before the run, from the application-data folder down.
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("target");
    // A null existing string means nothing is created below scratch before the run.
    QTest::newRow("plug-in, no application-data folder")
        << QByteArray("plugin") << QString() << "chat/sub/x.dll";
    QTest::newRow("plug-in, no MivoNet") << QByteArray("plugin") << "appdata"
                                         << "chat/x.dll";
    QTest::newRow("plug-in, no plug-in folder")
        << QByteArray("plugin") << "appdata/MivoNet/settings"
        << "x.dll";
    QTest::newRow("plug-in, no plug-in subfolder")
        << QByteArray("plugin") << "appdata/MivoNet/plugins"
        << "chat/sub/x.dll";
    QTest::newRow("application, no MivoNet, no folder below the root")
        << QByteArray("app") << QString() << "lib/deep/x.dll";
    QTest::newRow("application, no folder below the root")
        << QByteArray("app") << "appdata/MivoNet/plugins"
        << "lib/x.dll";
}

// Each row runs twice: once on its own, and once followed by a second package that fails and
// forces a rollback.
void TestInstallRun::firstTimeMachines()
{
    // Every missing folder of a target is made, up to the plug-in folder and MivoNet itself;
    // undone, the run takes away exactly the folders it made.
    QFETCH(QByteArray, type);
    QFETCH(QString, existing);
    QFETCH(QString, target);
    const QString appData = MivoTest::scratch() + QLatin1String("/appdata");
    const QString root = type == "app" ? MivoTest::root() : MivoTest::pluginRoot();
    // Binary bytes with a line ending, compared byte for byte to show the file is written
    // unchanged.
    const QByteArray content = QByteArrayLiteral("\x00\xff new \r\n bytes\x7f");
    // The target is split at its last slash into path and name. "chat/sub/x.dll" gives path
    // 'chat/sub' and name 'x.dll'; a plain "x.dll" gives an empty path.
    const QByteArray manifest = "<update><package project='mivo' name='first' type='" + type
        + "'/><file path='" + target.section(QLatin1Char('/'), 0, -2).toUtf8() + "' name='"
        + target.section(QLatin1Char('/'), -1).toUtf8() + "' action='add'/></update>";
    // Snapshot of the areas a run may touch: everything under appdata and under install/.
    // install/started.log is left out of every comparison.
    const auto state = [] {
        QMap<QString, QByteArray> all = MivoTest::tree(MivoTest::scratch());
        all.removeIf([](const QMap<QString, QByteArray>::iterator &it) {
            return !(it.key().startsWith(QLatin1String("appdata"))
                     || it.key().startsWith(QLatin1String("install/")))
                || it.key() == QLatin1String("install/started.log");
        });
        return all;
    };
    for (const bool fails : {false, true}) {
        // Removes the lib folder an app row made in the previous pass, so each pass starts without
        // the target's folders.
        QDir(MivoTest::root() + QLatin1String("/lib")).removeRecursively();
        MivoTest::neverRunMachine();
        // The existing folders are made again on each pass, after the machine state has been
        // reset.
        if (!existing.isEmpty())
            QVERIFY(QDir().mkpath(MivoTest::scratch() + QLatin1Char('/') + existing));
        MivoUpdaterEngine engine(MivoTest::options());
        QList<MivoTest::Offer> offers {{"first", "http://host.invalid/first.zip", type}};
        if (fails)
            offers.append(MivoTest::Offer {"second", "http://host.invalid/second.zip"});
        QVERIFY(MivoTest::offerUpdates(engine, offers));
        MivoTest::writeZip(
            engine.updateList().at(0).packageFile,
            {{target.toUtf8(), content, false, false, 0100644}, {"first.xml", manifest}});
        if (fails)
            MivoTest::writeZip(engine.updateList().at(1).packageFile,
                               {{"second.xml", manifestFor("other", "")}});
        const QMap<QString, QByteArray> before = state();
        MivoTestMessages messages;
        // Ok dismisses the name mismatch; Abort answers the failure warning so that no retry is
        // started.
        messages.queueAnswer(MivoMessageBox::Ok); // "Wrong name!"
        messages.queueAnswer(MivoMessageBox::Abort);
        engine.installUpdates();

        QCOMPARE(engine.isInstalled(), !fails);
        // The run folder is gone on both passes, whether the run succeeded or was rolled back.
        QVERIFY(!QFileInfo::exists(MivoInstallTransaction::runFolderFor(root, type == "plugin")));
        if (fails) {
            QCOMPARE(messages.texts(),
                     QStringList({"Wrong name!", "Failed installing package second"}));
            // After the rollback even the folders the first package made are gone again.
            QCOMPARE(state(), before);
            continue;
        }
        QVERIFY2(messages.boxes.isEmpty(), qPrintable(messages.texts().join(QLatin1Char('\n'))));
        QCOMPARE(MivoTest::readFile(root + QLatin1Char('/') + target), content);
        // Nothing but the target and its folders came into being.
        QMap<QString, QByteArray> expected = before;
        // Strips the scratch prefix and its slash to give the key form that state() uses.
        const QString path = (root + QLatin1Char('/') + target).mid(MivoTest::scratch().size() + 1);
        expected.insert(path, MivoTest::fileEntry(0644, content));
        // Walks up from the target's folder, expecting each missing parent as a new 755 folder. It
        // stops at an empty path, at install, or at a folder present before. For "chat/sub/x.dll"
        // with the plug-in folder already there, this adds .../chat/sub and .../chat.
        for (QString folder = path.section(QLatin1Char('/'), 0, -2);
             !folder.isEmpty() && folder != QLatin1String("install") && !before.contains(folder);
             folder = folder.section(QLatin1Char('/'), 0, -2))
            expected.insert(folder, MivoTest::folderEntry(0755));
        QCOMPARE(state(), expected);
        // An app run must not create the application-data folder when it was absent.
        if (type == "app")
            QCOMPARE(QFileInfo::exists(appData), !existing.isEmpty());
    }
}

// p2's manifest names "other", so the second of three packages fails on its name while p1 is
// already in place.
void TestInstallRun::secondOfThreeFails()
{
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/a.dll"), "original a");
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine,
          {{"p1",
            {{"a.dll", "new a"},
             {"n.dll", "new n"},
             {"p1.xml",
              manifestFor("p1",
                          "<file name='a.dll' action='add'/>"
                          "<file name='n.dll' action='add'/>")}}},
           {"p2", {{"p2.xml", manifestFor("other", "")}}},
           {"p3", {{"p3.xml", manifestFor("p3", "")}}}});
    RunSpies spies(engine);
    MivoTestMessages messages;
    messages.queueAnswer(MivoMessageBox::Ok); // "Wrong name!"
    messages.queueAnswer(MivoMessageBox::Abort);
    engine.installUpdates();

    QCOMPARE(messages.texts(), QStringList({"Wrong name!", "Failed installing package p2"}));
    // The failure warning offers Abort and Retry, with Retry as the default.
    const MivoMessageBox::Request warning = messages.boxes.at(1);
    QCOMPARE(warning.icon, MivoMessageBox::Warning);
    QCOMPARE(warning.title, QStringLiteral("Update"));
    QCOMPARE(warning.buttons, MivoMessageBox::Abort | MivoMessageBox::Retry);
    QCOMPARE(warning.defaultButton, MivoMessageBox::Retry);
    QCOMPARE(spies.files(), QStringList({"p1", "p2", "Rollback update"}));
    // 33 is one finished package of three (100/3 truncated). The failing p2 adds no value, and the
    // values after it are checked as a whole.
    QCOMPARE(spies.values(), QList<int>({33, 0, 33, 66, 100}));
    QCOMPARE(spies.finished.size(), 1);
    QCOMPARE(spies.order.last(), QStringLiteral("finished"));
    // On failure the report holds only this single line, not the per-package listing.
    QCOMPARE(engine.reportText(), QStringLiteral("An error occured while installing updates"));
    QVERIFY(!engine.isInstalled());
    // The first package is undone and the third never opened.
    QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()),
             (QMap<QString, QByteArray> {{"a.dll", "original a"}}));
    // The run leaves no run folder behind.
    QVERIFY(!QFileInfo::exists(MivoInstallTransaction::runFolderFor(MivoTest::pluginRoot(), true)));
}

// The archive holds a file x and an entry x/y below it, so creating x/y must fail even though the
// manifest lists no files.
void TestInstallRun::createErrorJoinsWarning()
{
    MivoUpdaterEngine engine(MivoTest::options());
    // "x" is a file, so nothing can be created below it.
    offer(engine,
          {{"p1", {{"x", "file"}, {"x/y", "below a file"}, {"p1.xml", manifestFor("p1", "")}}}});
    MivoTestMessages messages;
    engine.installUpdates();
    QCOMPARE(messages.boxes.size(), 2);
    QVERIFY2(messages.boxes.at(0).text.startsWith(QLatin1String("Cannot create file x/y (")),
             qPrintable(messages.boxes.at(0).text));
    // 24 is the length of "Cannot create file x/y (", and chopped(1) drops the closing
    // parenthesis. What remains is the system's reason, which the warning must repeat after its
    // first line.
    const QString error = messages.boxes.at(0).text.mid(24).chopped(1);
    QCOMPARE(messages.boxes.at(1).text, QStringLiteral("Failed installing package p1\n") + error);
}

void TestInstallRun::retryStartsUpdaterAgain_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("starts");
    // The answer is stored as an int; NoButton stands for the box being closed without a choice.
    QTest::newRow("retry") << int(MivoMessageBox::Retry) << true;
    QTest::newRow("abort") << int(MivoMessageBox::Abort) << false;
    QTest::newRow("closed") << int(MivoMessageBox::NoButton) << false;
}

void TestInstallRun::retryStartsUpdaterAgain()
{
    QFETCH(int, answer);
    QFETCH(bool, starts);
    QList<QStringList> started;
    // Swaps in a starter that only records the program and arguments and reports success. The
    // previous starter is put back right after the run.
    const auto previous = MivoPlatform::setDetachedStarter(
        [&](const QString &program, const QStringList &arguments) {
            started.append(QStringList {program} + arguments);
            return true;
        });
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine, {{"p1", {{"p1.xml", manifestFor("wrong", "")}}}});
    // As the download notes the packages it fetches.
    MivoTest::writeFile(MivoPackagePaths::fetchedList(MivoTest::tempDir()),
                        QUrl::toPercentEncoding(engine.updateList().at(0).packageFile) + '\n');
    MivoTestMessages messages;
    messages.queueAnswer(MivoMessageBox::Ok);
    messages.queueAnswer(MivoMessageBox::Button(answer));
    engine.installUpdates();
    MivoPlatform::setDetachedStarter(previous);
    // The packages stay for the run that Retry starts, and only for it: that run's start does
    // not take them for a killed run's leftovers.
    QVERIFY(!MivoInstallRun::recoverInterrupted(QString(), QString(), MivoTest::tempDir()));
    QCOMPARE(QFile::exists(engine.updateList().at(0).packageFile), starts);
    QVERIFY(!QFileInfo::exists(MivoInstallTransaction::runFolderFor(MivoTest::pluginRoot(), true)));
    if (starts)
        QCOMPARE(started,
                 QList<QStringList>(
                     {{QCoreApplication::applicationFilePath(), "-u", "-root", MivoTest::root()}}));
    else
        QVERIFY(started.isEmpty());
}

void TestInstallRun::failedRollbackIsReported()
{
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/a.dll"), "original a");
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/locked.dll"), "locked");
    // locked.dll cannot be replaced, so p2 fails after p1 has removed a.dll.
    const Immutable locked(MivoTest::pluginRoot() + QLatin1String("/locked.dll"));
    if (!locked.ok)
        QSKIP("files cannot be made immutable here");
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine,
          {{"p1", {{"p1.xml", manifestFor("p1", "<file name='a.dll' action='remove'/>")}}},
           {"p2",
            {{"locked.dll", "new"},
             {"p2.xml", manifestFor("p2", "<file name='locked.dll' action='add'/>")}}}});
    RunSpies spies(engine);
    MivoTestMessages messages;
    // Runs for every box. At the warning it puts a folder at a.dll's place, so the rollback cannot
    // put the file back.
    messages.onBox = [](const MivoMessageBox::Request &request) {
        // While the user reads the warning, something puts a folder where a.dll was.
        if (request.icon == MivoMessageBox::Warning)
            MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/a.dll/inside"),
                                "blocking");
    };
    engine.installUpdates();
    const QString lockedPath = MivoTest::pluginRoot() + QLatin1String("/locked.dll");
    // Three boxes: the failed step, the package failure and the critical rollback alarm.
    QCOMPARE(messages.boxes.size(), 3);
    // The failed step says which file and why.
    QCOMPARE(messages.boxes.at(0).text,
             QStringLiteral("Cannot replace file %1\nOperation not permitted").arg(lockedPath));
    QCOMPARE(messages.boxes.at(1).text, QStringLiteral("Failed installing package p2"));
    // The rollbackAlarm names what was not restored, and only that.
    const QStringList alarmLines = messages.boxes.at(2).text.split(QLatin1Char('\n'));
    QCOMPARE(alarmLines.size(), 2);
    QCOMPARE(alarmLines.at(0), rollbackAlarm);
    QVERIFY2(alarmLines.at(1).startsWith(MivoTest::pluginRoot() + QLatin1String("/a.dll (")),
             qPrintable(alarmLines.at(1)));
    QCOMPARE(messages.boxes.last().icon, MivoMessageBox::Critical);
    QCOMPARE(spies.values(), QList<int>({50, 100, 0, 50, 100}));
    QCOMPARE(spies.finished.size(), 1);
    QVERIFY(!engine.isInstalled());
    // The backup stays for the next start, which puts a.dll back once the folder is gone.
    QVERIFY(QDir(MivoTest::pluginRoot() + QLatin1String("/a.dll")).removeRecursively());
    // Collects the box that recovery shows.
    MivoTestMessages later;
    QVERIFY(MivoInstallRun::recoverInterrupted(QString(), MivoTest::pluginRoot()));
    QCOMPARE(later.texts(),
             QStringList {"The previous update was interrupted; the installation was restored."});
    QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/a.dll")),
             QByteArray("original a"));
    // After recovery the plug-in folder's run folder, next to the plug-in folder, no longer
    // exists.
    QVERIFY(!QFileInfo::exists(MivoTest::pluginRoot() + QLatin1String("/../.mivo-update-plugins")));
}

void TestInstallRun::lockedTargetRollsBackWithoutAlarm()
{
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/a.dll"), "original a");
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/locked.dll"), "locked");
    const Immutable locked(MivoTest::pluginRoot() + QLatin1String("/locked.dll"));
    if (!locked.ok)
        QSKIP("files cannot be made immutable here");
    // The tree of the whole application-data folder, so that a run folder or the n folder left
    // behind would show up.
    const Tree before = MivoTest::tree(MivoTest::scratch() + QLatin1String("/appdata"));
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine,
          {{"p1",
            {{"a.dll", "new a"},
             {"n/new.dll", "new"},
             {"p1.xml",
              manifestFor("p1",
                          "<file name='a.dll' action='add'/>"
                          "<file path='n' name='new.dll' action='add'/>")}}},
           {"p2", {{"p2.xml", manifestFor("p2", "<file name='locked.dll' action='remove'/>")}}}});
    MivoTestMessages messages;
    engine.installUpdates();
    // The failed step and the package failure, with no alarm, because every change from p1 could
    // be undone.
    QCOMPARE(messages.boxes.size(), 2);
    QVERIFY(!messages.texts().contains(rollbackAlarm));
    QCOMPARE(MivoTest::tree(MivoTest::scratch() + QLatin1String("/appdata")), before);
}

void TestInstallRun::rollbackEmptiesLaterPackagesFirst()
{
    // The first package makes a folder and replaces a file, the second fills the folder and
    // replaces the same file, the third fails once the first two are in place. Undone from the
    // first package to the last, the folder would stay behind.
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/shared.dll"), "original");
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/locked.dll"), "locked");
    const Immutable locked(MivoTest::pluginRoot() + QLatin1String("/locked.dll"));
    if (!locked.ok)
        QSKIP("files cannot be made immutable here");
    // Includes shared.dll with "original", which only comes back if p2's replacement is undone
    // before p1's.
    const Tree before = MivoTest::tree(MivoTest::pluginRoot());
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine,
          {{"p1",
            {{"shared.dll", "first"},
             {"made/a.dll", "a"},
             {"p1.xml",
              manifestFor("p1",
                          "<file name='shared.dll' action='add'/>"
                          "<file path='made' name='a.dll' action='add'/>")}}},
           {"p2",
            {{"shared.dll", "second"},
             {"made/b.dll", "b"},
             {"p2.xml",
              manifestFor("p2",
                          "<file name='shared.dll' action='add'/>"
                          "<file path='made' name='b.dll' action='add'/>")}}},
           {"p3", {{"p3.xml", manifestFor("p3", "<file name='locked.dll' action='remove'/>")}}}});
    MivoTestMessages messages;
    engine.installUpdates();
    QVERIFY(!engine.isInstalled());
    QVERIFY(!messages.texts().contains(rollbackAlarm));
    QCOMPARE(MivoTest::tree(MivoTest::pluginRoot()), before);
}

void TestInstallRun::modes()
{
    if (!MivoTestPlatform::hasModeBits())
        QSKIP("Windows has no mode bits for a replaced file to keep or an entry to bring");
    // The folder is set to 750 (rwx for owner, r-x for group) so that an entry without a mode can
    // take it.
    const QString root = MivoTest::pluginRoot();
    MivoTest::writeFile(root + QLatin1String("/private.dat"), "secret");
    QVERIFY(QFile::setPermissions(root + QLatin1String("/private.dat"),
                                  QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(root,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup));
    // One set of names in three folders, private in the second: each file is its own.
    Entries entries {{"private.dat", "new secret", false, false, 0100644},
                     {"helper/run.sh", "#!/bin/sh\n", false, false, 0100777},
                     {"plain.txt", "plain"}};
    QByteArray files = "<file name='private.dat' action='add'/>"
                       "<file path='helper' name='run.sh' action='add'/>"
                       "<file name='plain.txt' action='add'/>";
    // Three folders of 12 files, each with its own mode: 600 in b and 640 in a and c. A mode
    // carried over from one file to the next would break the checks below.
    for (const char *folder : {"a", "b", "c"})
        for (int i = 0; i < 12; ++i) {
            const QByteArray name = QByteArray::number(i) + ".dat";
            const QByteArray path = QByteArray(folder) + '/' + name;
            MivoTest::writeFile(root + QLatin1Char('/') + QString::fromLatin1(path), "old");
            QVERIFY(QFile::setPermissions(
                root + QLatin1Char('/') + QString::fromLatin1(path),
                QFile::ReadOwner | QFile::WriteOwner
                    | (*folder == 'b' ? QFile::Permissions() : QFile::ReadGroup)));
            // Archive entries without a mode, so the replaced files must keep their existing
            // modes.
            entries.append({path, "new " + path});
            files += "<file path='" + QByteArray(folder) + "' name='" + name + "' action='add'/>";
        }
    entries.append({"p1.xml", manifestFor("p1", files)});
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine, {{"p1", entries}});
    MivoTestMessages messages;
    engine.installUpdates();
    QVERIFY(engine.isInstalled());
    const Tree after = MivoTest::tree(root);
    // A replaced file keeps its mode; an executable entry stays executable, but writable by
    // nobody else; an entry without a mode takes the folder's.
    QCOMPARE(after.value("private.dat"), QByteArray("file 600 new secret"));
    QCOMPARE(after.value("helper/run.sh"), QByteArray("file 755 #!/bin/sh\n"));
    QCOMPARE(after.value("plain.txt"), QByteArray("file 750 plain"));
    for (const char *folder : {"a", "b", "c"})
        for (int i = 0; i < 12; ++i) {
            const QByteArray path = QByteArray(folder) + '/' + QByteArray::number(i) + ".dat";
            QCOMPARE(after.value(path),
                     QByteArray(*folder == 'b' ? "file 600 new " : "file 640 new ") + path);
        }
}

void TestInstallRun::longNamesAndSecondNames()
{
    // Names of 255 bytes, a folder reached through a link ("lib64 -> lib") and a hard link, each
    // named twice, and a link to a file: after a failed run all exactly as before.
    const QString root = MivoTest::pluginRoot();
    // Both long names are 255 bytes: 255 'L', and 254 'G' plus 'x'.
    const QByteArray longName(255, 'L');
    const QByteArray longGone = QByteArray(254, 'G') + 'x';
    MivoTest::writeFile(root + QLatin1Char('/') + QString::fromLatin1(longName), "old long");
    MivoTest::writeFile(root + QLatin1Char('/') + QString::fromLatin1(longGone), "old gone");
    MivoTest::writeFile(root + QLatin1String("/lib/x.so"), "old x");
    // lib64 is a relative link to lib, so lib/x.so and lib64/x.so name one file.
    QVERIFY(QFile::link(QStringLiteral("lib"), root + QLatin1String("/lib64")));
    MivoTest::writeFile(root + QLatin1String("/h1"), "old hard");
    // h1 and h2 are hard links to one file; the manifest removes one name and adds the other.
    QVERIFY(MivoPlatform::linkFile(root + QLatin1String("/h1"), root + QLatin1String("/h2")));
    MivoTest::writeFile(root + QLatin1String("/target.dll"), "link target");
    // alias.dll is a link; the manifest puts a plain file in its place.
    QVERIFY(QFile::link(QStringLiteral("target.dll"), root + QLatin1String("/alias.dll")));
    MivoTest::writeFile(root + QLatin1String("/locked.dll"), "locked");
    const Immutable locked(root + QLatin1String("/locked.dll"));
    if (!locked.ok)
        QSKIP("files cannot be made immutable here");
    const Tree before = MivoTest::tree(root);

    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine,
          {{"p1",
            {{longName, "new long"},
             {"x.so", "new x"},
             {"h.dll", "new hard"},
             {"alias.dll", "plain now"},
             {"p1.xml",
              manifestFor("p1",
                          "<file name='" + longName
                              + "' action='add'/>"
                                "<file name='"
                              + longGone
                              + "' action='remove'/>"
                                "<file path='lib' name='x.so' action='add'/>"
                                "<file path='lib64' name='x.so' action='add'/>"
                                "<file path='lib64' name='x.so' action='remove'/>"
                                "<file name='h1' action='remove'/>"
                                "<file name='h2' action='add'/>"
                                "<file name='alias.dll' action='add'/>")}}},
           {"p2", {{"p2.xml", manifestFor("p2", "<file name='locked.dll' action='remove'/>")}}}});
    MivoTestMessages messages;
    engine.installUpdates();
    QVERIFY(!engine.isInstalled());
    QVERIFY(!messages.texts().contains(rollbackAlarm));
    // Links, long names and contents all match the tree from before the run.
    QCOMPARE(MivoTest::tree(root), before);
    // The two hard links are still one file.
    QCOMPARE(MivoPlatform::fileStatus(root + QLatin1String("/h1")).inode,
             MivoPlatform::fileStatus(root + QLatin1String("/h2")).inode);
}

void TestInstallRun::readOnlyFolder()
{
    // Skips with the helper's stated reason when mounting is not possible here.
    if (const QString reason = MivoTestPlatform::cannotMount(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString root = MivoTest::pluginRoot();
    MivoTest::writeFile(root + QLatin1String("/a.dll"), "original a");
    MivoTest::writeFile(root + QLatin1String("/ro/b.dll"), "original b");
    const QString ro = root + QLatin1String("/ro");
    // Binds ro onto itself, and the next call remounts that bind read-only. a.dll can still be
    // replaced, but ro/b.dll cannot.
    const Mount bind({QStringLiteral("--bind"), ro, ro});
    QVERIFY(bind.ok);
    QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                               {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), ro}),
             0);
    // The guard unmounts when the test ends, which also undoes the read-only remount.
    failsAndRestores({{"p1",
                       {{"a.dll", "new a"},
                        {"ro/b.dll", "new b"},
                        {"p1.xml",
                         manifestFor("p1",
                                     "<file name='a.dll' action='add'/>"
                                     "<file path='ro' name='b.dll' action='add'/>")}}}},
                     QStringLiteral("Read-only file system"));
}

void TestInstallRun::failsAndRestores(const QList<QPair<QByteArray, Entries>> &packages,
                                      const QString &reason)
{
    // The snapshot is taken before the engine is built or the archives are written.
    const Tree before = MivoTest::tree(MivoTest::pluginRoot());
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine, packages);
    MivoTestMessages messages;
    engine.installUpdates();
    QVERIFY(!engine.isInstalled());
    // value(0) gives an empty request when no box appeared, so the check fails instead of reading
    // past the end.
    QVERIFY2(messages.boxes.value(0).text.contains(reason),
             qPrintable(messages.boxes.value(0).text));
    QVERIFY(!messages.texts().contains(rollbackAlarm));
    QCOMPARE(MivoTest::tree(MivoTest::pluginRoot()), before);
}

void TestInstallRun::nearlyFullDisk()
{
    if (const QString reason = MivoTestPlatform::cannotMount(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    // The plug-in folder on a small file system that the new files do not fit on.
    const QString root = MivoTest::pluginRoot();
    // Mounts over appdata/MivoNet, so both the plug-in folder and its run folder next to it sit on
    // the 256 KiB file system.
    const QString mountPoint = MivoTest::scratch() + QLatin1String("/appdata/MivoNet");
    const Mount small({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                       QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mountPoint});
    QVERIFY(small.ok);
    // 100 KiB plus 60 KiB of old files leave less than 100 KiB free before the run.
    MivoTest::writeFile(root + QLatin1String("/a.bin"), QByteArray(100 * 1024, 'a'));
    MivoTest::writeFile(root + QLatin1String("/b.bin"), QByteArray(60 * 1024, 'b'));
    // The entries are tiny, so no size check refuses the archive; but each file takes a block,
    // and together they need more blocks than are left.
    Entries entries;
    QByteArray files;
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        // Contents cycle through the letters with i % 26, so f27 holds ten 'b' bytes.
        entries.append({name, QByteArray(10, char('a' + i % 26))});
        files += "<file name='" + name + "' action='add'/>";
    }
    entries.append({"p2.xml", manifestFor("p2", files)});
    failsAndRestores({{"p1",
                       {{"a.bin", QByteArray(50 * 1024, 'A')},
                        {"p1.xml", manifestFor("p1", "<file name='a.bin' action='add'/>")}}},
                      {"p2", entries}},
                     QStringLiteral("No space left on device"));
    // No run folder remains on the small file system after the rollback.
    QVERIFY(!QFileInfo::exists(mountPoint + QLatin1String("/.mivo-update-plugins")));
}

void TestInstallRun::patchOnNearlyFullDisk()
{
    if (const QString reason = MivoTestPlatform::cannotMount(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    // A small patch whose result does not fit on the plug-in folder's file system: the write
    // fails with the system's reason (a result written through a mapping would end the process),
    // and nothing changes.
    const QString root = MivoTest::pluginRoot();
    const QString mountPoint = MivoTest::scratch() + QLatin1String("/appdata/MivoNet");
    const Mount small({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                       QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mountPoint});
    QVERIFY(small.ok);
    // result is three copies of base, so compressed against base it stays tiny while its full size
    // is three times base.
    const QByteArray base = MivoTest::libraryBytes("a 1.0") + MivoTest::libraryBytes("a 1.1");
    const QByteArray result = base + base + base;
    MivoTest::writeFile(root + QLatin1String("/a.bin"), base);
    const auto sha256 = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    ZSTD_CCtx *context = ZSTD_createCCtx();
    // Adds a checksum of the content to the frame.
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    // base serves as the prefix for the next compression only, so the patch can only be decoded
    // with that same base.
    ZSTD_CCtx_refPrefix(context, base.constData(), size_t(base.size()));
    // compressBound is the worst-case output size, so the compression cannot run out of room.
    QByteArray patch(qsizetype(ZSTD_compressBound(size_t(result.size()))), Qt::Uninitialized);
    const size_t made = ZSTD_compress2(context, patch.data(), size_t(patch.size()),
                                       result.constData(), size_t(result.size()));
    ZSTD_freeCCtx(context);
    QVERIFY(!ZSTD_isError(made));
    patch.truncate(qsizetype(made));
    // The patch itself easily fits; only writing the full result can run out of space.
    QVERIFY(patch.size() < 4096);
    // The file element names both the expected base and the result by size and SHA-256.
    const QByteArray file = "<file name='a.bin' action='patch' base-size='"
        + QByteArray::number(base.size()) + "' base-sha256='" + sha256(base) + "' size='"
        + QByteArray::number(result.size()) + "' sha256='" + sha256(result) + "'/>";
    failsAndRestores({{"p1", {{"a.bin", patch, false, true}, {"p1.xml", manifestFor("p1", file)}}}},
                     QStringLiteral("No space left on device"));
    QVERIFY(!QFileInfo::exists(mountPoint + QLatin1String("/.mivo-update-plugins")));
}

void TestInstallRun::otherFileSystemBelowRoot()
{
    if (const QString reason = MivoTestPlatform::cannotMount(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    // A folder of the plug-in folder on a small file system of its own: no rename reaches it
    // from the run folder, so files are copied. While the user reads the warning, the disk
    // fills up; the old a.bin fits back only once the new one is gone.
    const QString root = MivoTest::pluginRoot();
    // mnt is made before mounting so that it serves as the mount point.
    const QString mnt = root + QLatin1String("/mnt");
    QDir().mkpath(mnt);
    const Mount small({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                       QStringLiteral("size=72k"), QStringLiteral("tmpfs"), mnt});
    QVERIFY(small.ok);
    // 40 KiB of the 72 KiB file system, with mode 640, which the new a.bin must take over.
    MivoTest::writeFile(mnt + QLatin1String("/a.bin"), QByteArray(40 * 1024, 'a'));
    QVERIFY(QFile::setPermissions(mnt + QLatin1String("/a.bin"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    MivoTest::writeFile(mnt + QLatin1String("/gone.dll"), "old gone");
    QVERIFY(QFile::link(QStringLiteral("gone.dll"), mnt + QLatin1String("/link.dll")));
    MivoTest::writeFile(root + QLatin1String("/locked.dll"), "locked");
    const Immutable locked(root + QLatin1String("/locked.dll"));
    if (!locked.ok)
        QSKIP("files cannot be made immutable here");
    const Tree before = MivoTest::tree(root);

    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine,
          {{"p1",
            {{"mnt/a.bin", QByteArray(20 * 1024, 'A')},
             {"mnt/new.dll", "n"},
             {"mnt/link.dll", "a file now"},
             {"p1.xml",
              manifestFor("p1",
                          "<file path='mnt' name='link.dll' action='add'/>"
                          "<file path='mnt' name='a.bin' action='add'/>"
                          "<file path='mnt' name='gone.dll' action='remove'/>"
                          "<file path='mnt' name='new.dll' action='add'/>")}}},
           {"p2", {{"p2.xml", manifestFor("p2", "<file name='locked.dll' action='remove'/>")}}}});
    MivoTestMessages messages;
    messages.onBox = [&](const MivoMessageBox::Request &request) {
        if (request.icon != MivoMessageBox::Warning)
            return;
        // In place: the new a.bin with the old one's mode, new.dll; gone.dll is gone.
        const Tree middle = MivoTest::tree(mnt);
        // The new 20 KiB a.bin is in place with the old file's 640 mode.
        QCOMPARE(middle.value("a.bin"), "file 640 " + QByteArray(20 * 1024, 'A'));
        QVERIFY(middle.contains("new.dll"));
        QVERIFY(!middle.contains("gone.dll"));
        // The link's place holds a file now, with the mode of the file it led to.
        QCOMPARE(middle.value("link.dll"), QByteArray("file 644 a file now"));
        // Fills the disk until 24 KiB are free. Putting the 40 KiB a.bin back only fits after the
        // new 20 KiB one is deleted: 24 + 20 = 44 KiB.
        const qint64 free = QStorageInfo(mnt).bytesAvailable();
        MivoTest::writeFile(mnt + QLatin1String("/filler"), QByteArray(free - 24 * 1024, 'f'));
    };
    engine.installUpdates();
    QVERIFY(!engine.isInstalled());
    QVERIFY(!messages.texts().contains(rollbackAlarm));
    Tree after = MivoTest::tree(root);
    // filler was written by the test during the run, so it is left out before comparing.
    after.remove(QStringLiteral("mnt/filler"));
    QCOMPARE(after, before);
    QVERIFY(!QFileInfo::exists(root + QLatin1String("/../.mivo-update-plugins")));
}

void TestInstallRun::emptyList()
{
    MivoUpdaterEngine engine(MivoTest::options());
    // An offer list with no entries: the run finishes once, sends no progress, writes an empty
    // report and still counts as installed.
    QVERIFY(MivoTest::offerUpdates(engine, {}));
    RunSpies spies(engine);
    engine.installUpdates();
    QVERIFY(engine.isInstalled());
    QCOMPARE(spies.finished.size(), 1);
    QVERIFY(spies.progress.isEmpty());
    QVERIFY(engine.reportText().isEmpty());
}

void TestInstallRun::othersFilesAreLeftAlone_data()
{
    QTest::addColumn<QByteArray>("manifestName");
    // "core" matches the offered name, so the install succeeds; "wrong" takes the failure path.
    QTest::newRow("installed") << QByteArray("core");
    QTest::newRow("failed") << QByteArray("wrong");
}

void TestInstallRun::othersFilesAreLeftAlone()
{
    // Another installation B shares the plug-in folder and the temporary folder. Its run was cut
    // off after changing a file of its own and a plug-in; the backup of the plug-in lies in the
    // plug-in folder's run folder, the journal in B's. A run of this installation takes away
    // only its own files, and its next start restores B's run as a whole.
    QFETCH(QByteArray, manifestName);
    const QString other = MivoTest::scratch() + QLatin1String("/other-install");
    // init does not reset other-install, so the previous row's files are removed here.
    QDir(other).removeRecursively();
    const QString plugins = MivoTest::pluginRoot();
    const QString appdata = MivoTest::scratch() + QLatin1String("/appdata");
    MivoTest::writeFile(other + QLatin1String("/b.dll"), "old b");
    MivoTest::writeFile(plugins + QLatin1String("/p.dll"), "old p");
    const Tree otherBefore = MivoTest::tree(other);
    const Tree pluginsBefore = MivoTest::tree(appdata);
    {
        MivoInstallTransaction cutOff;
        const QString staged = cutOff.stagingFolder(other, false, 0);
        // The staging path is joined with "b.dll" directly, so it already ends with a separator.
        MivoTest::writeFile(staged + QLatin1String("b.dll"), "new b");
        const QString stagedPlugin = cutOff.stagingFolder(plugins, true, 1);
        MivoTest::writeFile(stagedPlugin + QLatin1String("p.dll"), "new p");
        // The first argument matches the index given to stagingFolder for that root.
        QVERIFY(cutOff.plan(0, other, MivoInstallTransaction::Add, QStringLiteral("b.dll")));
        QVERIFY(cutOff.plan(1, plugins, MivoInstallTransaction::Add, QStringLiteral("p.dll")));
        QVERIFY(cutOff.writePlan());
        QVERIFY(cutOff.apply());
    }
    const Tree otherMiddle = MivoTest::tree(other);
    const Tree pluginsMiddle = MivoTest::tree(appdata);
    QCOMPARE(MivoTest::readFile(plugins + QLatin1String("/p.dll")), QByteArray("new p"));
    // Files in the temporary folder that belong to neither this run nor the updater's current
    // packages; they must still be there afterwards.
    const QMap<QString, QByteArray> leftovers {{"download-9/other.zip", "other's package"},
                                               {"download-9.validator", "other's record"},
                                               {"notes.txt", "not the updater's"}};
    for (auto it = leftovers.begin(); it != leftovers.end(); ++it)
        MivoTest::writeFile(MivoTest::tempDir() + it.key(), it.value());

    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine, {{"core", "http://host.invalid/core.zip", "app"}}));
    MivoTest::writeZip(engine.updateList().at(0).packageFile,
                       {{"a.dll", "a"},
                        {"core.xml",
                         "<update><package project='mivo' name='" + manifestName
                             + "' type='app'/><file name='a.dll' action='add'/></update>"}});
    MivoTestMessages messages;
    engine.installUpdates();
    QCOMPARE(engine.isInstalled(), manifestName == "core");
    // The temporary folder holds exactly the leftovers: this run's own package is gone and nothing
    // else was removed.
    QCOMPARE(MivoTest::snapshot(MivoTest::tempDir()), leftovers);
    QCOMPARE(MivoTest::tree(other), otherMiddle);
    // B's changed plug-in and its backup stay untouched by this installation's run, whether it
    // succeeded or failed.
    QCOMPARE(MivoTest::tree(appdata), pluginsMiddle);
    QVERIFY(!QFileInfo::exists(MivoInstallTransaction::runFolderFor(MivoTest::root(), false)));

    // This installation's next start finds B's run through the plug-in folder and undoes it.
    QVERIFY(MivoInstallRun::recoverInterrupted(MivoTest::root(), plugins));
    QCOMPARE(MivoTest::tree(other), otherBefore);
    QCOMPARE(MivoTest::tree(appdata), pluginsBefore);
}

MIVO_TEST_MAIN(TestInstallRun)
#include "tst_installrun.moc"
