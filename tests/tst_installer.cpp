/*
 * Exercises MivoPackageInstaller and MivoInstallTransaction on packages written where a download
 * would have stored them, with no network involved. Each test builds a ZIP with writeZip or
 * rawZip; rawZip can bend headers, sizes, names and extra fields. The test then builds an
 * installer for one update over the root, the plug-in root and the temporary folder. install
 * checks the archive and the manifest and plans changes into the shared transaction. carryOut then
 * writes the plan and applies it. Afterwards, commit keeps the result, or rollback on each
 * installer followed by finishRollback restores it. Whole folders are compared as snapshots, so a
 * stray write shows.
 */
#include "MivoInstallTransaction.h"
#include "MivoPackageInstaller.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoTestMessages.h"
#include "MivoTestPlatform.h"
#include "MivoTestSupport.h"
#include "MivoZipReader.h"
#include "UpdateDescriptor.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTranslator>

#include <zlib.h>

using Files = QMap<QString, QByteArray>;
using Entries = QList<MivoTest::ZipEntry>;
using RawEntries = QList<MivoTest::RawZipEntry>;

class TestInstaller : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void install_data();
    void install();
    void hostileArchives_data();
    void hostileArchives();
    void archives_data();
    void archives();
    void reasonInPolish();
    void readerKeepsToFreeSpace();
    void manifestTargetsOutsideRoot_data();
    void manifestTargetsOutsideRoot();
    void emptyRootIsRefused();
    void runFolderIsNoTarget();
    void appRootNeedsMessenger();
    void rollbackRestores();
    void rollbackOfTwoPackagesEndsWithOriginal();
    void failedRestoreGoesOn();
    void fileInUseIsReplaced_data();
    void fileInUseIsReplaced();
    void clearDirectoryTree();
};

namespace {
UpdateDescriptor descriptor(const QByteArray &name, const QByteArray &type = "plugin",
                            const QByteArray &link = QByteArray())
{
    return MivoTest::update(name, type, "2.0",
                            link.isEmpty() ? "http://host.invalid/" + name + ".zip" : link);
}

// Runs the installer; errorText and fileList receive what the run reads of it.
bool runInstaller(MivoPackageInstaller &installer, QString &errorText, QStringList &fileList)
{
    // install runs first. fileErrorString and fileList are then read as install left them.
    const bool ok = installer.install();
    errorText = installer.fileErrorString();
    fileList = installer.fileList();
    return ok;
}

// The installer's message, as the run shows it.
QStringList messagesOf(const MivoPackageInstaller &installer)
{
    // An empty errorString counts as no message, so rows that expect none compare against an empty
    // list.
    return installer.errorString().isEmpty() ? QStringList()
                                             : QStringList {installer.errorString()};
}

QByteArray manifest(const QByteArray &files,
                    const QByteArray &package
                    = "<package project='mivo' name='pkg' type='plugin'/>")
{
    // Wraps the file elements in an update element, after the package element. The default package
    // element passes every check for descriptor("pkg").
    return "<?xml version='1.0'?><update>" + package + files + "</update>";
}

// Puts the package where the download would have stored it for the update at index.
void writePackage(const UpdateDescriptor &d, int index, Entries entries,
                  const QByteArray &manifestXml)
{
    // The archive goes to the path localPackageFile gives for this link and index. An installer
    // built with the same index reads it from there.
    const QString file
        = MivoPackagePaths::localPackageFile(MivoTest::tempDir(), d.link(), index, nullptr);
    // A null manifestXml leaves the archive without a manifest, as in the row manifest missing.
    // manifest() itself never returns a null array.
    if (!manifestXml.isNull()) {
        QByteArray name = MivoPackagePaths::linkFileName(d.link(), nullptr).toLatin1();
        // chop(4) cuts the extension from the link's file name, so pkg.zip gives pkg.xml, the
        // manifest name the installer looks for.
        name.chop(4);
        entries.append({name + ".xml", manifestXml});
    }
    MivoTest::writeZip(file, entries);
}

MivoInstallContext context()
{
    // The installation root, the plug-in root and the temporary folder: the three folders every
    // installer here is given.
    return {MivoTest::root(), MivoTest::pluginRoot(), MivoTest::tempDir()};
}

// What the run does once every package is planned: make the plan durable and carry it out.
bool carryOut(MivoInstallTransaction &transaction)
{
    // The && skips apply when writePlan fails. The failing target and its reason are logged
    // because the QVERIFY around carryOut only reports false.
    const bool ok = transaction.writePlan() && transaction.apply();
    if (!ok)
        qWarning("%s: %s", qPrintable(transaction.failedTarget()),
                 qPrintable(transaction.errorString()));
    return ok;
}

QString crcText(const QByteArray &data)
{
    // crc32 seeded with 0 gives the standard CRC-32 of the bytes. Formatting pads it to eight
    // lowercase hexadecimal digits, so 0x1a2b prints as 00001a2b.
    const quint32 crc
        = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
}

// A plug-in file of 785 bytes that deflates well but not to nothing.
QByteArray toolData()
{
    QByteArray data;
    // Appends pieces "tool N " with N = i * i % 97 until the data reaches 785 bytes; for example,
    // i = 10 gives 100 % 97 = 3. The data is then cut to exactly 785 bytes.
    for (int i = 0; data.size() < 785; ++i)
        data += "tool " + QByteArray::number(i * i % 97) + ' ';
    data.truncate(785);
    return data;
}

MivoTest::RawZipEntry tool(quint16 method = 8)
{
    // Method 8 deflates the data and 0 stores it as it is. Every archive row starts from this
    // entry and changes some of its fields.
    return MivoTest::RawZipEntry("tool.dll", toolData(), method);
}

// A package of the test plug-in "pkg": files, and a manifest that adds the file installed (a
// path below the installation).
QByteArray package(const RawEntries &files, const QString &installed = QStringLiteral("tool.dll"),
                   const MivoTest::RawZipLayout &layout = {})
{
    // "a/b/c.dll" gives path a/b and name c.dll. With no slash, lastIndexOf returns -1, the path
    // is empty and mid(0) keeps the whole name.
    const qsizetype slash = installed.lastIndexOf(QLatin1Char('/'));
    const QByteArray path = slash < 0 ? QByteArray() : installed.left(slash).toUtf8();
    RawEntries all = files;
    // The manifest is added last, after the files. It is called pkg.xml to match the link of
    // descriptor("pkg").
    all.append({"pkg.xml",
                manifest("<file path='" + path + "' name='" + installed.mid(slash + 1).toUtf8()
                         + "' action='add'/>")});
    return MivoTest::rawZip(all, layout);
}

// Info-ZIP's Unicode Path extra field for an entry whose header holds headerName; size, when
// not -1, is the length the field declares instead of its own.
QByteArray unicodePathField(const QByteArray &headerName, const QString &name, quint32 crcXor = 0,
                            int size = -1)
{
    // The body is the version byte 1, then the CRC-32 of the header's name XORed with crcXor, then
    // the UTF-8 name. A non-zero crcXor makes the field claim a different header name.
    QByteArray body(1, '\x01');
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(headerName.constData()),
                                      uInt(headerName.size())))
        ^ crcXor;
    const quint32 crcLe = qToLittleEndian(crc);
    body.append(reinterpret_cast<const char *>(&crcLe), 4);
    body += name.toUtf8();
    // 0x7075 is the field's header ID, and both ID and length are written little-endian. For
    // "世界.dll", whose UTF-8 takes 10 bytes, the body is 1 + 4 + 10 = 15 bytes. The length is
    // therefore 15 unless size overrides it.
    const quint16 id = qToLittleEndian(quint16(0x7075));
    const quint16 length = qToLittleEndian(quint16(size < 0 ? body.size() : size));
    QByteArray field(reinterpret_cast<const char *>(&id), 2);
    field.append(reinterpret_cast<const char *>(&length), 2);
    return field + body;
}

