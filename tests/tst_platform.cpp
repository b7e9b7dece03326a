/*
 * Checks MivoPlatform's system helpers. These are: the private temporary folder found through
 * TMPDIR, TMP and TEMP, and its refusal of links, files and folders other users own or can write;
 * the application-data folder taken from APPDATA; replaceFile; and the noting of interrupts. The
 * temporary-folder tests point the three variables at folders of their own. restoreTemp sets them
 * back to the shared scratch folder, so later tests keep their temporary files there.
 * interruptionsAreNoted turns catching on for each row, and a scope guard turns it off again; each
 * row expects nothing pending right after catching starts.
 */
#include "MivoPlatform.h"
#include "MivoTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <csignal>

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void privateTempFolderIsCreated();
    void unsafeTempFolderIsRefused_data();
    void unsafeTempFolderIsRefused();
    void appDataTakesFirstEntry();
    void appDataFallsBackToConfigFolder();
    void replaceFileSwapsContent();
    void interruptionsAreNoted_data();
    void interruptionsAreNoted();
};

// Where every test of this program keeps its temporary files.
static void restoreTemp()
{
    // scratch()/tmp, in the file system's encoding.
    const QByteArray tmp = QFile::encodeName(MivoTest::scratch() + QLatin1String("/tmp"));
    // All three variables get the same value, because Unix reads TMPDIR and Windows TMP, as the
    // test below notes, and TEMP is set alongside.
    qputenv("TMPDIR", tmp);
    qputenv("TMP", tmp);
    qputenv("TEMP", tmp);
}

void TestPlatform::privateTempFolderIsCreated()
{
    QTemporaryDir base;
    QVERIFY2(base.isValid(), qPrintable(base.errorString()));
    // All three variables point at a fresh folder, so the private folder is made there and not in
    // the shared one.
    qputenv("TMPDIR", base.path().toLocal8Bit());
    qputenv("TMP", base.path().toLocal8Bit());
    qputenv("TEMP", base.path().toLocal8Bit());
    QString error;
    const QString folder = MivoPlatform::userTempLocation(&error);
    // The helper gives the path expected below base: a folder of the updater's own on Unix, base
    // itself on Windows.
    QCOMPARE(folder, MivoTestPlatform::privateTempFolder(base.path()));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const MivoPlatform::FileStatus status = MivoPlatform::fileStatus(folder);
    QVERIFY(status.isDirectory && !status.isLink);
    // Only where the platform keeps mode bits: 0700, so only the owner may enter, read or write.
    if (MivoTestPlatform::hasModeBits())
        QCOMPARE(int(status.mode & 0777), 0700);
    // Asking again finds the same folder good.
    QCOMPARE(MivoPlatform::userTempLocation(&error), folder);
    // Sets the variables back to the shared scratch folder before base is removed at the end of
    // the scope.
    restoreTemp();
}

void TestPlatform::unsafeTempFolderIsRefused_data()
{
    // kind picks how the checked folder is spoiled: a link, another owner, open to writing, or a
    // plain file.
    QTest::addColumn<QString>("kind");
    // reason is the phrase the error text must contain for that kind.
    QTest::addColumn<QString>("reason");
    QTest::newRow("symbolic link") << "link"
                                   << "it is a symbolic link";
    QTest::newRow("another user's") << "foreign"
                                    << "it belongs to another user";
    QTest::newRow("writable by others") << "open"
                                        << "other users can write to it";
    QTest::newRow("a file") << "file"
                            << "it is not a folder";
}

void TestPlatform::unsafeTempFolderIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // The guard restores the variables on every way out of the row, including a QSKIP or a failed
    // check.
    const auto restore = qScopeGuard(restoreTemp);
#ifdef Q_OS_WIN
    if (kind == QLatin1String("link"))
        QSKIP("a symbolic link takes a privilege on Windows that a user does not have");
#endif
    QTemporaryDir base;
    QVERIFY2(base.isValid(), qPrintable(base.errorString()));
    // The temporary folder the system names (Unix: TMPDIR, Windows: TMP), and the one the
    // updater checks: its own below it on Unix, the same on Windows.
    const QString temp = base.path() + QLatin1String("/temp");
    const QString folder = MivoTestPlatform::privateTempFolder(temp);
    // On Unix the checked folder lies below temp, so temp must exist first; on Windows both are
    // the same path, and the branches below make it.
    if (folder != temp)
        QVERIFY(QDir().mkpath(temp));
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(base.path() + QLatin1String("/elsewhere")));
        // QFile::link(target, link): the checked path becomes a link to a real folder elsewhere.
        QVERIFY(QFile::link(base.path() + QLatin1String("/elsewhere"), folder));
    } else if (kind == QLatin1String("file")) {
        // A regular file takes the checked folder's name.
        MivoTest::writeFile(folder, "x");
    } else {
        QVERIFY(QDir().mkpath(folder));
        if (kind == QLatin1String("foreign")) {
            // The helper returns a reason when this machine cannot give the folder to another
            // user, and the row is skipped then.
            if (const QString skip = MivoTestPlatform::handToAnotherUser(folder); !skip.isEmpty())
                QSKIP(qPrintable(skip));
        } else {
            // The folder is opened to writing by other users.
            QVERIFY(MivoTestPlatform::openToEveryone(folder));
        }
    }
    qputenv("TMPDIR", temp.toLocal8Bit());
    qputenv("TMP", temp.toLocal8Bit());
    qputenv("TEMP", temp.toLocal8Bit());
    QString error;
    // A refusal is an empty path; the error must name both the folder and the reason.
    QVERIFY(MivoPlatform::userTempLocation(&error).isEmpty());
    QVERIFY2(error.contains(folder) && error.contains(reason), qPrintable(error));
}

