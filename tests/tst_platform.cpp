#include "MivoPlatform.h"
#include "MivoTestSupport.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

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
};

static QString privateFolder(const QString &base)
{
    return QStringLiteral("%1/mivo-updater-%2").arg(base).arg(geteuid());
}

void TestPlatform::privateTempFolderIsCreated()
{
    QTemporaryDir base;
    QVERIFY2(base.isValid(), qPrintable(base.errorString()));
    qputenv("TMPDIR", base.path().toLocal8Bit());
    QString error;
    const QString folder = MivoPlatform::userTempLocation(&error);
    QCOMPARE(folder, privateFolder(base.path()));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    // Asking again finds the same folder good.
    QCOMPARE(MivoPlatform::userTempLocation(&error), folder);
    qputenv("TMPDIR", (MivoTest::scratch() + QLatin1String("/tmp")).toLocal8Bit());
}

void TestPlatform::unsafeTempFolderIsRefused_data()
{
    QTest::addColumn<QString>("kind");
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
    QTemporaryDir base;
    QVERIFY2(base.isValid(), qPrintable(base.errorString()));
    const QString folder = privateFolder(base.path());
    const QByteArray native = QFile::encodeName(folder);
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(base.path() + QLatin1String("/elsewhere")));
        QVERIFY(QFile::link(base.path() + QLatin1String("/elsewhere"), folder));
    } else if (kind == QLatin1String("file")) {
        MivoTest::writeFile(folder, "x");
    } else {
        QVERIFY(QDir().mkpath(folder));
        if (kind == QLatin1String("foreign")) {
            if (geteuid() != 0)
                QSKIP("handing a folder to another user needs root");
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        } else {
            QCOMPARE(::chmod(native.constData(), 0777), 0);
        }
    }
    qputenv("TMPDIR", base.path().toLocal8Bit());
    QString error;
    QVERIFY(MivoPlatform::userTempLocation(&error).isEmpty());
    QVERIFY2(error.contains(folder) && error.contains(reason), qPrintable(error));
    qputenv("TMPDIR", (MivoTest::scratch() + QLatin1String("/tmp")).toLocal8Bit());
}

void TestPlatform::appDataTakesFirstEntry()
{
    qputenv("APPDATA", "/somewhere/appdata");
    QCOMPARE(MivoPlatform::appDataLocation(), QStringLiteral("/somewhere/appdata"));
    qunsetenv("APPDATA");
}

void TestPlatform::appDataFallsBackToConfigFolder()
{
    qunsetenv("APPDATA");
    QCOMPARE(MivoPlatform::appDataLocation(),
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

void TestPlatform::replaceFileSwapsContent()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    MivoTest::writeFile(dir.filePath(QStringLiteral("new")), "new");
    MivoTest::writeFile(dir.filePath(QStringLiteral("old")), "old");
    QString error;
    QVERIFY2(MivoPlatform::replaceFile(dir.filePath(QStringLiteral("new")),
                                       dir.filePath(QStringLiteral("old")), &error),
             qPrintable(error));
    QCOMPARE(MivoTest::readFile(dir.filePath(QStringLiteral("old"))), QByteArray("new"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("new"))));
}

MIVO_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