void writeFiles(const QString &folder, const Files &files)
{
    // Each key is a path below folder, slashes included, such as sub/x.dll.
    for (auto it = files.begin(); it != files.end(); ++it)
        MivoTest::writeFile(folder + QLatin1Char('/') + it.key(), it.value());
}
} // namespace

void TestInstaller::init()
{
    // Each test gets fresh plug-in and temporary folders, so it starts from only the files it
    // writes.
    MivoTest::freshPluginsAndTemp();
}

void TestInstaller::install_data()
{
    QTest::addColumn<Files>("before");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QByteArray>("manifestXml");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<Files>("after");
    // fileList is the installer's list of the archive's files, each written as " - path", with the
    // manifest left out. It holds the archive's files even when the manifest is refused.
    QTest::addColumn<QStringList>("fileList");
    // backups are the paths the installer backed up. install() puts a '/' before those that hold
    // no slash before comparing.
    QTest::addColumn<QStringList>("backups");

    const Entries one {{"a.dll", "new a"}};
    QTest::newRow("replace, manifest left out of the list")
        << Files {{"a.dll", "old a"}} << one << manifest("<file name='a.dll' action='add'/>")
        << true << "" << Files {{"a.dll", "new a"}} << QStringList {" - a.dll"}
        << QStringList {"/a.dll"};
    QTest::newRow("folder entry and file below it")
        << Files {} << Entries {{"sub/", ""}, {"sub/x.dll", "x"}}
        << manifest("<file path='sub' name='x.dll' action='add'/>") << true << ""
        << Files {{"sub/x.dll", "x"}} << QStringList {" - sub/x.dll"} << QStringList {};
    // A file element with no action is listed, but its file is neither copied nor backed up.
    QTest::newRow("no action changes nothing")
        << Files {{"a.dll", "old a"}} << one << manifest("<file name='a.dll'/>") << true << ""
        << Files {{"a.dll", "old a"}} << QStringList {" - a.dll"} << QStringList {};
    // Actions are matched without regard to case: ADD adds and Remove removes. Both old files are
    // backed up.
    QTest::newRow("ADD and Remove")
        << Files {{"a.dll", "old a"}, {"b.dll", "old b"}} << one
        << manifest("<file name='a.dll' action='ADD'/><file name='b.dll' action='Remove'/>") << true
        << "" << Files {{"a.dll", "new a"}} << QStringList {" - a.dll"}
        << QStringList {"/a.dll", "/b.dll"};
    // Removing a file that does not exist succeeds and backs up nothing.
    QTest::newRow("remove of a missing file")
        << Files {} << Entries {} << manifest("<file name='gone.dll' action='remove'/>") << true
        << "" << Files {} << QStringList {} << QStringList {};
    QTest::newRow("add of a new file in a new folder")
        << Files {} << Entries {{"deep/er/n.dll", "n"}}
        << manifest("<file path='deep/er' name='n.dll' action='add'/>") << true << ""
        << Files {{"deep/er/n.dll", "n"}} << QStringList {" - deep/er/n.dll"} << QStringList {};
    // A name with the mivo_pkg_plugin_ prefix is backed up and removed even though the manifest
    // says add, so nothing is left in its place.
    QTest::newRow("prefixed name only removes")
        << Files {{"mivo_pkg_plugin_old.dll", "old"}}
        << Entries {{"mivo_pkg_plugin_old.dll", "new"}}
        << manifest("<file name='mivo_pkg_plugin_old.dll' action='add'/>") << true << "" << Files {}
        << QStringList {" - mivo_pkg_plugin_old.dll"} << QStringList {"/mivo_pkg_plugin_old.dll"};
    // A package element without a type is accepted.
    QTest::newRow("package without type")
        << Files {} << one
        << manifest("<file name='a.dll' action='add'/>", "<package project='mivo' name='pkg'/>")
        << true << "" << Files {{"a.dll", "new a"}} << QStringList {" - a.dll"} << QStringList {};
    // The project attribute is compared with case: Mivo is refused.
    QTest::newRow("project differs in case")
        << Files {{"a.dll", "old a"}} << one
        << manifest("<file name='a.dll' action='add'/>",
                    "<package project='Mivo' name='pkg' type='plugin'/>")
        << false << "Wrong project!" << Files {{"a.dll", "old a"}} << QStringList {" - a.dll"}
        << QStringList {};
    QTest::newRow("wrong name") << Files {} << one << manifest("", "<package name='other'/>")
                                << false << "Wrong name!" << Files {} << QStringList {" - a.dll"}
                                << QStringList {};
    // The type must match plugin, taken from the descriptor, so app is refused.
    QTest::newRow("wrong type") << Files {} << one << manifest("", "<package type='app'/>") << false
                                << "Wrong type!" << Files {} << QStringList {" - a.dll"}
                                << QStringList {};
    // A version equal to the offered 2.0, together with an empty base, passes.
    QTest::newRow("version and base as offered")
        << Files {} << one
        << manifest("<file name='a.dll' action='add'/>",
                    "<package project='mivo' name='pkg' type='plugin' version='2.0' base=''/>")
        << true << "" << Files {{"a.dll", "new a"}} << QStringList {" - a.dll"} << QStringList {};
    // A manifest built as version 2.1 is refused for an offer of 2.0.
    QTest::newRow("built as another version")
        << Files {} << one << manifest("", "<package name='pkg' version='2.1' base=''/>") << false
        << "Wrong version!" << Files {} << QStringList {" - a.dll"} << QStringList {};
    // Offered as a full package, built on one release: it would leave that release's leftovers.
    QTest::newRow("built on a version, offered as full")
        << Files {} << one << manifest("", "<package name='pkg' version='2.0' base='1.0'/>")
        << false << "Wrong base version!" << Files {} << QStringList {" - a.dll"} << QStringList {};
    // Here the refused package element comes after the file element. a.dll stays untouched, so the
    // earlier element was never carried out.
    QTest::newRow("files before a wrong package tag are not planned")
        << Files {{"a.dll", "old a"}} << one
        << manifest("<file name='a.dll' action='add'/>", "")
               .replace("</update>", "<package name='other'/></update>")
        << false << "Wrong name!" << Files {{"a.dll", "old a"}} << QStringList {" - a.dll"}
        << QStringList {};
    // Both files under one path are removed. Their backups hold a slash, so install() leaves them
    // without a leading '/'.
    QTest::newRow("one path, two files")
        << Files {{"p/a", "1"}, {"p/b", "2"}} << Entries {}
        << manifest("<file path='p' name='a' action='remove'/><file path='p' name='b' "
                    "action='remove'/>")
        << true << "" << Files {} << QStringList {} << QStringList {"p/a", "p/b"};
    // A target named twice is still backed up only once.
    QTest::newRow("target named twice")
        << Files {{"a.dll", "old a"}} << Entries {{"a.dll", "new a"}}
        << manifest("<file name='a.dll' action='add'/><file name='a.dll' action='add'/>") << true
        << "" << Files {{"a.dll", "new a"}} << QStringList {" - a.dll"} << QStringList {"/a.dll"};
    // %W stands for the installer's work folder and %R for the plug-in root. install() fills both
    // in before comparing.
    QTest::newRow("add whose source is missing")
        << Files {{"a.dll", "old a"}} << Entries {} << manifest("<file name='a.dll' action='add'/>")
        << false << "Cannot copy file %W/a.dll to %R/a.dll!\nthe package holds no file a.dll"
        << Files {{"a.dll", "old a"}} << QStringList {} << QStringList {};
    // Windows takes "a.dll " for a.dll: the manifest does not name the file that would go.
    QTest::newRow("remove of a name Windows changes")
        << Files {{"a.dll", "old a"}} << Entries {}
        << manifest("<file name='a.dll ' action='remove'/>")
#ifdef Q_OS_WIN
        << false << "Cannot remove file %R/a.dll \nname ending in a dot or a space"
#else
        << true << ""
#endif
        << Files {{"a.dll", "old a"}} << QStringList {} << QStringList {};
    // A backslash separates folders on Windows: "sub\..\a.dll" would be a.dll there (and
    // "..\x.dll" a file outside the folder).
    QTest::newRow("remove through a backslash")
        << Files {{"a.dll", "old a"}} << Entries {}
        << manifest("<file name='sub\\..\\a.dll' action='remove'/>")
#ifdef Q_OS_WIN
        << false << "Cannot remove file %R/sub\\..\\a.dll\nbackslash in name"
#else
        << true << ""
#endif
        << Files {{"a.dll", "old a"}} << QStringList {} << QStringList {};
    // A null manifest array writes no pkg.xml, and the message names the file that was missing.
    QTest::newRow("manifest missing")
        << Files {{"a.dll", "old a"}} << one << QByteArray() << false
        << "Cannot read package manifest pkg.xml (the package holds no manifest pkg.xml)"
        << Files {{"a.dll", "old a"}} << QStringList {" - a.dll"} << QStringList {};
    // The manifest breaks off in the middle of an element. b.dll, whose remove comes before the
    // break, stays in place, so nothing from a half-read manifest is applied.
    QTest::newRow("manifest cut short")
        << Files {{"a.dll", "old a"}, {"b.dll", "old b"}} << one
        << QByteArray("<update><package name='pkg'/><file name='b.dll' action='remove'/><fi")
        << false << "Cannot read package manifest pkg.xml (Premature end of document.)"
        << Files {{"a.dll", "old a"}, {"b.dll", "old b"}} << QStringList {" - a.dll"}
        << QStringList {};
    // No application-data folder, no temporary folder: the package makes the plug-in folder
    // and MivoNet, and a failed one leaves neither.
    QTest::newRow("first run on the machine")
        << Files {} << Entries {{"sub/n.dll", "n"}}
        << manifest("<file path='sub' name='n.dll' action='add'/>") << true << ""
        << Files {{"sub/n.dll", "n"}} << QStringList {" - sub/n.dll"} << QStringList {};
    // A refusal on a machine never run before must also leave no application-data folder, which
    // install() checks for this row.
    QTest::newRow("first run on the machine, wrong name")
        << Files {} << one << manifest("<file name='a.dll' action='add'/>", "<package name='x'/>")
        << false << "Wrong name!" << Files {} << QStringList {" - a.dll"} << QStringList {};
}