void TestPlatform::appDataTakesFirstEntry()
{
    qputenv("APPDATA", "/somewhere/appdata");
    // The value is returned as it stands, without checking that the folder exists.
    QCOMPARE(MivoPlatform::appDataLocation(), QStringLiteral("/somewhere/appdata"));
    // Unset again, so later tests see no such variable.
    qunsetenv("APPDATA");
}

void TestPlatform::appDataFallsBackToConfigFolder()
{
    qunsetenv("APPDATA");
#ifdef Q_OS_WIN
    // Windows always sets APPDATA; without it the messenger's settings are nowhere to be found.
    QCOMPARE(MivoPlatform::appDataLocation(), QString());
#else
    // Without APPDATA, Unix falls back to Qt's generic configuration folder, ~/.config by default
    // on Linux.
    QCOMPARE(MivoPlatform::appDataLocation(),
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
#endif
}

void TestPlatform::replaceFileSwapsContent()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    MivoTest::writeFile(dir.filePath(QStringLiteral("new")), "new");
    MivoTest::writeFile(dir.filePath(QStringLiteral("old")), "old");
    QString error;
    // replaceFile(source, target): the content of new takes the place of old.
    QVERIFY2(MivoPlatform::replaceFile(dir.filePath(QStringLiteral("new")),
                                       dir.filePath(QStringLiteral("old")), &error),
             qPrintable(error));
    QCOMPARE(MivoTest::readFile(dir.filePath(QStringLiteral("old"))), QByteArray("new"));
    // The source is gone afterwards: it was moved over the target, not copied.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("new"))));
}

void TestPlatform::interruptionsAreNoted_data()
{
    QTest::addColumn<QString>("how");
    // noted is the signal number that pendingInterrupt must report.
    QTest::addColumn<int>("noted");
    QTest::newRow("SIGTERM") << "signal" << int(SIGTERM);
    QTest::newRow("SIGINT") << "signal" << int(SIGINT);
    // A session end is reported as SIGTERM and Ctrl-C in a console as SIGINT, as the rows name
    // them.
    QTest::newRow("session end (Windows)") << "session end" << int(SIGTERM);
    QTest::newRow("Ctrl-C in the console (Windows)") << "console" << int(SIGINT);
}

void TestPlatform::interruptionsAreNoted()
{
    QFETCH(QString, how);
    QFETCH(int, noted);
    // Catching is on before anything is raised; the guard below turns it off on any way out, skips
    // included.
    MivoPlatform::catchInterrupts(true);
    const auto stop = qScopeGuard([] { MivoPlatform::catchInterrupts(false); });
    // Zero means no interrupt is pending.
    QCOMPARE(MivoPlatform::pendingInterrupt(), 0);
    bool heldUp = false;
    if (how == QLatin1String("signal")) {
        // The signal rows raise the signal in this very process.
        MivoPlatform::raiseSignal(noted);
    } else if (const QString reason = how == QLatin1String("console")
                   ? MivoTestPlatform::pressCtrlC()
                   : MivoTestPlatform::endSession(&heldUp);
               !reason.isEmpty()) {
        // The helpers return a reason when they cannot produce the event on this platform, and the
        // row is skipped.
        QSKIP(qPrintable(reason));
    }
    // A session end waits for the run (it is asked to wait, with a reason for the user).
    QCOMPARE(heldUp, how == QLatin1String("session end"));
    // Still running: the run decides when to end. (A console's handler runs on its own thread.)
    QTRY_COMPARE(MivoPlatform::pendingInterrupt(), noted);
    // The first request counts.
    MivoPlatform::raiseSignal(SIGINT + SIGTERM - noted);
    // The other of the two signals was raised just before this check, and the first one noted is
    // kept. With SIGINT 2 and SIGTERM 15, noted 15 raises 2 and noted 2 raises 15.
    QCOMPARE(MivoPlatform::pendingInterrupt(), noted);
}

MIVO_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