void TestInstaller::install()
{
    QFETCH(Files, before);
    QFETCH(Entries, entries);
    QFETCH(QByteArray, manifestXml);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(Files, after);
    QFETCH(QStringList, fileList);
    QFETCH(QStringList, backups);

    // The first-run rows are picked out by their data tag rather than by a column.
    const bool firstTime = QByteArray(QTest::currentDataTag()).startsWith("first run");
    if (firstTime)
        MivoTest::neverRunMachine();
    writeFiles(MivoTest::pluginRoot(), before);
    const UpdateDescriptor d = descriptor("pkg");
    writePackage(d, 0, entries, manifestXml);
    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    // The index 0 here matches the one writePackage used, so the installer finds the package file.
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QString errorText;
    QStringList list;
    const bool installed = runInstaller(installer, errorText, list);
    QCOMPARE(installed, ok);
    // The work folder is kept to fill the %W placeholder of the expected message below.
    const QString work = installer.workDirectory();
    const QStringList backedUp = installer.backedUpFiles();
    if (installed) {
        QVERIFY(carryOut(transaction));
        QVERIFY(transaction.commit());
    } else {
        QStringList notRestored;
        // A refused package is rolled back, and the transaction's rollback is then finished.
        QVERIFY(installer.rollback(&notRestored));
        transaction.finishRollback();
    }
    // %W/ is replaced as a whole, slash included.
    message.replace(QLatin1String("%W/"), work)
        .replace(QLatin1String("%R"), MivoTest::pluginRoot());
    if (message.isEmpty()) {
        QCOMPARE(messagesOf(installer), QStringList());
    } else {
        // Only the start of the message is compared. The full message is printed when it differs.
        QVERIFY2(installer.errorString().startsWith(message), qPrintable(installer.errorString()));
    }
    QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()), after);
    QCOMPARE(list, fileList);
    QStringList recorded = backedUp;
    // Backups without a slash get a leading '/', so a.dll becomes /a.dll while p/a stays as it is.
    for (QString &f : recorded)
        if (!f.contains(QLatin1Char('/')))
            f.prepend(QLatin1Char('/'));
    QCOMPARE(recorded, backups);
    QVERIFY(errorText.isEmpty());
    // The run folder is gone with the run.
    QVERIFY(!QFileInfo::exists(MivoInstallTransaction::runFolderFor(MivoTest::pluginRoot(), true)));
    if (firstTime && !ok)
        QVERIFY(!QFileInfo::exists(MivoTest::scratch() + QLatin1String("/appdata")));
}

void TestInstaller::hostileArchives_data()
{
    QTest::addColumn<QByteArray>("archive"); // raw bytes, or empty to use entries
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<QString>("message");

    // 251 bytes of n plus "/long" make 256 bytes, one over the 255-byte limit given in the row's
    // reason.
    const QByteArray longName = QByteArray(251, 'n') + "/long";
    // Each row puts a good entry before the bad one, so the message must name the second entry,
    // not the first.
    auto row = [](const char *tag, const QByteArray &name, const char *reason) {
        QByteArray shown = name;
        // The control byte \x01 appears as ? in the expected message.
        shown.replace('\x01', '?');
        QTest::newRow(tag) << QByteArray() << Entries {{"fine.dll", "ok"}, {name, "evil"}}
                           << qint64(0)
                           << QStringLiteral("Cannot extract update file (%1)!\n%2")
                                  .arg(QString::fromLatin1(shown), QLatin1String(reason));
    };
    row("absolute name", "/tmp/evil", "absolute name");
    row("dot-dot", "../evil", "\"..\" in name");
    row("dot-dot inside", "a/../../evil", "\"..\" in name");
    row("backslash", "..\\evil", "backslash in name");
    row("drive letter", "C:/evil", "drive letter in name");
    row("control character",
        "a\x01"
        "b",
        "control character in name");
    row("dot segment", "./evil", "\".\" in name");
    row("256 bytes", longName, "name longer than 255 bytes");
    // The third field marks the entry as encrypted, and an encrypted entry is refused by name.
    QTest::newRow("encrypted entry")
        << QByteArray() << Entries {{"fine.dll", "ok"}, {"secret.dll", "s", true}} << qint64(0)
        << "Cannot extract update file (secret.dll)!\nencrypted entry";
    // Entries whose data overlap are refused at the second entry, naming the first one it
    // overlaps.
    QTest::newRow("overlapping entries")
        << MivoTest::overlappingZip({"bomb1", "bomb2", "bomb3"}, QByteArray(1000, 'z'))
        << Entries {} << qint64(0) << "Cannot extract update file (bomb2)!\nentry overlaps bomb1";
    // The cap is 1000 bytes. a.dll brings the total to 600 and b.dll to 1200, so b.dll is the
    // entry named.
    QTest::newRow("sizes beyond the cap")
        << QByteArray()
        << Entries {{"a.dll", QByteArray(600, 'a')}, {"b.dll", QByteArray(600, 'b')}}
        << qint64(1000)
        << "Cannot extract update file (b.dll)!\nthe entries hold more than the "
            + QLocale().formattedDataSize(1000) + " allowed";
    // "crc" is a marker that hostileArchives turns into an archive whose data no longer matches
    // its CRC-32. The message shows the CRC of the changed data first and the declared CRC second.
    QTest::newRow("checksum mismatch")
        << QByteArray("crc") << Entries {} << qint64(0)
        << "Cannot read file from archive!\nfine.dll: CRC-32 " + crcText("CRC-PROBE-DATB")
            + " instead of the " + crcText("CRC-PROBE-DATA") + " the central directory declares";
    // Bytes that are no ZIP at all are refused when the archive is opened.
    QTest::newRow("not an archive")
        << QByteArray("this is an error page") << Entries {} << qint64(0)
        << "Unable to open update archive\nnot a ZIP archive";
}

void TestInstaller::hostileArchives()
{
    QFETCH(QByteArray, archive);
    QFETCH(Entries, entries);
    QFETCH(qint64, cap);
    QFETCH(QString, message);

    // fine.dll is already in place before the run, so a refusal that came too late would show as a
    // change.
    writeFiles(MivoTest::pluginRoot(), {{"fine.dll", "installed"}});
    const UpdateDescriptor d = descriptor("pkg");
    const QString file
        = MivoPackagePaths::localPackageFile(MivoTest::tempDir(), d.link(), 0, nullptr);
    const QByteArray goodManifest = manifest("<file name='fine.dll' action='add'/>");
    // The entry is written with its fourth field set. One byte of its data is then changed in the
    // file, while the central directory keeps the CRC-32 of the original data.
    if (archive == "crc") {
        writePackage(d, 0, {{"fine.dll", "CRC-PROBE-DATA", false, true}}, goodManifest);
        QByteArray bytes = MivoTest::readFile(file);
        bytes.replace("CRC-PROBE-DATA", "CRC-PROBE-DATB");
        MivoTest::writeFile(file, bytes);
    } else if (!archive.isEmpty()) {
        MivoTest::writeFile(file, archive);
    } else {
        writePackage(d, 0, entries, goodManifest);
    }
    // The whole scratch folder is captured, so a write anywhere outside the work folder would
    // show.
    const Files outside = MivoTest::snapshot(MivoTest::scratch());

    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    // A cap of 0 leaves the installer's own limit in place.
    if (cap)
        installer.setMaxExtractedSize(cap);
    QString errorText;
    QStringList list;
    QVERIFY(!runInstaller(installer, errorText, list));
    QCOMPARE(installer.errorString(), message);
    // Nothing was written anywhere but into the package's own work folder.
    Files now = MivoTest::snapshot(MivoTest::scratch());
    const QString work = QDir(MivoTest::scratch()).relativeFilePath(installer.workDirectory());
    // Drops every path under the work folder from the later snapshot. The iterator advances only
    // when nothing was erased.
    for (auto it = now.begin(); it != now.end();)
        it = it.key().startsWith(work) ? now.erase(it) : std::next(it);
    QCOMPARE(now, outside);
    // Apart from the CRC row, each refusal leaves the work folder empty.
    if (archive != "crc")
        QVERIFY(MivoTest::snapshot(installer.workDirectory()).isEmpty());
}

void TestInstaller::archives_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("installed"); // where the plug-in's file lands
    QTest::addColumn<QString>("message"); // empty when the package installs

    using Entry = MivoTest::RawZipEntry;
    // Starts each row's entry from tool() and applies the given change to that copy.
    auto entry = [](auto change) {
        Entry e = tool();
        change(e);
        return e;
    };
    // This local variable shadows the function tool, so the rows call the function as ::tool.
    const QString tool = QStringLiteral("tool.dll");
    const QString refused = QStringLiteral("Cannot extract update file (%1)!\n%2");
    const QString unreadable = QStringLiteral("Cannot read file from archive!\n%1: %2");

    // Standard forms, each as some publisher's tool writes it.
    QTest::newRow("stored") << package({::tool(0)}) << tool << QString();
    QTest::newRow("deflated") << package({::tool()}) << tool << QString();
    // Flag 8 moves the sizes and the CRC-32 into a data descriptor written after the data.
    QTest::newRow("data descriptor with signature")
        << package({entry([](Entry &e) { e.flags = 8; })}) << tool << QString();
    QTest::newRow("data descriptor without signature") << package({entry([](Entry &e) {
        e.flags = 8;
        e.descriptorSignature = false;
    })}) << tool << QString();
    QTest::newRow("ZIP64, sizes only in the extra field")
        << package({entry([](Entry &e) { e.zip64 = true; })}) << tool << QString();
    QTest::newRow("ZIP64, only the size escaped") << package({entry([](Entry &e) {
        e.zip64 = true;
        e.zip64SizeOnly = true;
    })}) << tool << QString();
    QTest::newRow("ZIP64 stored, with a data descriptor") << package({entry([](Entry &e) {
        e.zip64 = true;
        e.method = 0;
        e.flags = 8;
    })}) << tool << QString();
    // 5000 bytes of P are placed before the archive. The second field chooses whether offsets
    // count from the archive or from the file's start, as the two row names tell.
    QTest::newRow("program before the archive")
        << package({::tool()}, tool, {QByteArray(5000, 'P'), false, QByteArray()}) << tool
        << QString();
    QTest::newRow("program before the archive, offsets from the file's start")
        << package({::tool()}, tool, {QByteArray(5000, 'P'), true, QByteArray()}) << tool
        << QString();
    QTest::newRow("archive comment")
        << package({::tool()}, tool, {QByteArray(), false, "made by hand"}) << tool << QString();
    // Flag 0x800 marks the name as UTF-8.
    QTest::newRow("UTF-8 name") << package({entry([](Entry &e) {
                                               e.name = "świat/zażółć.dll";
                                               e.flags = 0x800;
                                           })},
                                           QStringLiteral("świat/zażółć.dll"))
                                << QStringLiteral("świat/zażółć.dll") << QString();

    // Names without the UTF-8 flag: UTF-8 where the host's tools write it so, or where Info-ZIP's
    // Unicode Path field says so for this very name; everything else is Latin-1.
    QTest::newRow("no flag, Unix, invalid UTF-8: Latin-1")
        << package({entry([](Entry &e) { e.name = "caf\xe9.dll"; })}, QStringLiteral("café.dll"))
        << QStringLiteral("café.dll") << QString();
    // Without the flag and with a Unix host, bytes that decode as UTF-8 give the UTF-8 name. The
    // row above uses the single byte 0xe9 for é, which is not valid UTF-8, so it falls back to
    // Latin-1.
    QTest::newRow("no flag, Unix, valid UTF-8") << package(
        {entry([](Entry &e) { e.name = "świat/zażółć.dll"; })}, QStringLiteral("świat/zażółć.dll"))
                                                << QStringLiteral("świat/zażółć.dll") << QString();
    // As the macOS Archive Utility writes it; the manifest names the file as the user sees it.
    QTest::newRow("no flag, macOS, manifest names 世界") << package({entry([](Entry &e) {
                                                                        // Host 19 with no UTF-8 flag: the name is still read
                                                                        // as UTF-8.
                                                                        e.name = "世界";
                                                                        e.host = 19;
                                                                    })},
                                                                    QStringLiteral("世界"))
                                                         << QStringLiteral("世界") << QString();
    // The decomposed name, an e followed by a combining acute accent, is installed under its
    // composed form é.
    QTest::newRow("no flag, macOS, decomposed name")
        << package({entry([](Entry &e) {
                       e.name = "cafe\xcc\x81.dll";
                       e.host = 19;
                   })},
                   QStringLiteral("caf\u00e9.dll"))
        << QStringLiteral("caf\u00e9.dll") << QString();
    // Both spellings of café come to one name, so the second entry is refused as a duplicate.
    QTest::newRow("composed and decomposed forms of one name")
        << package({entry([](Entry &e) { e.name = "caf\xc3\xa9.dll"; }),
                    entry([](Entry &e) { e.name = "cafe\xcc\x81.dll"; })})
        << tool
        << refused.arg(QStringLiteral("caf\u00e9.dll"),
                       QStringLiteral("another entry has the same name (caf\u00e9.dll)"));
    // For hosts 0 and 10 the bytes are read as Latin-1 even when they form UTF-8. c3 a9 become Ã
    // and ©, so café turns into cafÃ©.
    for (const quint8 host : {quint8(0), quint8(10)})
        QTest::addRow("no flag, host %d, UTF-8 bytes: Latin-1", host)
            << package({entry([host](Entry &e) {
                           e.name = "caf\xc3\xa9.dll";
                           e.host = host;
                       })},
                       QStringLiteral("cafÃ©.dll"))
            << QStringLiteral("cafÃ©.dll") << QString();
    // The header holds sekai.dll, but the Unicode Path field, whose CRC-32 matches that header
    // name, gives the name the file is installed under.
    QTest::newRow("Unicode Path field")
        << package({entry([](Entry &e) {
                       e.name = "sekai.dll";
                       e.host = 0;
                       e.centralExtra = unicodePathField(e.name, QStringLiteral("世界.dll"));
                   })},
                   QStringLiteral("世界.dll"))
        << QStringLiteral("世界.dll") << QString();
    // The field is still found when a ZIP64 field comes before it in the extra data.
    QTest::newRow("Unicode Path field after a ZIP64 field")
        << package({entry([](Entry &e) {
                       e.name = "sekai.dll";
                       e.zip64 = true;
                       e.centralExtra = unicodePathField(e.name, QStringLiteral("世界.dll"));
                   })},
                   QStringLiteral("世界.dll"))
        << QStringLiteral("世界.dll") << QString();
    // A field for another name, one that cannot hold a name, one of a version we do not know, or
    // one longer than the extra data: the header's name is used.
    const QList<std::pair<const char *, QByteArray>> ignoredFields {
        {"for another name", unicodePathField("tool.dll", QStringLiteral("世界.dll"), 1)},
        {"too short", unicodePathField("tool.dll", QString(), 0, 3).left(7)},
        {"of version 2",
         unicodePathField("tool.dll", QStringLiteral("世界.dll")).replace(4, 1, "\x02")},
        {"longer than the extra data",
         unicodePathField("tool.dll", QStringLiteral("世界.dll"), 0, 40)},
        {"naming a folder", unicodePathField("tool.dll", QStringLiteral("世界/"))},
    };
    // Each such field is ignored, and the file installs as tool.dll, the header's name. "too
    // short" keeps 7 bytes: the 4-byte field header, the version and two CRC bytes, declaring a
    // length of 3. "of version 2" overwrites byte 4, the version that follows the field header.
    // "longer than the extra data" declares 40 bytes where the body holds 15.
    for (const auto &[what, field] : ignoredFields)
        QTest::addRow("Unicode Path field %s: ignored", what) << package({entry([field](Entry &e) {
            e.host = 0;
            e.centralExtra = field;
        })}) << tool << QString();
    // The checks look at the name the entry is written under.
    QTest::newRow("Unicode Path field climbing out") << package({entry([](Entry &e) {
        // The name from the field, ../世界.dll, is the one checked and refused, even though the
        // header's sekai.dll would pass.
        e.name = "sekai.dll";
        e.centralExtra = unicodePathField(e.name, QStringLiteral("../世界.dll"));
    })}) << QStringLiteral("../世界.dll") << refused.arg("../世界.dll", "\"..\" in name");
    // Names are compared without case, so TOOL.dll from the field clashes with tool.dll.
    QTest::newRow("Unicode Path field naming another entry")
        << package({::tool(), entry([](Entry &e) {
                        e.name = "other.dll";
                        e.centralExtra = unicodePathField(e.name, QStringLiteral("TOOL.dll"));
                    })})
        << tool << refused.arg("TOOL.dll", "another entry has the same name (tool.dll)");
    // Skipping the BOM would write the entry one folder up, under a name no check saw.
    QTest::newRow("UTF-8 name starting with a BOM")
        << package({entry([](Entry &e) {
                       e.name = "\xef\xbb\xbf../tool.dll";
                       e.flags = 0x800;
                   })},
                   QStringLiteral("\ufeff../tool.dll"))
        << QStringLiteral("\ufeff../tool.dll")
#ifdef Q_OS_WIN
        // "\ufeff.." would be "\ufeff" there.
        << refused.arg(QStringLiteral("\ufeff../tool.dll"), "name ending in a dot or a space");
#else
        << QString();
#endif
    // Names a Windows folder does not hold as they are written: the system would write another
    // file ("tool.dll." is tool.dll), a stream of one (":") or a device. Elsewhere they are
    // ordinary names.
    const QList<std::pair<QByteArray, QString>> windowsNames {
        {"tool.dll.", "name ending in a dot or a space"},
        {"sub /tool.dll", "name ending in a dot or a space"},
        {"tool.dll:hidden", "\":\" in name"},
        {"tool?.dll", "\"?\" in name"},
        {"NUL.dll", "device name NUL in name"},
        {"lib/com1", "device name COM1 in name"},
        {"con .txt", "device name CON in name"},
    };
    // On Windows each of these names is refused with its reason. Elsewhere it installs under the
    // same name.
    for (const auto &[name, reason] : windowsNames) {
        const QString shown = QString::fromUtf8(name);
        QTest::addRow("Windows name %s", name.constData())
            << package({entry([name = name](Entry &e) { e.name = name; })}, shown) << shown
#ifdef Q_OS_WIN
            << refused.arg(shown, reason);
#else
            << QString();
        // reason is used only in the Windows branch.
        Q_UNUSED(reason)
#endif
    }

    // Entries we cannot read, or whose headers and data disagree.
    QTest::newRow("bzip2") << package({entry([](Entry &e) { e.method = 12; })}) << tool
                           << refused.arg(tool, "unsupported compression method 12 (bzip2)");
    // Only stored and deflated entries are read. Other methods are refused, with the method's name
    // where the message knows one.
    QTest::newRow("LZMA") << package({entry([](Entry &e) { e.method = 14; })}) << tool
                          << refused.arg(tool, "unsupported compression method 14 (LZMA)");
    QTest::newRow("Deflate64") << package({entry([](Entry &e) { e.method = 9; })}) << tool
                               << refused.arg(tool, "unsupported compression method 9 (Deflate64)");
    QTest::newRow("unknown method") << package({entry([](Entry &e) { e.method = 77; })}) << tool
                                    << refused.arg(tool, "unsupported compression method 77");
    // Only 700 of the 785 stored bytes are kept, so the local and declared sizes differ.
    QTest::newRow("stored entry shorter than declared") << package({entry([](Entry &e) {
        e.method = 0;
        e.keepBytes = 700;
    })}) << tool << refused.arg(tool, "stored entry whose two sizes differ");
    // Only 40 bytes of the deflated stream are kept, so inflating runs out before the entry ends.
    QTest::newRow("deflated stream cut short")
        << package({entry([](Entry &e) { e.keepBytes = 40; })}) << tool
        << unreadable.arg(tool, "the compressed data ends before the entry does");
    // Extra bytes follow the end of the deflated stream within the declared compressed size.
    QTest::newRow("declared size larger than the stream")
        << package({entry([](Entry &e) { e.trailing = "left over"; })}) << tool
        << unreadable.arg(tool, "the compressed data is shorter than the size declared for it");
    // The data inflates to 785 bytes against a declared 800.
    QTest::newRow("size declared larger than the data")
        << package({entry([](Entry &e) { e.declaredSize = 800; })}) << tool
        << unreadable.arg(tool, "785 bytes instead of the 800 the central directory declares");
    // The data reaches past the declared 700 bytes, and the reader stops as soon as it does.
    QTest::newRow("size declared smaller than the data")
        << package({entry([](Entry &e) { e.declaredSize = 700; })}) << tool
        << unreadable.arg(tool, "more data than the 700 bytes the central directory declares");
    // 9 << 30 bytes are declared, against the default limit of 8 << 30 bytes that applies because
    // this row sets no cap.
    QTest::newRow("ZIP64 size beyond the cap")
        << package({entry([](Entry &e) {
               e.zip64 = true;
               e.declaredSize = qint64(9) << 30;
           })})
        << tool
        << refused.arg(tool,
                       "the entries hold more than the "
                           + QLocale().formattedDataSize(qint64(8) << 30) + " allowed");
    // crcXor 0x100 flips bit 8 of the declared CRC-32, so the message pairs the real CRC with that
    // changed value.
    QTest::newRow("CRC mismatch behind ZIP64")
        << package({entry([](Entry &e) {
               e.zip64 = true;
               e.crcXor = 0x100;
           })})
        << tool
        << unreadable.arg(tool,
                          "CRC-32 " + crcText(toolData()) + " instead of the "
                              + QStringLiteral("%1").arg(
                                  crc32(0, reinterpret_cast<const Bytef *>(toolData().constData()),
                                        uInt(toolData().size()))
                                      ^ 0x100,
                                  8, 16, QLatin1Char('0'))
                              + " the central directory declares");
    // The local header carries a different name from the central directory's entry.
    QTest::newRow("local header names another entry")
        << package({entry([](Entry &e) { e.localName = "other.dll"; })}) << tool
        << refused.arg(tool, "local header names another entry");
    // The local header's CRC-32 differs in its lowest bit from the central directory's.
    QTest::newRow("local header with another CRC")
        << package({entry([](Entry &e) { e.localCrcXor = 1; })}) << tool
        << refused.arg(tool, "local header and central directory differ in the CRC-32");
    // Only the data descriptor's CRC-32 differs from the central directory's.
    QTest::newRow("data descriptor with another CRC") << package({entry([](Entry &e) {
        e.flags = 8;
        e.descriptorCrcXor = 1;
    })}) << tool << refused.arg(tool, "data descriptor differs from the central directory");
    // Built with rawZip directly so that two pkg.xml entries appear. The second one is refused as
    // a duplicate.
    QTest::newRow("second manifest")
        << MivoTest::rawZip({::tool(),
                             {"pkg.xml", manifest("<file name='tool.dll'/>")},
                             {"pkg.xml", manifest("<file name='tool.dll' action='add'/>")}})
        << tool << refused.arg("pkg.xml", "another entry has the same name (pkg.xml)");
    // A second entry differing only in case is refused under its own spelling, naming the first.
    QTest::newRow("names that differ in case")
        << package({::tool(), entry([](Entry &e) { e.name = "TOOL.dll"; })}) << tool
        << refused.arg("TOOL.dll", "another entry has the same name (tool.dll)");
    // A folder entry tool.dll/ comes before the file tool.dll, and the file is refused as clashing
    // with it.
    QTest::newRow("folder and file of one name")
        << package({{"tool.dll/", ""}, ::tool()}) << tool
        << refused.arg(tool, "another entry has the same name (tool.dll/)");
    // 0xff is not valid UTF-8. The message shows it as U+FFFD.
    QTest::newRow("invalid UTF-8 name")
        << package({entry([](Entry &e) {
               e.name = "bad\xff.dll";
               e.flags = 0x800;
           })})
        << tool
        << refused.arg(QStringLiteral("bad\ufffd.dll"), "name flagged as UTF-8 is not valid UTF-8");
}

// Every archive either installs its file byte for byte or is refused with its reason, and then
// the installation is as it was.
void TestInstaller::archives()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, installed);
    QFETCH(QString, message);
    // Every row starts with an older tool.dll. A refusal must leave that file as it is, and an
    // install must replace it with toolData().
    const Files before {{"tool.dll", "old tool"}};
    writeFiles(MivoTest::pluginRoot(), before);
    const UpdateDescriptor d = descriptor("pkg");
    // The archive bytes are written unchanged to the path the installer reads for index 0.
    MivoTest::writeFile(
        MivoPackagePaths::localPackageFile(MivoTest::tempDir(), d.link(), 0, nullptr), archive);

    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QString errorText;
    QStringList list;
    const bool ok = runInstaller(installer, errorText, list);
    QCOMPARE(messagesOf(installer), message.isEmpty() ? QStringList() : QStringList {message});
    QCOMPARE(ok, message.isEmpty());
    if (ok) {
        QVERIFY(carryOut(transaction));
        QVERIFY(transaction.commit());
    }
    Files after = before;
    if (ok) {
        // The installed path, which may differ from the entry's header name, receives toolData().
        after.insert(installed, toolData());
        QCOMPARE(list, QStringList {QLatin1String(" - ") + installed});
    }
    QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()), after);
    QVERIFY(errorText.isEmpty());
}

void TestInstaller::reasonInPolish()
{
    Q_INIT_RESOURCE(updater);
    QTranslator polish;
    // The translation file is read from the updater resources registered just above.
    QVERIFY(polish.load(QStringLiteral(":/languages/mivo_pl_PL.qm")));
    QCoreApplication::installTranslator(&polish);
    // The guard removes the translator however the test ends, so later tests see untranslated
    // messages.
    const auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&polish); });

    const UpdateDescriptor d = descriptor("pkg");
    MivoTest::RawZipEntry bzip2 = tool();
    bzip2.method = 12;
    MivoTest::writeFile(
        MivoPackagePaths::localPackageFile(MivoTest::tempDir(), d.link(), 0, nullptr),
        package({bzip2}));
    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QString errorText;
    QStringList list;
    QVERIFY(!runInstaller(installer, errorText, list));
    // The bzip2 refusal in the loaded translation, reason included.
    QCOMPARE(messagesOf(installer),
             QStringList {"Nie można rozpakować pliku aktualizacji (tool.dll)!\n"
                          "nieobsługiwana metoda kompresji 12 (bzip2)"});
}

void TestInstaller::readerKeepsToFreeSpace()
{
    const QString file = MivoTest::scratch() + QLatin1String("/space.zip");
    MivoTest::writeFile(
        file, MivoTest::rawZip({{"a.dll", QByteArray(600, 'a')}, {"b.dll", QByteArray(600, 'b')}}));
    MivoZipReader zip(file);
    // The first limit is 8 GiB and the second 1000 bytes. The total of 600 + 600 passes the first
    // limit and exceeds the second at b.dll, which the message reports as free disk space.
    zip.setSizeLimits(qint64(8) << 30, 1000);
    QVERIFY(!zip.open());
    QCOMPARE(zip.errorEntry(), QStringLiteral("b.dll"));
    QCOMPARE(zip.errorString(),
             "the entries need more than the " + QLocale().formattedDataSize(1000)
                 + " free on the disk");
}

void TestInstaller::manifestTargetsOutsideRoot_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::newRow("dot-dot in path") << QByteArray("<file path='..' name='x.dll' action='add'/>");
    QTest::newRow("dot-dot in name") << QByteArray("<file name='../x.dll' action='add'/>");
    // The folder pluginRoot + "-x" starts with the root's path as text. Only a check by folder,
    // rather than by string prefix, refuses it.
    QTest::newRow("sibling folder with the root's name as prefix")
        << QByteArray("<file path='../plugins-x' name='x.dll' action='add'/>");
    QTest::newRow("climbing out after a folder")
        << QByteArray("<file path='a/../../..' name='x.dll' action='remove'/>");
    // a/.. with an empty name comes back to the root itself.
    QTest::newRow("the root itself") << QByteArray("<file path='a/..' name='' action='remove'/>");
}

void TestInstaller::manifestTargetsOutsideRoot()
{
    QFETCH(QByteArray, element);
    writeFiles(MivoTest::pluginRoot(), {{"a.dll", "installed"}});
    const QString sibling = MivoTest::pluginRoot() + QLatin1String("-x");
    // x.dll exists in the sibling folder and in the parent, so a write through the manifest would
    // change a file that is already there.
    writeFiles(sibling, {{"x.dll", "sibling"}});
    writeFiles(MivoTest::pluginRoot() + QLatin1String("/.."), {{"x.dll", "parent"}});
    const Files before = MivoTest::snapshot(MivoTest::scratch() + QLatin1String("/appdata"));
    const UpdateDescriptor d = descriptor("pkg");
    writePackage(d, 0, {{"x.dll", "evil"}, {"../x.dll", "evil"}}, manifest(element));
    // The archive itself is refused for its "../" entry; build one the manifest alone can test.
    writePackage(d, 0, {{"x.dll", "evil"}}, manifest(element));

    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QString errorText;
    QStringList list;
    // install succeeds: targets outside the root are skipped without a message, a backup or any
    // change.
    QVERIFY(runInstaller(installer, errorText, list));
    QVERIFY(carryOut(transaction));
    QVERIFY(transaction.commit());
    QVERIFY(messages.boxes.isEmpty());
    QCOMPARE(MivoTest::snapshot(MivoTest::scratch() + QLatin1String("/appdata")), before);
    QVERIFY(installer.backedUpFiles().isEmpty());
}

void TestInstaller::emptyRootIsRefused()
{
    // Type skin has no installation folder in this context, so the installer's root stays empty.
    const UpdateDescriptor d = descriptor("pkg", "skin");
    writePackage(d, 0, {{"a.dll", "x"}},
                 manifest("<file name='a.dll' action='add'/>", "<package name='pkg'/>"));
    const Files before = MivoTest::snapshot(MivoTest::scratch());
    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QVERIFY(installer.rootDirectory().isEmpty());
    QString errorText;
    QStringList list;
    // The refusal comes before anything is written, as the scratch snapshot shows.
    QVERIFY(!runInstaller(installer, errorText, list));
    QCOMPARE(messagesOf(installer),
             QStringList {"Cannot install package pkg: no installation folder for type \"skin\""});
    QCOMPARE(MivoTest::snapshot(MivoTest::scratch()), before);
}

void TestInstaller::runFolderIsNoTarget()
{
    // The run folder inside the installation holds the journal and the backups; no manifest can
    // reach it, however it spells the path.
    MivoTest::writeFakeMessenger(MivoTest::root(), "");
    const UpdateDescriptor d = descriptor("core", "app");
    // Three spellings of .mivo-update: named directly, through ./ and through x/... Two of them
    // add files and one removes.
    writePackage(d, 0, {{"forged", "forged"}},
                 manifest("<file path='.mivo-update' name='journal' action='add'/>"
                          "<file path='./.mivo-update/b' name='0' action='add'/>"
                          "<file path='x/../.mivo-update' name='p1' action='remove'/>",
                          "<package project='mivo' name='core' type='app'/>"));
    const Files before = MivoTest::snapshot(MivoTest::root());
    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QString errorText;
    QStringList list;
    // install succeeds, but nothing is backed up or created, and the installation is unchanged.
    QVERIFY(runInstaller(installer, errorText, list));
    QVERIFY(installer.backedUpFiles().isEmpty());
    QVERIFY(installer.createdFiles().isEmpty());
    QVERIFY(carryOut(transaction));
    QVERIFY(transaction.commit());
    QVERIFY(messages.boxes.isEmpty());
    QCOMPARE(MivoTest::snapshot(MivoTest::root()), before);
}

void TestInstaller::appRootNeedsMessenger()
{
    // Without the messenger program, the app package has no root.
    QFile::remove(MivoTest::root() + QLatin1Char('/')
                  + MivoPlatform::executableName(QStringLiteral("mivo7")));
    const UpdateDescriptor d = descriptor("core", "app");
    {
        // The package fails with the reason; nothing asks the program to end.
        MivoTestMessages messages;
        MivoInstallTransaction transaction;
        MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                       transaction);
        QVERIFY(installer.rootDirectory().isEmpty());
        QVERIFY(messages.boxes.isEmpty());
        QString errorText;
        QStringList list;
        QVERIFY(!runInstaller(installer, errorText, list));
        QCOMPARE(messagesOf(installer), QStringList {"Cannot run update!"});
    }
    // Once the program is back, the root is the installation folder and no message appears.
    MivoTest::writeFakeMessenger(MivoTest::root(), "");
    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QCOMPARE(installer.rootDirectory(), MivoTest::root());
    QVERIFY(messages.boxes.isEmpty());
}

void TestInstaller::rollbackRestores()
{
    const Files original {{"keep/a.dll", "old a"}, {"gone/b.dll", "old b"}, {"c.dll", "old c"}};
    writeFiles(MivoTest::pluginRoot(), original);
    const UpdateDescriptor d = descriptor("pkg");
    // An entry under unwind/ must not be able to stand in for a backup.
    writePackage(d, 0,
                 {{"keep/a.dll", "new a"}, {"fresh/n.dll", "new"}, {"unwind/keep/a.dll", "forged"}},
                 manifest("<file path='keep' name='a.dll' action='add'/>"
                          "<file path='gone' name='b.dll' action='remove'/>"
                          "<file path='fresh' name='n.dll' action='add'/>"
                          "<file name='c.dll'/>"));
    MivoTestMessages messages;
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QString errorText;
    QStringList list;
    QVERIFY(runInstaller(installer, errorText, list));
    QVERIFY(carryOut(transaction));
    QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()),
             Files({{"keep/a.dll", "new a"}, {"fresh/n.dll", "new"}, {"c.dll", "old c"}}));
    // Only fresh/n.dll counts as created. keep/a.dll existed before, so it was backed up instead.
    QCOMPARE(installer.createdFiles(), QStringList {"fresh/n.dll"});
    // The folder of the removed file disappears in the meantime.
    QVERIFY(QDir(MivoTest::pluginRoot() + QLatin1String("/gone")).removeRecursively());

    QStringList notRestored;
    // rollback brings gone/b.dll back, recreating its folder, and removes fresh/ together with its
    // file.
    QVERIFY(installer.rollback(&notRestored));
    transaction.finishRollback();
    QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()), original);
    QVERIFY(!QFileInfo::exists(MivoTest::pluginRoot() + QLatin1String("/fresh")));
    QVERIFY(messages.boxes.isEmpty());
}

void TestInstaller::rollbackOfTwoPackagesEndsWithOriginal()
{
    writeFiles(MivoTest::pluginRoot(), {{"shared.dll", "original"}});
    const UpdateDescriptor first = descriptor("pkg");
    // The second update has its own link, pkg2.zip, and index 1, so the two packages do not share
    // a file.
    const UpdateDescriptor second = descriptor("pkg", "plugin", "http://host.invalid/pkg2.zip");
    writePackage(first, 0, {{"shared.dll", "first"}},
                 manifest("<file name='shared.dll' action='add'/>"));
    writePackage(second, 1, {{"shared.dll", "second"}},
                 manifest("<file name='shared.dll' action='add'/>"));
    MivoInstallTransaction transaction;
    // Both installers plan into one transaction, and carryOut applies the two plans together.
    MivoPackageInstaller one(MivoUpdate::make(first, 0, MivoTest::tempDir()), context(),
                             transaction);
    MivoPackageInstaller two(MivoUpdate::make(second, 1, MivoTest::tempDir()), context(),
                             transaction);
    QString errorText;
    QStringList list;
    QVERIFY(runInstaller(one, errorText, list));
    QVERIFY(runInstaller(two, errorText, list));
    QVERIFY(carryOut(transaction));
    QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/shared.dll")),
             QByteArray("second"));
    QStringList notRestored;
    // Rolled back in reverse order. two restores first, then one restores original. In the other
    // order, two's backup holding first would be written last.
    QVERIFY(two.rollback(&notRestored));
    QVERIFY(one.rollback(&notRestored));
    QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/shared.dll")),
             QByteArray("original"));
}

void TestInstaller::failedRestoreGoesOn()
{
    writeFiles(MivoTest::pluginRoot(), {{"a.dll", "old a"}, {"b.dll", "old b"}});
    const UpdateDescriptor d = descriptor("pkg");
    writePackage(
        d, 0, {},
        manifest("<file name='a.dll' action='remove'/><file name='b.dll' action='remove'/>"));
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QString errorText;
    QStringList list;
    QVERIFY(runInstaller(installer, errorText, list));
    QVERIFY(carryOut(transaction));
    // Something else took a.dll's place: a folder that cannot be replaced by a file.
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/a.dll/inside"), "blocking");
    QStringList notRestored;
    // rollback reports failure but carries on. notRestored holds a.dll once, followed by " (" and
    // the reason, while b.dll is restored.
    QVERIFY(!installer.rollback(&notRestored));
    QCOMPARE(notRestored.size(), 1);
    QVERIFY2(notRestored.at(0).startsWith(MivoTest::pluginRoot() + QLatin1String("/a.dll (")),
             qPrintable(notRestored.at(0)));
    QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/b.dll")),
             QByteArray("old b"));
}

void TestInstaller::fileInUseIsReplaced_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("library loaded by this process") << false;
    QTest::newRow("program running in another process") << true;
}

void TestInstaller::fileInUseIsReplaced()
{
    // The messenger holds its program and libraries while the updater replaces them: Windows
    // refuses to overwrite or remove such a file, and the transaction renames it to its backup
    // instead. (Linux refuses to overwrite a running program too, depending on its version.)
    QFETCH(bool, running);
    QVERIFY(QDir().mkpath(MivoTest::pluginRoot()));
    // The file held is either the messenger program, run in another process, or held.dll, loaded
    // into this one.
    const QString name = running ? MivoPlatform::executableName(QStringLiteral("mivo7"))
                                 : QStringLiteral("held.dll");
    const QString path = MivoTest::pluginRoot() + QLatin1Char('/') + name;
    void *library = nullptr;
    QProcess program;
    if (running) {
        // It writes on until its output, which nobody reads, is full, and waits there.
        MivoTest::writeEndlessMessenger(MivoTest::pluginRoot(), "held\n");
        program.start(path, QStringList());
        // Waits up to 30 seconds for the first output, which shows the program is running and
        // holds its file.
        QVERIFY2(program.waitForReadyRead(30000), qPrintable(program.errorString()));
    } else if (const QString reason = MivoTestPlatform::loadLibraryCopy(path, &library);
               !reason.isEmpty()) {
        QSKIP(qPrintable(reason));
    }
    // The guard unloads the library and ends the program however the test ends, even when a check
    // returns early.
    const auto release = qScopeGuard([&] {
        if (library)
            MivoTestPlatform::unloadLibrary(library);
        program.kill();
        program.waitForFinished(30000);
    });
    const QByteArray original = MivoTest::readFile(path);
#ifdef Q_OS_WIN
    {
        QFile overwrite(path);
        // On Windows, opening the file for writing must fail here. This proves the file is held
        // before the update runs.
        QVERIFY2(!overwrite.open(QIODevice::WriteOnly), "a file in use could be overwritten");
    }
#endif
    const UpdateDescriptor d = descriptor("pkg");
    writePackage(d, 0, {{name.toUtf8(), "new file"}},
                 manifest("<file name='" + name.toUtf8() + "' action='add'/>"));
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(MivoUpdate::make(d, 0, MivoTest::tempDir()), context(),
                                   transaction);
    QString errorText;
    QStringList list;
    QVERIFY(runInstaller(installer, errorText, list));
    QVERIFY(carryOut(transaction));
    QCOMPARE(MivoTest::readFile(path), QByteArray("new file"));
    // The program keeps running after its file was replaced.
    if (running)
        QCOMPARE(program.state(), QProcess::Running);

    QStringList notRestored;
    QVERIFY(installer.rollback(&notRestored));
    transaction.finishRollback();
    // rollback brings the original bytes back while the file is still held.
    QCOMPARE(MivoTest::readFile(path), original);
}

void TestInstaller::clearDirectoryTree()
{
    const QString dir = MivoTest::scratch() + QLatin1String("/clear");
    // Plain and hidden files, one of them in a nested folder.
    writeFiles(dir, {{"a", "1"}, {".hidden", "2"}, {"sub/deeper/.h", "3"}, {"sub/b", "4"}});
    const QString outside = MivoTest::scratch() + QLatin1String("/outside");
    writeFiles(outside, {{"precious", "keep"}});
    // One link points at a folder outside and another at a file outside.
    QVERIFY(QFile::link(outside, dir + QLatin1String("/link-to-folder")));
    QVERIFY(QFile::link(outside + QLatin1String("/precious"),
                        dir + QLatin1String("/sub/link-to-file")));
    MivoPackageInstaller::clearDirectoryTree(dir);
    // No files remain, hidden ones included, but folders stay: sub/deeper is still a folder.
    QVERIFY(MivoTest::snapshot(dir).isEmpty());
    QVERIFY(QFileInfo(dir + QLatin1String("/sub/deeper")).isDir());
    // The links are removed without being followed, so precious outside keeps its content.
    QCOMPARE(MivoTest::readFile(outside + QLatin1String("/precious")), QByteArray("keep"));
    QVERIFY(!QFileInfo(dir + QLatin1String("/link-to-folder")).isSymLink());
}

MIVO_TEST_MAIN(TestInstaller)
#include "tst_installer.moc"
