/*
 * Tests the publisher's side of updates. That covers MivoPackageBuilder and the mivo-package tool
 * (keygen, build, sign, verify, release), the catalogue and MivoUpdateServer answering queries
 * inside the test, and the mivo-update-server program as an operator starts it. It also covers
 * whole runs from release trees to an updated installation, through the real updater or
 * MivoUpdaterEngine. Trees are maps of relative path to content and mode: writeTree makes a folder
 * hold exactly one, readTree reads one back, and stored() turns expected modes into what the
 * platform keeps, so the two compare. makeSignedReleases builds and signs the CoreReleases
 * packages, damaged deltas included, once per run into signedReleases; every test that uses them
 * calls it first and stops if it failed. Servers listen on a port the system picks, and ask()
 * keeps the event loop turning while it waits, which an in-process server needs in order to
 * answer.
 */
#include "MivoPackageBuilder.h"
#include "MivoPlatform.h"
#include "MivoTestHttpServer.h"
#include "MivoTestMessages.h"
#include "MivoTestSupport.h"
#include "MivoTestUpdateServer.h"
#include "MivoUpdateQuery.h"
#include "MivoUpdateServer.h"
#include "MivoUpdaterEngine.h"

#include <QCryptographicHash>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <tuple>

#include <csignal>
#include <functional>
#include <memory>
#include <sodium.h>
#include <unzip.h>

using Tree = QMap<QString, QPair<QByteArray, int>>; // relative path -> content, mode

// The publisher's side: packages built from two trees, the keys, the answer service, and a
// whole release from trees to an updated installation.
class TestPublisher : public QObject
{
    Q_OBJECT
private slots:
    void buildWritesWhatChanged();
    void buildIsReproducible();
    void buildRefuses_data();
    void buildRefuses();
    void keygenNeverOverwrites();
    void signedPackageVerifies();
    void usageErrors_data();
    void usageErrors();
    void answerOffersNewerVersionsOnly_data();
    void answerOffersNewerVersionsOnly();
    void answerOffersDeltaAndFullPackage_data();
    void answerOffersDeltaAndFullPackage();
    void serverDropsEndlessAndSilentClients();
    void serverReloadsOnHangUpKeepingConnections();
    void releaseFromTreesToInstallation();
    void releasesFitWhatIsInstalled_data();
    void releasesFitWhatIsInstalled();
    void fullPackageRemovesWhatEarlierReleasesHad();
    void skippedReleaseThroughTheService_data();
    void skippedReleaseThroughTheService();
    void releaseCommandToTheService();
    void buildTakesRelativeFolders_data();
    void buildTakesRelativeFolders();
    void signRefusesControlCharacters_data();
    void signRefusesControlCharacters();
    void verifyRefusesControlCharacters();
    void signRefusesKeyOthersCanRead_data();
    void signRefusesKeyOthersCanRead();
    void signRefusesKeyEveryoneMayOpen();
    void catalogueSkipsWhatIsNoRegularFile();
    void serverReadsQueriesAsTheUpdater_data();
    void serverReadsQueriesAsTheUpdater();
    void serverAnswersEachComponentOnce();
    void serverBoundsClientsThatDoNotRead_data();
    void serverBoundsClientsThatDoNotRead();
    void serverLivesWithFewDescriptors_data();
    void serverLivesWithFewDescriptors();
    void serverAcceptsAgainAfterDescriptorsRanOut();

private:
    static QString folder(const QString &name);
    // Fills signedReleases once per run. Tests that use those packages call it first and return if
    // it marked the test failed, because a failed QVERIFY inside it returns only from it.
    static void makeSignedReleases();
    // Signs one package and keeps its bytes and printed element in signedReleases under name.
    static void signRelease(const QString &name, const QString &package, const QByteArray &version,
                            const QByteArray &base);
};

// Under AddressSanitizer the service's memory is mostly the sanitizer's (shadow memory, the
// quarantine of freed blocks) and its runtime holds descriptors of its own: such figures say
// nothing about the service. The normal build checks them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

namespace {

// Makes root hold exactly tree. The folder is removed first, so files of an earlier tree never
// remain; then every file is written and given its mode. A failed mode change marks the test
// failed and returns from this helper at once, leaving the later files unwritten, while the caller
// goes on.
void writeTree(const QString &root, const Tree &tree)
{
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        MivoTest::writeFile(root + QLatin1Char('/') + it.key(), it->first);
        QString error;
        QVERIFY2(
            MivoPlatform::setFileMode(root + QLatin1Char('/') + it.key(), uint(it->second), &error),
            qPrintable(error));
    }
}

// Every regular file below root with its content and mode.
Tree readTree(const QString &root)
{
    Tree tree;
    const QMap<QString, QByteArray> files = MivoTest::snapshot(root);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // The mode is read back through MivoPlatform, so comparisons use what the file system
        // actually kept.
        tree.insert(it.key(),
                    {it.value(), int(MivoPlatform::fileMode(root + QLatin1Char('/') + it.key()))});
    }
    return tree;
}

// A tree as readTree() finds it once written: on Windows the file system keeps only "read-only".
Tree stored(const Tree &tree)
{
    // Each mode is passed through storedMode, so an expected tree compares equal to what readTree
    // finds on the same platform; contents are kept as given.
    Tree result;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        result.insert(
            it.key(),
            {it.value().first, int(MivoTestPlatform::storedMode(uint(it.value().second)))});
    return result;
}

// Takes out of an installation's tree what the test put there beside the release: the stand-in
// messenger with its files, and the updater with the files it runs with.
void forgetOwnFiles(Tree *tree)
{
    for (const QString &own : {MivoPlatform::executableName(QStringLiteral("mivo7")),
                               QStringLiteral("query.out"), QStringLiteral("started.log")})
        tree->remove(own);
    // Every file the platform lists as one the updater runs with is dropped too, leaving only
    // release files to compare.
    for (const QString &file : MivoPlatform::runtimeFiles())
        tree->remove(file);
}

// One archive entry as read back: mode from the Unix bits of its external attributes, and utf8Flag
// from general-purpose flag bit 11, which marks the name as UTF-8.
struct ZipItem
{
    QByteArray name;
    QByteArray data;
    int mode = 0;
    bool utf8Flag = false;
};

// Lists every entry in archive order with its data. An archive that cannot be opened gives an
// empty list, which the callers check for.
QList<ZipItem> readZip(const QString &path)
{
    QList<ZipItem> items;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return items;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[512];
        // Only the name is fetched, into a 512-byte buffer; the extra field and the comment are
        // not read.
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // Archives made on Unix keep st_mode in the upper 16 bits of the external attributes. For
        // example 0100755 stored there comes back as 0755 after the mask, which also keeps setuid,
        // setgid and sticky bits.
        ZipItem item {name, {}, int((info.external_fa >> 16) & 07777), (info.flag & 0x800) != 0};
        unzOpenCurrentFile(zip);
        char buffer[4096];
        int n;
        // Reads in 4096-byte pieces until unzReadCurrentFile returns zero at the end of the entry,
        // or a negative value on error.
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            item.data.append(buffer, n);
        unzCloseCurrentFile(zip);
        items.append(item);
    }
    unzClose(zip);
    return items;
}

// "action path/name" for each "file" element of a manifest.
QStringList manifestLines(const QByteArray &manifest)
{
    // Each file element becomes one line. For example action="add" path="docs" name="x.txt" gives
    // "add docs/x.txt", while an empty path gives "add x.txt"; lines follow the manifest's order.
    QStringList lines;
    QXmlStreamReader xml(manifest);
    // readNextStartElement stops on every start element. When it returns false at an end element,
    // the readNext below steps past it, until the document ends, so nested file elements are all
    // visited.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == QLatin1String("file")) {
            const QString path = xml.attributes().value(QLatin1String("path")).toString();
            lines << xml.attributes().value(QLatin1String("action")).toString() + QLatin1Char(' ')
                    + (path.isEmpty() ? QString() : path + QLatin1Char('/'))
                    + xml.attributes().value(QLatin1String("name")).toString();
        }
        if (!xml.isStartElement())
            xml.readNext();
    }
    return lines;
}

QString binary(const char *name)
{
    // The tools are expected in the tools folder beside the test executable's own folder.
    return QCoreApplication::applicationDirPath() + QLatin1String("/../tools/")
        + QLatin1String(name);
}

// Sends a query and reads the answer until the service closes the connection. The service may
// run in this process, so the wait keeps the event loop turning.
QByteArray ask(quint16 port, const QByteArray &query)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A text no answer can equal, so a failed connection shows up in the comparison.
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(query);
    QByteArray answer;
    const QDeadlineTimer deadline(10000);
    // Polls every 5 ms for up to 10 s; qWait runs the event loop so that a server in this process
    // can accept, read and answer.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QTest::qWait(5);
        answer += socket.readAll();
    }
    // The last readAll takes the bytes that arrived together with the close.
    return answer + socket.readAll();
}

// Between OldApp and NewApp, mivo7 and core.dll change, same.dll and private.cfg stay,
// legacy/old.dll goes, and tools/helper and a file with a non-ASCII name come: 2 added, 2 changed,
// 1 removed.
const Tree OldApp = {{"mivo7", {"messenger 7.0", 0755}},
                     {"core.dll", {"core 7.0", 0644}},
                     {"same.dll", {"unchanged", 0644}},
                     {"private.cfg", {"old settings", 0600}},
                     {"legacy/old.dll", {"from 6.x", 0644}}};
const Tree NewApp = {{"mivo7", {"messenger 7.1", 0755}},
                     {"core.dll", {"core 7.1", 0644}},
                     {"same.dll", {"unchanged", 0644}},
                     {"private.cfg", {"old settings", 0600}},
                     {"tools/helper", {"#!/bin/sh\necho help\n", 0755}},
                     {"docs/zażółć.txt", {"utf-8 name", 0644}}};

} // namespace

// Every publisher test works below scratch()/publisher, so folder names such as "new" and
// "catalogue" are shared between tests and rewritten by each.
QString TestPublisher::folder(const QString &name)
{
    return MivoTest::scratch() + QLatin1String("/publisher/") + name;
}

void TestPublisher::buildWritesWhatChanged()
{
    writeTree(folder("old"), OldApp);
    writeTree(folder("new"), NewApp);
    MivoPackageBuilder builder("mivo", "core", "app");
    const QString package = folder("core-7.1.zip");
    QVERIFY2(builder.build(folder("old"), folder("new"), package),
             qPrintable(builder.errorString()));

    const QList<ZipItem> items = readZip(package);
    QVERIFY(!items.isEmpty());
    // The manifest comes first and takes the package's name with .xml: core-7.1.zip gives
    // core-7.1.xml.
    QCOMPARE(items.constFirst().name, QByteArray("core-7.1.xml"));
    // Removals come first, then files in path order. Changed files are written whole as "add"
    // here; the unchanged same.dll and private.cfg are not listed.
    QCOMPARE(manifestLines(items.constFirst().data),
             QStringList({"remove legacy/old.dll", "add core.dll", "add docs/zażółć.txt",
                          "add mivo7", "add tools/helper"}));
    QStringList names;
    // Every entry after the manifest must hold NewApp's bytes and, where the platform has mode
    // bits, its mode.
    for (const ZipItem &item : items.mid(1)) {
        names << QString::fromUtf8(item.name);
        const auto expected = NewApp.value(QString::fromUtf8(item.name));
        QCOMPARE(item.data, expected.first);
        if (MivoTestPlatform::hasModeBits())
            QCOMPARE(item.mode, expected.second);
        // Only the entry whose name is not plain ASCII carries the UTF-8 flag.
        QCOMPARE(item.utf8Flag, item.name == "docs/zażółć.txt");
    }
    QCOMPARE(names, QStringList({"core.dll", "docs/zażółć.txt", "mivo7", "tools/helper"}));
    // added counts tools/helper and the docs file, changed counts mivo7 and core.dll, and removed
    // counts legacy/old.dll.
    const MivoPackageBuilder::Summary s = builder.summary();
    QCOMPARE(s.added, 2);
    QCOMPARE(s.changed, 2);
    QCOMPARE(s.removed, 1);
}

void TestPublisher::buildIsReproducible()
{
    writeTree(folder("old"), OldApp);
    writeTree(folder("new"), NewApp);
    MivoPackageBuilder builder("mivo", "core", "app");
    QVERIFY(builder.build(folder("old"), folder("new"), folder("first/core.zip")));
    // The same trees written again, with other times.
    writeTree(folder("new"), NewApp);
    QVERIFY(builder.build(folder("old"), folder("new"), folder("second/core.zip")));
    // Byte-equal output shows that the files' modification times leave no trace in the package.
    QCOMPARE(MivoTest::readFile(folder("second/core.zip")),
             MivoTest::readFile(folder("first/core.zip")));
    // Built again over itself: replaced whole, nothing left beside it.
    MivoTest::writeFile(folder("second/core.zip"), "an older package");
    // The output path already holds another file, which the build must replace whole.
    QVERIFY(builder.build(folder("old"), folder("new"), folder("second/core.zip")));
    // The folder holds only core.zip, with the first build's bytes, so nothing of the build is
    // left beside it.
    QCOMPARE(MivoTest::snapshot(folder("second")),
             (QMap<QString, QByteArray> {
                 {QStringLiteral("core.zip"), MivoTest::readFile(folder("first/core.zip"))}}));
}

void TestPublisher::buildRefuses_data()
{
    QTest::addColumn<QString>("file"); // a file of the new tree
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");

    // The row's relative path is "folder/" plus 250 letters plus ".dll": 7 + 250 + 4 = 261 bytes,
    // over the 255 the row names.
    const QString longName = QString(250, QLatin1Char('n'));
    QTest::newRow("name over 255 bytes") << "folder/" + longName + ".dll"
                                         << "core.zip"
                                         << "longer than 255 bytes";
    QTest::newRow("backslash") << "a\\b.dll"
                               << "core.zip"
                               << "backslash";
    // A tab inside the file name.
    QTest::newRow("control character") << "a\tb.dll"
                                       << "core.zip"
                                       << "control character";
    // The file name is the builder's project, name and type joined by underscores with .cfg; the
    // builder refuses it with the words "never installs".
    QTest::newRow("marker name") << "mivo_core_app.cfg"
                                 << "core.zip"
                                 << "never installs";
    // A package named core.zip carries a manifest named core.xml, so a file of that name would
    // clash with it.
    QTest::newRow("manifest's name") << "core.xml"
                                     << "core.zip"
                                     << "manifest";
    // Together with the ok.dll every row writes, this gives two names that differ only in case.
    QTest::newRow("names differing in case") << "OK.dll"
                                             << "core.zip"
                                             << "differ only in case";
    // For this row, link is made as a symbolic link to ok.dll rather than written as a file.
    QTest::newRow("symbolic link") << "link"
                                   << "core.zip"
                                   << "symbolic links";
    // Any output name not ending in .zip is refused.
    QTest::newRow("not a .zip") << "ok.dll"
                                << "core.tar"
                                << "must end with .zip";
}

void TestPublisher::buildRefuses()
{
    QFETCH(QString, file);
    QFETCH(QString, output);
    QFETCH(QString, reason);
#ifdef Q_OS_WIN
    // Names a Windows folder cannot hold: packages built on Windows never have them.
    if (reason == QLatin1String("backslash") || reason == QLatin1String("control character")
        || reason == QLatin1String("differ only in case"))
        QSKIP("a Windows folder cannot hold such a name (backslash, control character, two names "
              "differing in case)");
    if (file == QLatin1String("link"))
        QSKIP("a symbolic link takes a privilege on Windows that a user does not have");
#endif
    // Every row starts from a new tree holding ok.dll, and then adds its own file.
    writeTree(folder("new"), {{"ok.dll", {"fine", 0644}}});
    if (file == QLatin1String("link"))
        QVERIFY(QFile::link(folder("new/ok.dll"), folder("new/link")));
    else
        MivoTest::writeFile(folder("new/") + file, "x");
    // The package an earlier build left stays as it was.
    QDir(folder("out")).removeRecursively();
    // The output folder holds only an earlier package, which a refused build must leave as it was.
    MivoTest::writeFile(folder("out/") + output, "earlier package");
    MivoPackageBuilder builder("mivo", "core", "app");
    // An empty old folder, so the new tree is built alone; the build must fail with the row's
    // reason.
    QVERIFY(!builder.build(QString(), folder("new"), folder("out/") + output));
    QVERIFY2(builder.errorString().contains(reason), qPrintable(builder.errorString()));
    // Compared as a whole, so a partial package or a temporary file beside it would also fail the
    // row.
    QCOMPARE(MivoTest::snapshot(folder("out")),
             (QMap<QString, QByteArray> {{output, "earlier package"}}));
}

void TestPublisher::keygenNeverOverwrites()
{
    const QString key = folder("keys/secret.key");
    QDir().mkpath(folder("keys"));
    // keygen refuses to overwrite, so any key left by an earlier run is removed first.
    QFile::remove(key);
    QProcess keygen;
    keygen.start(binary("mivo-package"), {QStringLiteral("keygen"), key});
    QVERIFY(keygen.waitForFinished(10000));
    QCOMPARE(keygen.exitCode(), 0);
    const QByteArray printed = keygen.readAllStandardOutput();
    // The public key is printed as a define line, in base64 after the '='.
    QVERIFY2(printed.startsWith("-DMIVO_UPDATE_PUBLIC_KEYS="), printed.constData());
    // 32 bytes, the length of a libsodium signing public key.
    QCOMPARE(QByteArray::fromBase64(printed.mid(printed.indexOf('=') + 1).trimmed()).size(), 32);
    const QByteArray secret = MivoTest::readFile(key);
    // The file holds the 64-byte secret key in base64, the size crypto_sign_SECRETKEYBYTES gives.
    QCOMPARE(QByteArray::fromBase64(secret.trimmed()).size(), 64);
    // Owner read and write only; ReadUser and WriteUser repeat those bits, because the current
    // user owns the file.
    if (MivoTestPlatform::hasModeBits())
        QCOMPARE(QFile::permissions(key),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    {
        // However the platform keeps it: nobody else may open the key.
        QFile file(key);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // An empty string means no other user may open the key. It is checked through the open
        // handle, so access lists count as well as mode bits.
        QCOMPARE(MivoPlatform::openToOthers(file.handle()), QString());
    }

    keygen.start(binary("mivo-package"), {QStringLiteral("keygen"), key});
    QVERIFY(keygen.waitForFinished(10000));
    // The second run, on the existing key, exits 1 and leaves the key's bytes unchanged.
    QCOMPARE(keygen.exitCode(), 1);
    QVERIFY(keygen.readAllStandardError().contains("never overwritten"));
    QCOMPARE(MivoTest::readFile(key), secret);
}

// Runs mivo-package with arguments; returns its exit code, with what it printed in *out.
static int tool(const QStringList &arguments, QByteArray *out = nullptr, QByteArray *err = nullptr)
{
    // Waits up to 20 s and returns -1 if the tool has not finished by then. In these tests 0 means
    // success, 1 a refusal of what was given and 2 a usage error.
    QProcess process;
    process.start(binary("mivo-package"), arguments);
    if (!process.waitForFinished(20000))
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitCode();
}

// A new key pair: the secret key's file, and the public key in base64.
static QString makeKey(const QString &path, QByteArray *publicKey)
{
    // Returns an empty path, leaving *publicKey untouched, when keygen fails; otherwise *publicKey
    // gets the text after the first '=' of the printed define line.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Removed first, since keygen never overwrites a key.
    QFile::remove(path);
    QByteArray printed;
    if (tool({"keygen", path}, &printed) != 0)
        return QString();
    *publicKey = printed.mid(printed.indexOf('=') + 1).trimmed();
    return path;
}

void TestPublisher::signedPackageVerifies()
{
    writeTree(folder("new"), NewApp);
    const QString package = folder("signing/core-7.1.zip");
    // Without --old the tool builds a full package.
    QCOMPARE(tool({"build", "--project", "mivo", "--name", "core", "--type", "app", "--version",
                   "7.1", "--new", folder("new"), "-o", package}),
             0);
    QByteArray publicKey, otherKey;
    const QString key = makeKey(folder("signing/publisher.key"), &publicKey);
    // A second key pair, used only for the wrong-publisher case below.
    makeKey(folder("signing/other.key"), &otherKey);
    QByteArray element, err;
    // A fixed timestamp; the '&' in the description checks that the printed element escapes it.
    QCOMPARE(tool({"sign", package, "--key", key, "--project", "mivo", "--name", "core", "--type",
                   "app", "--version", "7.1", "--timestamp", "1765500000", "--link",
                   "https://packages.example/core-7.1.zip", "--description", "Core & more"},
                  &element, &err),
             0);
    // The printed element carries the package's size in bytes, read here from the file.
    QVERIFY(element.contains("<size>" + QByteArray::number(QFileInfo(package).size()) + "</size>"));
    QVERIFY(element.contains("<description>Core &amp; more</description>"));
    MivoTest::writeFile(folder("signing/core.xml"), element);

    // Index 5 holds the public key (verify, package, --request, path, --public-key, key), which
    // the wrong-publisher case below swaps.
    QStringList verify = {"verify",       package,
                          "--request",    folder("signing/core.xml"),
                          "--public-key", QString::fromLatin1(publicKey)};
    QByteArray verified;
    QCOMPARE(tool(verify, &verified, &err), 0);
    QVERIFY2(verified.trimmed().endsWith("version 7.1, full package"), verified.constData());
    // An older installed version is fine, the same one is a downgrade.
    QCOMPARE(tool(verify + QStringList {"--installed", "7.0.9"}), 0);
    // An installed 7.1 equals the package's version, so the package is refused as a downgrade with
    // exit 1.
    QCOMPARE(tool(verify + QStringList {"--installed", "7.1"}, nullptr, &err), 1);
    QVERIFY2(err.contains("older than the installed version"), err.constData());
    // Another publisher's key.
    verify[5] = QString::fromLatin1(otherKey);
    QCOMPARE(tool(verify, nullptr, &err), 1);
    QVERIFY2(err.contains("not signed by the publisher"), err.constData());
    verify[5] = QString::fromLatin1(publicKey);
    // One byte of the package changed.
    QByteArray bytes = MivoTest::readFile(package);
    // Flips the lowest bit of the middle byte: the size stays, the digest changes.
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 1);
    MivoTest::writeFile(package, bytes);
    QCOMPARE(tool(verify, nullptr, &err), 1);
    QVERIFY2(err.contains("does not match its signature"), err.constData());
    // A link whose file name is not the package's: the updater would not find the manifest.
    QCOMPARE(tool({"sign", package, "--key", key, "--project", "mivo", "--name", "core", "--type",
                   "app", "--version", "7.1", "--timestamp", "1", "--link",
                   "https://packages.example/other.zip"},
                  nullptr, &err),
             2);
    // The link ends in other.zip while the package file is core-7.1.zip: a usage error, exit 2,
    // with this message.
    QVERIFY2(err.contains("is not the package's"), err.constData());
    // Signed as something else than it was built as: a full package with a base, or another
    // version than its manifest records.
    const QStringList signing
        = {"sign",        package, "--key",  key,
           "--project",   "mivo",  "--name", "core",
           "--type",      "app",   "--link", "https://packages.example/core-7.1.zip",
           "--timestamp", "1"};
    // --base on a full package is refused with exit 2 and this exact message.
    QCOMPARE(tool(signing + QStringList {"--version", "7.1", "--base", "7.0"}, nullptr, &err), 2);
    QCOMPARE(err.trimmed(),
             QByteArray("mivo-package: the package is a full package; sign it without --base"));
    // --version 7.2 while the manifest records 7.1.
    QCOMPARE(tool(signing + QStringList {"--version", "7.2"}, nullptr, &err), 2);
    QCOMPARE(err.trimmed(), QByteArray("mivo-package: the package installs version 7.1, not 7.2"));
}

void TestPublisher::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Shared fragments; each row changes one thing, so that only the message it names can come
    // out.
    const QStringList component = {"--project", "mivo", "--name", "core", "--type", "app"};
    const QStringList signing
        = {"--version", "7.1", "--timestamp", "1", "--link", "https://packages.example/core.zip",
           "--key",     "k"};
    QTest::newRow("build without output")
        << QStringList {"build"} + component + QStringList {"--version", "7.1", "--new", "n"}
        << "build needs --output";
    QTest::newRow("build without name")
        << QStringList {"build", "--project", "mivo", "--type", "app", "--new", "n", "-o", "p.zip"}
        << "build needs --name";
    QTest::newRow("build of another type")
        << QStringList {"build", "--project", "mivo", "--name", "core",      "--type", "skin",
                        "--new", "n",         "-o",   "p.zip",  "--version", "7.1"}
        << "--type must be app or plugin";
    // A complete build command for version 7.2, to which the --old and --base rows add.
    const QStringList building = QStringList {"build"} + component
        + QStringList {"--version", "7.2", "--new", "n", "-o", "p.zip"};
    QTest::newRow("build without version")
        << QStringList {"build"} + component + QStringList {"--new", "n", "-o", "p.zip"}
        << "build needs --version";
    // --old without --base.
    QTest::newRow("build on a tree without its version")
        << building + QStringList {"--old", "o"}
        << "--old needs --base, the version of that tree, numbers joined by dots";
    QTest::newRow("build on a tree whose version is no number")
        << building + QStringList {"--old", "o", "--base", "7.1-rc"}
        << "--old needs --base, the version of that tree, numbers joined by dots";
    // --old together with --full or --previous mixes a delta with a full package.
    QTest::newRow("build on a tree, full")
        << building + QStringList {"--old", "o", "--base", "7.1", "--full"}
        << "--old builds on one release; --full and --previous make a full package";
    QTest::newRow("build on a tree, with previous ones")
        << building + QStringList {"--old", "o", "--base", "7.1", "--previous", "p"}
        << "--old builds on one release; --full and --previous make a full package";
    QTest::newRow("base without a tree") << building + QStringList {"--full", "--base", "7.1"}
                                         << "--base names the version of the --old tree";
    QTest::newRow("previous without full")
        << building + QStringList {"--previous", "p"} << "--previous needs --full";
    // A complete release command whose last two arguments are "--output" and "out".
    const QStringList releasing = QStringList {"release"} + component
        + QStringList {"--key",       "k", "--version",     "7.3",
                       "--new",       "n", "--link-prefix", "https://packages.example/",
                       "--timestamp", "1", "--output",      "out"};
    QTest::newRow("release without key") << QStringList {"release"} + component
            + QStringList {"--version",     "7.3",
                           "--new",         "n",
                           "--link-prefix", "https://packages.example/",
                           "--timestamp",   "1",
                           "--output",      "out"}
                                         << "release needs --key";
    // mid(0, size - 2) drops exactly those last two arguments.
    QTest::newRow("release without output")
        << releasing.mid(0, releasing.size() - 2) << "release needs --output";
    QTest::newRow("release of a previous version without its tree")
        << releasing + QStringList {"--previous", "7.2"}
        << "--previous takes V=DIR, V an earlier version than --version: 7.2";
    QTest::newRow("release with a previous version that is not earlier")
        << releasing + QStringList {"--previous", "7.3.0=o"}
        << "--previous takes V=DIR, V an earlier version than --version: 7.3.0=o";
    QTest::newRow("release with a previous version that is no number")
        << releasing + QStringList {"--previous", "7.2rc=o"}
        << "--previous takes V=DIR, V an earlier version than --version: 7.2rc=o";
    QTest::newRow("release naming a previous version twice")
        << releasing + QStringList {"--previous", "7.2=a", "--previous", "7.2.0=b"}
        << "--previous names version 7.2.0 twice";
    // replaceInStrings works on every argument, but only the version holds "7.3", so the version
    // becomes 7.3b.
    QTest::newRow("release of a version that is no number")
        << QStringList(releasing).replaceInStrings(QStringLiteral("7.3"), QStringLiteral("7.3b"))
        << "--version must be numbers joined by dots";
    // Puts "mivo/" after the host; the message shows the link the tool forms for the full package,
    // core-7.3-full.zip.
    QTest::newRow("release with links in a folder")
        << QStringList(releasing).replaceInStrings(QStringLiteral("example/"),
                                                   QStringLiteral("example/mivo/"))
        << "--link-prefix: Cannot download https://packages.example/mivo/core-7.3-full.zip: its "
           "file name has a folder part";
    // Of all the arguments only the timestamp's value contains a "1", so only it becomes "soon".
    QTest::newRow("release with a timestamp that is no number")
        << QStringList(releasing).replaceInStrings(QStringLiteral("1"), QStringLiteral("soon"))
        << "--timestamp must be a decimal number";
    // signing.mid(0, 6) keeps version, timestamp and link but drops "--key" and its value.
    QTest::newRow("sign without key")
        << QStringList {"sign", "core.zip"} + component + signing.mid(0, 6) << "sign needs --key";
    QTest::newRow("sign of another type") << QStringList {"sign",   "core.zip", "--project", "mivo",
                                                          "--name", "core",     "--type",    "skin"}
            + signing << "--type must be app or plugin";
}

void TestPublisher::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QByteArray err;
    // Usage errors exit 2 and print one line: the tool's name followed by the row's message.
    QCOMPARE(tool(arguments, nullptr, &err), 2);
    QCOMPARE(QString::fromUtf8(err).trimmed(), QStringLiteral("mivo-package: ") + message);
}

// A catalogue entry in its smallest form: project mivo, the given name, type and version, and a
// link, x.zip unless one is given.
static QByteArray request(const QByteArray &name, const QByteArray &type, const QByteArray &version,
                          const QByteArray &link = "x.zip")
{
    return "<request project='mivo' name='" + name + "' type='" + type + "'><version>" + version
        + "</version><link>" + link + "</link></request>";
}

void TestPublisher::answerOffersNewerVersionsOnly_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray core = request("core", "app", "7.10");
    const auto query = [](const QByteArray &components) {
        return "<s><update>" + components + "</update></s>";
    };
    // 7.9 is older than 7.10: versions compare part by part as numbers, while as text "7.9" would
    // sort after "7.10".
    QTest::newRow("newer") << query("<component project='mivo' name='core' type='app' "
                                    "version='7.9' />")
                           << "<answer>" + core + "</answer>";
    // Equal versions offer nothing.
    QTest::newRow("same") << query("<component project='mivo' name='core' type='app' "
                                   "version='7.10' />")
                          << QByteArray("<answer></answer>");
    QTest::newRow("installed is newer") << query("<component project='mivo' name='core' "
                                                 "type='app' version='8' />")
                                        << QByteArray("<answer></answer>");
    QTest::newRow("unknown component")
        << query("<component project='mivo' name='gg' type='plugin' version='1' />")
        << QByteArray("<answer></answer>");
    // A known name with another type is another component, so nothing is offered.
    QTest::newRow("other type") << query("<component project='mivo' name='core' type='plugin' "
                                         "version='1' />")
                                << QByteArray("<answer></answer>");
    // Both installed versions are older, so both are offered, chat's entry before core's.
    QTest::newRow("two components")
        << query("<component project='mivo' name='chat' type='plugin' version='1.0' />"
                 "<component project='mivo' name='core' type='app' version='7.0' />")
        << "<answer>" + request("chat", "plugin", "1.1") + core + "</answer>";
}

void TestPublisher::answerOffersNewerVersionsOnly()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, answer);
    // broken.xml never closes its element; the catalogue must load the other two and record the
    // broken one as a single problem.
    writeTree(folder("catalogue"),
              {{"core.xml", {"<?xml version='1.0'?>\n" + request("core", "app", "7.10"), 0644}},
               {"chat.xml", {request("chat", "plugin", "1.1"), 0644}},
               {"broken.xml", {"<request name='x'>", 0644}}});
    MivoUpdateCatalogue catalogue;
    // load succeeds although one file is broken.
    QVERIFY(catalogue.load(folder("catalogue")));
    QCOMPARE(catalogue.size(), 2);
    QCOMPARE(catalogue.problems().size(), 1);
    MivoUpdateServer server;
    server.setCatalogue(catalogue);
    // Port 0 lets the system pick a free port, read back through port().
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QCOMPARE(ask(server.port(), query), answer);
}

void TestPublisher::answerOffersDeltaAndFullPackage_data()
{
    QTest::addColumn<QStringList>("packages"); // in the catalogue: "7.3-full", "7.3-from-7.2"
    QTest::addColumn<QByteArrayList>("installed"); // the versions the query gives for core
    QTest::addColumn<QStringList>("offered"); // in the answer's order
    QTest::addColumn<QString>("logged"); // in the query's log line
    QTest::addColumn<QString>("problem"); // in the catalogue's problems

    // A release with deltas from 7.1 and from 7.2 and a full package.
    const QStringList release = {"7.3-from-7.1", "7.3-from-7.2", "7.3-full"};
    QTest::newRow("installed at a delta's base: delta and full package")
        << release << QByteArrayList {"7.2"} << QStringList {"7.3-from-7.2", "7.3-full"} << ""
        << "";
    // The query's "7.1.0" matches the base "7.1": versions compare as numbers, so a trailing .0
    // makes no difference.
    QTest::newRow("installed at a base written otherwise")
        << release << QByteArrayList {"7.1.0"} << QStringList {"7.3-from-7.1", "7.3-full"} << ""
        << "";
    // There is no delta from 7.0, so only the full package fits.
    QTest::newRow("installed at another version: full package only")
        << release << QByteArrayList {"7.0"} << QStringList {"7.3-full"} << ""
        << "";
    QTest::newRow("installed at the newest version: nothing")
        << release << QByteArrayList {"7.3"} << QStringList {} << ""
        << "";
    // Only a delta from 7.2 exists while 7.1 is installed: nothing is offered, and the log line
    // says why.
    QTest::newRow("no full package and no delta from the installed version: nothing")
        << QStringList {"7.3-from-7.2"} << QByteArrayList {"7.1"} << QStringList {}
        << "nothing fits: core 7.3 has no full package and no delta from 7.1"
        << "";
    QTest::newRow("delta without a full package")
        << QStringList {"7.3-from-7.2"} << QByteArrayList {"7.2"} << QStringList {"7.3-from-7.2"}
        << ""
        << "";
    // 7.2-full is older than core's newest version 7.3, so the catalogue records it as a problem
    // and never offers it, even where nothing else fits.
    QTest::newRow("newest only as a delta, an older full package: the older is not offered")
        << QStringList {"7.2-full", "7.3-from-7.2"} << QByteArrayList {"7.1"} << QStringList {}
        << "nothing fits: core 7.3 has no full package and no delta from 7.1"
        << "core-7.2-full.xml: version 7.2 is older than 7.3 of the same component; not offered";
    QTest::newRow("newest only as a delta, an older full package: the delta at its base")
        << QStringList {"7.2-full", "7.3-from-7.2"} << QByteArrayList {"7.2"}
        << QStringList {"7.3-from-7.2"} << ""
        << "not offered";
    // The older delta 7.2-from-7.1 is dropped as a problem even though its base matches the
    // installed version.
    QTest::newRow("an older release's delta beside the newest")
        << QStringList {"7.2-from-7.1", "7.3-full"} << QByteArrayList {"7.1"}
        << QStringList {"7.3-full"} << ""
        << "core-7.2-from-7.1.xml: version 7.2 is older";
    QTest::newRow("one file per component, as before: the full package")
        << QStringList {"7.3-full"} << QByteArrayList {"6.0"} << QStringList {"7.3-full"} << ""
        << "";
    // Two full packages share component and empty base, and the newer stays. The problem names the
    // second file by its full path, so folder() is used here.
    QTest::newRow("two full packages: the newer")
        << QStringList {"7.2-full", "7.3-full"} << QByteArrayList {"7.1"}
        << QStringList {"7.3-full"} << ""
        << "core-7.2-full.xml and " + folder("delta-catalogue")
            + "/core-7.3-full.xml describe the same component and base";
    QTest::newRow("two deltas from one base: the newer")
        << QStringList {"7.3-from-7.1", "7.4-from-7.1"} << QByteArrayList {"7.1"}
        << QStringList {"7.4-from-7.1"} << ""
        << "describe the same component and base";
    // A base equal to the version is refused; the delta is dropped, and the remaining full package
    // offers nothing to an installed 7.3.
    QTest::newRow("a base not older than the version: skipped")
        << QStringList {"7.3-from-7.3", "7.3-full"} << QByteArrayList {"7.3"} << QStringList {}
        << ""
        << "core-7.3-from-7.3.xml: base \"7.3\" is not a version older than 7.3";
    // The updater takes a delta only at its base; named at two versions, the core is at one of
    // them at most.
    QTest::newRow("named twice at two versions: full package only")
        << release << QByteArrayList {"7.2", "7.1"} << QStringList {"7.3-full"} << ""
        << "";
    QTest::newRow("named twice at one version: delta and full package")
        << release << QByteArrayList {"7.2", "7.2"} << QStringList {"7.3-from-7.2", "7.3-full"}
        << ""
        << "";
}

void TestPublisher::answerOffersDeltaAndFullPackage()
{
    QFETCH(QStringList, packages);
    QFETCH(QByteArrayList, installed);
    QFETCH(QStringList, offered);
    QFETCH(QString, logged);
    QFETCH(QString, problem);

    Tree files;
    for (const QString &package : std::as_const(packages)) {
        // For names like "7.3-from-7.2" or "7.3-full", the part before the first '-' is the
        // version, 7.3.
        const QByteArray name = package.toLatin1();
        QByteArray element = request("core", "app", name.left(name.indexOf('-')),
                                     "https://packages.example/core-" + name + ".zip");
        // The part after "-from-" (6 characters) is the base, 7.2, put into the element right
        // after the version.
        if (name.contains("-from-"))
            element.replace("</version>",
                            "</version><base>" + name.mid(name.indexOf("-from-") + 6) + "</base>");
        // Stored as core-7.3-from-7.2.xml and so on, mode 0644.
        files.insert("core-" + package + ".xml", {element, 0644});
    }
    // Another component, so that the core's choice does not spill over.
    files.insert("chat.xml", {request("chat", "plugin", "1.1", "chat-1.1.zip"), 0644});
    writeTree(folder("delta-catalogue"), files);
    MivoUpdateCatalogue catalogue;
    QVERIFY(catalogue.load(folder("delta-catalogue")));
    // All problems joined into one text; a row's expected problem needs only to be part of it.
    const QString problems = catalogue.problems().join(QLatin1Char('\n'));
    if (problem.isEmpty())
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    else
        QVERIFY2(problems.contains(problem), qPrintable(problems));

    MivoUpdateServer server;
    server.setCatalogue(catalogue);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Spying starts before the query, so its single log line is caught.
    QSignalSpy log(&server, &MivoUpdateServer::logLine);
    QByteArray components = "<component project='mivo' name='chat' type='plugin' version='1.0' />";
    // Core appears once per installed version of the row, after chat.
    for (const QByteArray &version : std::as_const(installed))
        components
            += "<component project='mivo' name='core' type='app' version='" + version + "' />";
    const QByteArray answer = ask(server.port(), "<s><update>" + components + "</update></s>");
    QStringList links;
    QXmlStreamReader xml(answer);
    // Collects the text of every link element, in the answer's order.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("link"))
            links << xml.readElementText();
    }
    // chat's installed 1.0 is older than 1.1, so its link always comes first.
    QStringList expected {"chat-1.1.zip"};
    for (const QString &package : std::as_const(offered))
        expected << "https://packages.example/core-" + package + ".zip";
    QCOMPARE(links, expected);
    // Waits for exactly one line, which may be emitted after the answer has gone out.
    QTRY_COMPARE(log.size(), 1);
    const QString line = log.constFirst().constFirst().toString();
    // The count includes chat: for example two core packages give "3 update(s) offered".
    QVERIFY2(line.contains(QStringLiteral(": %1 update(s) offered").arg(expected.size())),
             qPrintable(line));
    if (logged.isEmpty())
        QVERIFY2(!line.contains(QLatin1String("nothing fits")), qPrintable(line));
    else
        QVERIFY2(line.contains(logged), qPrintable(line));
}

void TestPublisher::serverDropsEndlessAndSilentClients()
{
    MivoUpdateServer server;
    MivoUpdateServer::Limits limits;
    // Queries longer than 4096 bytes, or not complete within 500 ms, are dropped.
    limits.maxQuery = 4096;
    limits.queryTimeoutMs = 500;
    server.setLimits(limits);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy log(&server, &MivoUpdateServer::logLine);

    // One client connects and sends nothing, another never ends its query.
    QTcpSocket silent, endless;
    silent.connectToHost(QHostAddress::LocalHost, server.port());
    endless.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(silent.waitForConnected(5000) && endless.waitForConnected(5000));
    // 8192 bytes with no end, twice the allowed length.
    endless.write("<s><update>" + QByteArray(8192, 'x'));
    // The server closes the over-long query's connection.
    QTRY_VERIFY_WITH_TIMEOUT(endless.state() == QAbstractSocket::UnconnectedState, 5000);
    // Meanwhile the service answers everybody else.
    QCOMPARE(ask(server.port(), "<s><update></update></s>"), QByteArray("<answer></answer>"));
    // The silent client is closed once its 500 ms have passed.
    QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState, 5000);

    QStringList lines;
    // logLine carries its text as the first argument.
    for (const QList<QVariant> &line : log)
        lines << line.constFirst().toString();
    const QString all = lines.join(QLatin1Char('\n'));
    // The messages carry the limits set above.
    QVERIFY2(all.contains(QLatin1String("query longer than 4096 bytes")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("no complete query within 500 ms")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("0 update(s) offered")), qPrintable(all));
}

void TestPublisher::serverReloadsOnHangUpKeepingConnections()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no SIGHUP; a service there is restarted to take a new catalogue");
#endif
    writeTree(folder("catalogue"), {{"core.xml", {request("core", "app", "7.0"), 0644}}});
    QProcess service;
    // The real program with two event loops, on a port the system picks.
    service.start(binary("mivo-update-server"),
                  {QStringLiteral("--catalogue"), folder("catalogue"), QStringLiteral("--listen"),
                   QStringLiteral("127.0.0.1:0"), QStringLiteral("--threads"),
                   QStringLiteral("2")});
    QVERIFY(service.waitForStarted(5000));
    // The first line on standard output announces the address.
    QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 10000);
    const QByteArray listening = service.readLine().trimmed();
    QVERIFY2(listening.startsWith("listening on 127.0.0.1:"), listening.constData());
    // The port is the text after the last ':'.
    const quint16 port = listening.mid(listening.lastIndexOf(':') + 1).toUShort();
    const QByteArray query = "<s><update><component project='mivo' name='core' type='app' "
                             "version='7.0' /></update></s>";
    // The catalogue's 7.0 is not newer than the installed 7.0, so the answer is empty.
    QCOMPARE(ask(port, query), QByteArray("<answer></answer>"));

    // A client in the middle of its query while the catalogue is read again.
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(waiting.waitForConnected(5000));
    // Only the first 20 bytes are sent now; the rest follows after the reload.
    waiting.write(query.left(20));
    QVERIFY(waiting.waitForBytesWritten(5000));
    // The new catalogue: core at 7.1 and a chat plug-in.
    writeTree(folder("catalogue"),
              {{"core.xml", {request("core", "app", "7.1"), 0644}},
               {"chat.xml", {request("chat", "plugin", "1.1"), 0644}}});
    QVERIFY(MivoTestPlatform::sendSignal(service.processId(), SIGHUP));
    QByteArray log;
    // Standard error is gathered across polls until the reload reports 2 components.
    QTRY_VERIFY_WITH_TIMEOUT((log += service.readAllStandardError()).contains("2 component(s)"),
                             10000);
    waiting.write(query.mid(20));
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += waiting.readAll()).endsWith("</answer>"), 5000);
    // The half-sent query is answered from the new catalogue, and its connection survived the
    // reload.
    QCOMPARE(answer, "<answer>" + request("core", "app", "7.1") + "</answer>");
    // The log names how many event loops the service runs.
    QVERIFY2(log.contains("on 2 event loop(s)"), log.constData());
    // Every event loop has the new catalogue.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // 40 queries at once; whichever event loop takes each one, the answer must offer 7.1.
    for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, port);
        clients.back()->write(query);
    }
    for (const auto &client : clients) {
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT((reply += client->readAll()).endsWith("</answer>"), 5000);
        QCOMPARE(reply, "<answer>" + request("core", "app", "7.1") + "</answer>");
    }
    // SIGHUP reloaded the catalogue without ending the service.
    QCOMPARE(service.state(), QProcess::Running);
    service.terminate();
    QVERIFY(service.waitForFinished(5000));
}

void TestPublisher::releaseFromTreesToInstallation()
{
    // The installation and the plug-in folder as they stand, and as the release makes them.
    const QString install = folder("installation");
    // The plug-in folder and the temporary folder start empty.
    MivoTest::freshPluginsAndTemp();
    // A plug-in's files lie below the plug-in folder, in a folder of its own.
    const QString plugins = MivoTest::pluginRoot();
    const Tree oldChat
        = {{"chat/chat.dll", {"chat 1.0", 0644}}, {"chat/smileys/old.png", {"old", 0644}}};
    const Tree newChat
        = {{"chat/chat.dll", {"chat 1.1", 0644}}, {"chat/smileys/new.png", {"new", 0644}}};
    Tree oldApp = OldApp, newApp = NewApp;
    // The messenger's executable is written by writeFakeMessenger, so it is taken out of the
    // component trees here and out of the installation's tree by forgetOwnFiles.
    oldApp.remove(QStringLiteral("mivo7"));
    newApp.remove(QStringLiteral("mivo7"));
    writeTree(install, oldApp);
    writeTree(plugins, oldChat);
    // The query text given to the fake messenger lists core 7.0 and chat 1.0 as installed.
    MivoTest::writeFakeMessenger(
        install,
        "<s><update>"
        "<component project='mivo' name='core' type='app' version='7.0' />"
        "<component project='mivo' name='chat' type='plugin' version='1.0' />"
        "</update></s>");
    // Puts the updater into the installation and returns the path of the program to start.
    const QString program = MivoTest::installUpdater(install);
    // The trees the publisher builds from: the installed one and the new one (the messenger and
    // the updater are not part of the component's files here).
    writeTree(folder("release/old-core"), oldApp);
    writeTree(folder("release/new-core"), newApp);
    writeTree(folder("release/old-chat"), oldChat);
    writeTree(folder("release/new-chat"), newChat);

    QMap<QByteArray, QByteArray> served;
    // One delta per component: core from 7.0 to 7.1 as app, chat from 1.0 to 1.1 as plugin.
    for (const char *component : {"core", "chat"}) {
        const QString name = QString::fromLatin1(component);
        const QString package = folder("release/") + name + QLatin1String("-next.zip");
        QProcess build;
        build.start(binary("mivo-package"),
                    {"build", "--project", "mivo", "--name", name, "--type",
                     name == QLatin1String("core") ? "app" : "plugin", "--version",
                     name == QLatin1String("core") ? "7.1" : "1.1", "--base",
                     name == QLatin1String("core") ? "7.0" : "1.0", "--old",
                     folder("release/old-") + name, "--new", folder("release/new-") + name, "-o",
                     package});
        QVERIFY(build.waitForFinished(20000));
        QVERIFY2(build.exitCode() == 0, build.readAllStandardError().constData());
        // The printed summary counts what was added.
        QVERIFY(build.readAllStandardOutput().contains("added"));
        // Served at /core-next.zip and /chat-next.zip.
        served.insert("/" + name.toLatin1() + "-next.zip", MivoTest::readFile(package));
    }
    MivoTestHttpServer host;
    host.setHandler(MivoTestHttpServer::files(served));
    // Signed catalogue entries, as the publisher makes them; this build of the updater holds no
    // key, so it checks the size and digest they carry.
    QByteArray publicKey;
    const QString key = makeKey(folder("release/publisher.key"), &publicKey);
    QDir(folder("catalogue")).removeRecursively();
    for (const auto &[name, type, version, base] :
         {std::tuple {"core", "app", "7.1", "7.0"}, std::tuple {"chat", "plugin", "1.1", "1.0"}}) {
        // The link points at the test's HTTP host.
        const QString link = QString::fromLatin1(host.url("/" + QByteArray(name) + "-next.zip"));
        QByteArray element;
        QCOMPARE(tool({"sign", folder("release/") + name + "-next.zip", "--key", key, "--project",
                       "mivo", "--name", name, "--type", type, "--version", version, "--base", base,
                       "--timestamp", "1765500000", "--link", link},
                      &element),
                 0);
        // Each signed element becomes one catalogue file, core.xml and chat.xml.
        MivoTest::writeFile(folder("catalogue/") + name + ".xml", element);
    }
    MivoUpdateCatalogue catalogue;
    QVERIFY(catalogue.load(folder("catalogue")));
    MivoUpdateServer service;
    service.setCatalogue(catalogue);
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));

    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Unattended mode, this test's service as update server, and the offscreen platform, so the
    // updater needs no display.
    env.insert("MIVO_UPDATER_UNATTENDED", "1");
    env.insert("MIVO_UPDATE_SERVER", "127.0.0.1:" + QString::number(service.port()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    updater.setProcessEnvironment(env);
    updater.start(program, {QStringLiteral("-q")});
    QVERIFY(updater.waitForStarted(5000));
    // The copy ends by starting the messenger again, as "Close" does.
    QTRY_VERIFY_WITH_TIMEOUT(MivoTest::readFile(install + "/started.log").contains("args:\n"),
                             60000);

    Tree installed = readTree(install);
    forgetOwnFiles(&installed);
    // On a mismatch the updater's standard error and the start log are printed before the
    // comparison fails.
    if (installed != stored(newApp))
        qWarning("%s\n%s", updater.readAllStandardError().constData(),
                 MivoTest::readFile(install + "/started.log").constData());
    QCOMPARE(installed, stored(newApp));
    // The plug-in folder must hold exactly the new chat files; old.png is gone.
    QCOMPARE(readTree(plugins), stored(newChat));
}

namespace {

// Releases 7.0 to 7.3 of the messenger's own files, each changing what a skipped release would
// leave behind: 7.1 leaves lib/net.dll alone and adds docs/readme.txt, 7.2 changes
// lib/net.dll, removes lib/old.dll and adds an executable tools/run.sh and lib/new.dll, 7.3
// changes lib/new.dll and tools/run.sh (a patch, in a run from 7.1, to a file the run adds) and
// removes docs/readme.txt. A private file stays private throughout.
const QMap<QByteArray, Tree> CoreReleases
    = {{"7.0",
        {{"core.dll", {MivoTest::libraryBytes("core 7.0"), 0644}},
         {"lib/net.dll", {MivoTest::libraryBytes("net 7.0"), 0644}},
         {"lib/old.dll", {"old 7.0", 0644}},
         {"private.cfg", {"settings", 0600}}}},
       {"7.1",
        {{"core.dll", {MivoTest::libraryBytes("core 7.1"), 0644}},
         {"lib/net.dll", {MivoTest::libraryBytes("net 7.0"), 0644}},
         {"lib/old.dll", {"old 7.0", 0644}},
         {"docs/readme.txt", {"read me 7.1", 0644}},
         {"private.cfg", {"settings", 0600}}}},
       {"7.2",
        {{"core.dll", {MivoTest::libraryBytes("core 7.2"), 0644}},
         {"lib/net.dll", {MivoTest::libraryBytes("net 7.2"), 0644}},
         {"lib/new.dll", {"new 7.2", 0644}},
         {"tools/run.sh", {"#!/bin/sh\necho 7.2\nexit\n" + MivoTest::libraryBytes("run"), 0755}},
         {"docs/readme.txt", {"read me 7.1", 0644}},
         {"private.cfg", {"settings", 0600}}}},
       {"7.3",
        {{"core.dll", {MivoTest::libraryBytes("core 7.3"), 0644}},
         {"lib/net.dll", {MivoTest::libraryBytes("net 7.2"), 0644}},
         {"lib/new.dll", {"new 7.3", 0644}},
         {"tools/run.sh", {"#!/bin/sh\necho 7.3\nexit\n" + MivoTest::libraryBytes("run"), 0755}},
         {"private.cfg", {"settings", 0600}}}}};

// The packages of those releases, built and signed with the publisher's own tool once per test
// run: "7.3-from-7.2" is built on 7.2, "7.3-full" is the full package for any earlier release.
struct SignedRelease
{
    QByteArray package; // the file's bytes
    QByteArray element; // the catalogue's "request" element, as sign printed it
};
// Keyed by names such as "7.3-full" or "7.3-from-7.2, truncated patch"; it is empty until
// makeSignedReleases fills it, and that emptiness is how the function knows to run.
QMap<QString, SignedRelease> signedReleases;
// The base64 public key of the releases' signing key, set by makeKey in makeSignedReleases.
QByteArray releasePublicKey;

} // namespace

namespace {

// The real service as an operator starts it, on a port of its own, stopped when the test ends.
// Its log goes to a file, so that a busy service never waits for the test to read it.
class Service
{
public:
    Service() = default;
    // Not copyable: one object owns one running process.
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
    // Kills a service still running and waits up to 5 s, so no process outlives the test.
    ~Service()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // hardFileLimit 0 leaves the child's open-files limit alone; otherwise both limits are set for
    // the child before it starts. Returns false when the service does not start, or does not
    // announce its address within 10 s.
    bool start(const QString &catalogue, const QStringList &options = {}, int softFileLimit = 0,
               int hardFileLimit = 0)
    {
        // The log file sits beside the catalogue folder as catalogue plus ".log", and is removed
        // first so log() shows only this start.
        m_logFile = catalogue + QLatin1String(".log");
        QFile::remove(m_logFile);
        // Standard error goes to the file, and standard output stays a pipe for the address line.
        m_process.setStandardErrorFile(m_logFile);
        m_process.setProgram(binary("mivo-update-server"));
        m_process.setArguments(QStringList {QStringLiteral("--catalogue"), catalogue,
                                            QStringLiteral("--listen"),
                                            QStringLiteral("127.0.0.1:0")}
                               + options);
        if (hardFileLimit > 0)
            MivoTestPlatform::limitOpenFilesOfChild(&m_process, softFileLimit, hardFileLimit);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        const QDeadlineTimer deadline(10000);
        // Waits up to 10 s for the first line, stopping early if the process ends.
        while (!m_process.canReadLine() && !deadline.hasExpired()
               && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(50);
        const QByteArray line = m_process.readLine().trimmed();
        // Any line other than the address is printed with the log, and the start fails.
        if (!line.startsWith("listening on 127.0.0.1:")) {
            qWarning("%s\n%s", line.constData(), MivoTest::readFile(m_logFile).constData());
            return false;
        }
        // The port is the text after the last ':'.
        m_port = line.mid(line.lastIndexOf(':') + 1).toUShort();
        return true;
    }
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    // Read from the file at each call, so it shows what the service has written so far.
    QString log() const { return QString::fromUtf8(MivoTest::readFile(m_logFile)); }
    qint64 memoryKiB(MivoTestPlatform::Memory which) const
    {
        return MivoTestPlatform::memoryKiB(pid(), which);
    }
    // Counted from outside the service, by its process id.
    int openDescriptors() const { return MivoTestPlatform::openDescriptors(pid()); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_logFile;
    quint16 m_port = 0;
};

QByteArray componentQuery(const QByteArray &components)
{
    // Wraps component elements in the query shape the updater sends.
    return "<s><update>" + components + "</update></s>";
}

// The "name" attribute of every "request" of an answer, in its order.
QStringList offeredNames(const QByteArray &answer)
{
    QStringList names;
    QXmlStreamReader xml(answer);
    // Reads to the end of the answer; a parse error ends the loop, leaving the names found before
    // it.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement
            && xml.name() == QLatin1String("request"))
            names << xml.attributes().value(QLatin1String("name")).toString();
    }
    return names;
}

// Clients that connect, send a query and then neither read nor close.
std::vector<std::unique_ptr<QTcpSocket>> connectClients(quint16 port, int count,
                                                        const QByteArray &query = QByteArray())
{
    // Each socket stays open as long as the returned vector holds it.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // Qt stops reading from the kernel once this much waits, so the answer stays unread.
        socket->setReadBufferSize(1024);
        socket->connectToHost(QHostAddress::LocalHost, port);
        // Without a query the client only connects and stays silent.
        if (!query.isEmpty())
            socket->write(query);
        clients.push_back(std::move(socket));
    }
    return clients;
}

} // namespace

// Builds and signs the packages of CoreReleases once per test run.
void TestPublisher::makeSignedReleases()
{
    // Already built in this run, so the packages and keys are reused.
    if (!signedReleases.isEmpty())
        return;
    // Writes the four release trees below releases/.
    for (auto it = CoreReleases.cbegin(); it != CoreReleases.cend(); ++it)
        writeTree(folder("releases/") + QString::fromLatin1(it.key()), it.value());
    const QString key = makeKey(folder("releases/publisher.key"), &releasePublicKey);
    // A failed keygen stops here; callers see it through currentTestFailed.
    QVERIFY(!key.isEmpty());
    // name, version, base ("" for a full package), earlier trees of a full package
    const std::tuple<QString, QByteArray, QByteArray, QStringList> releases[]
        = {{"7.2-from-7.1", "7.2", "7.1", {}},
           {"7.3-from-7.2", "7.3", "7.2", {}},
           {"7.2-full", "7.2", "", {"7.0", "7.1"}},
           {"7.3-full", "7.3", "", {"7.0", "7.1", "7.2"}}};
    for (const auto &[name, version, base, previous] : releases) {
        const QString package = folder("releases/core-") + name + QLatin1String(".zip");
        QStringList build = {"build",
                             "--project",
                             "mivo",
                             "--name",
                             "core",
                             "--type",
                             "app",
                             "--version",
                             QString::fromLatin1(version),
                             "--new",
                             folder("releases/") + QString::fromLatin1(version),
                             "-o",
                             package};
        // A delta names its base tree and base version. A full package gets --full and one
        // --previous per earlier tree, so files any of them had and the new one lacks are removed.
        if (!base.isEmpty())
            build << "--old" << folder("releases/") + QString::fromLatin1(base) << "--base"
                  << QString::fromLatin1(base);
        else
            build << "--full";
        for (const QString &earlier : previous)
            build << "--previous" << folder("releases/") + earlier;
        QByteArray err;
        QVERIFY2(tool(build, nullptr, &err) == 0, err.constData());
        // Stored under the same name as listed, for example "7.3-full".
        signRelease(name, package, version, base);
    }
    // The package built on 7.2, damaged in each way a delta can be; each signed as published,
    // so that only its patch or the installation can tell.
    const QList<ZipItem> delta = readZip(folder("releases/core-7.3-from-7.2.zip"));
    QVERIFY(delta.size() > 1);
    // The damages below change entry 1, so the delta's manifest must patch core.dll rather than
    // write it whole.
    const QByteArray patchOf = "name=\"core.dll\" action=\"patch\"";
    QVERIFY2(delta.constFirst().data.contains(patchOf), delta.constFirst().data.constData());
    // Each damage changes the entries of one copy of the delta.
    const std::function<void(QList<MivoTest::ZipEntry> &)> damages[] = {
        [](QList<MivoTest::ZipEntry> &entries) { // wrong base digest
            QByteArray &manifest = entries.first().data;
            // base-sha256=" is 13 characters; the 64 hex digits after it become 'a's.
            const qsizetype at = manifest.indexOf("base-sha256=\"") + 13;
            manifest.replace(at, 64, QByteArray(64, 'a'));
        },
        [](QList<MivoTest::ZipEntry> &entries) { entries[1].data.chop(10); }, // truncated patch
        [](QList<MivoTest::ZipEntry> &entries) { // one byte flipped in the patch
            QByteArray &patch = entries[1].data;
            // XOR with 0x20 flips one bit of the patch's middle byte.
            patch[patch.size() / 2] = char(patch.at(patch.size() / 2) ^ 0x20);
        },
        [](QList<MivoTest::ZipEntry> &entries) { // result larger than declared
            QByteArray &manifest = entries.first().data;
            // " size=\"" is 7 characters. The digits up to the next quote, in the first size
            // attribute, are lowered by one, e.g. 4096 becomes 4095, so the patched result is one
            // byte larger than declared.
            const qsizetype at = manifest.indexOf(" size=\"") + 7;
            const qsizetype end = manifest.indexOf('"', at);
            manifest.replace(at, end - at,
                             QByteArray::number(manifest.mid(at, end - at).toLongLong() - 1));
        },
        [](QList<MivoTest::ZipEntry> &entries) { entries[1].stored = false; }, // patch deflated
    };
    // In the same order as damages. The names become folder names and part of the row names in
    // releasesFitWhatIsInstalled_data, which must spell them the same way.
    const char *const damageNames[]
        = {"wrong base digest", "truncated patch", "one byte flipped in the patch",
           "result larger than declared", "patch deflated"};
    for (size_t d = 0; d < std::size(damages); ++d) {
        QList<MivoTest::ZipEntry> entries;
        // A fresh copy of the entries for each damage, so damages never add up.
        for (const ZipItem &item : delta)
            entries.append({item.name, item.data, false, item.name == "core.dll", uint(item.mode)});
        // Entry 1 must be core.dll, the patch the damages aim at.
        QCOMPARE(entries.at(1).name, QByteArray("core.dll"));
        damages[d](entries);
        // Each damaged package goes in a folder named after its damage, keeping the file name
        // core-7.3-from-7.2.zip that the signed link names.
        const QString package = folder("releases/") + QString::fromLatin1(damageNames[d])
            + QLatin1String("/core-7.3-from-7.2.zip");
        QDir().mkpath(QFileInfo(package).absolutePath());
        MivoTest::writeZip(package, entries);
        // Signed over the damaged bytes as 7.3 on 7.2, so size, digest and signature all check
        // out; only applying the patch, or the installed file, can show the damage.
        signRelease(QStringLiteral("7.3-from-7.2, ") + QString::fromLatin1(damageNames[d]), package,
                    "7.3", "7.2");
    }
    // The publisher's own check says the same as the updater about what a package fits.
    const QString request = folder("releases/request.xml");
    // The good delta's element as a request file for verify.
    MivoTest::writeFile(request, signedReleases.value("7.3-from-7.2").element);
    const QStringList verify
        = {"verify",       folder("releases/core-7.3-from-7.2.zip"), "--request", request,
           "--public-key", QString::fromLatin1(releasePublicKey)};
    QByteArray out, err;
    QCOMPARE(tool(verify, &out, &err), 0);
    // verify reports a delta as built on its base.
    QVERIFY2(out.trimmed().endsWith("version 7.3, built on 7.2"), out.constData());
    // At 7.1 the delta built on 7.2 is refused, with the same words the updater's message uses.
    QCOMPARE(tool(verify + QStringList {"--installed", "7.1"}, &out, &err), 1);
    QVERIFY2(err.contains("refused: built for version 7.2, and version 7.1 is installed"),
             err.constData());
}

// Signs a package as the publisher does, with the link the release names, and keeps it for the
// tests under name.
void TestPublisher::signRelease(const QString &name, const QString &package,
                                const QByteArray &version, const QByteArray &base)
{
    // The file name takes the part before the first comma: "7.3-from-7.2, truncated patch" gives
    // core-7.3-from-7.2.zip.
    const QString fileName
        = QLatin1String("core-") + name.section(QLatin1Char(','), 0, 0) + QLatin1String(".zip");
    // The link's host is later replaced by the test's own host; the tests rely on only the link's
    // file name being signed.
    QStringList sign
        = {"sign",        package,      "--key",     folder("releases/publisher.key"),
           "--project",   "mivo",       "--name",    "core",
           "--type",      "app",        "--version", QString::fromLatin1(version),
           "--timestamp", "1765500000", "--link",    "http://packages.invalid/" + fileName};
    // --base is given only for a delta; a full package is signed without it.
    if (!base.isEmpty())
        sign << "--base" << QString::fromLatin1(base);
    SignedRelease release;
    QByteArray err;
    QVERIFY2(tool(sign, &release.element, &err) == 0, err.constData());
    release.package = MivoTest::readFile(package);
    // Replaces any release stored earlier under the same name.
    signedReleases.insert(name, release);
}

void TestPublisher::releasesFitWhatIsInstalled_data()
{
    QTest::addColumn<QByteArray>("installed");
    QTest::addColumn<QStringList>("offered"); // in the answer's order
    QTest::addColumn<QString>("change"); // what the row changes in the answer or the installation
    QTest::addColumn<QByteArray>("result"); // the release the installation is afterwards
    QTest::addColumn<QStringList>("messages"); // the boxes
    QTest::addColumn<bool>("fallBack"); // the full package took the place of the delta
    QTest::addColumn<QStringList>("chosen"); // the packages the run takes, in order

    const QStringList none;
    // The refusal text the engine gives for a delta built on 7.2 offered to 7.1.
    const QString skipped = QStringLiteral("The update of core was refused: it was built for "
                                           "version 7.2, and version 7.1 is installed.");
    QTest::newRow("skipped release: built on 7.2, 7.1 installed")
        << QByteArray("7.1") << QStringList {"7.3-from-7.2"} << "" << QByteArray("7.1")
        << QStringList {skipped} << false << QStringList {};
    QTest::newRow("built on the installed release")
        << QByteArray("7.2") << QStringList {"7.3-from-7.2"} << "" << QByteArray("7.3") << none
        << false << QStringList {"7.3-from-7.2"};
    // Each installed release is taken straight to 7.3 by the full package.
    for (const char *installed : {"7.0", "7.1", "7.2"})
        QTest::addRow("full package over %s", installed)
            << QByteArray(installed) << QStringList {"7.3-full"} << "" << QByteArray("7.3") << none
            << false << QStringList {"7.3-full"};
    // No application-data folder and no temporary folder: nothing made for the run is left.
    QTest::newRow("first run on the machine: full package over 7.1")
        << QByteArray("7.1") << QStringList {"7.3-full"} << "" << QByteArray("7.3") << none << false
        << QStringList {"7.3-full"};
    // On a machine where the updater never ran, a release skipped still refuses the delta.
    QTest::newRow("first run on the machine: skipped release")
        << QByteArray("7.1") << QStringList {"7.3-from-7.2"} << "" << QByteArray("7.1")
        << QStringList {skipped} << false << QStringList {};
    // A delta that does not fit, on a machine that never ran the updater: the full package still
    // takes its place.
    QTest::newRow("first run on the machine: delta does not fit, full package")
        << QByteArray("7.2") << QStringList {"7.3-from-7.2", "7.3-full"} << "edited core.dll"
        << QByteArray("7.3") << none << true << QStringList {"7.3-from-7.2"};
    // Two releases apply in order, whatever the order of the answer.
    QTest::newRow("two releases in order")
        << QByteArray("7.1") << QStringList {"7.2-from-7.1", "7.3-from-7.2"} << ""
        << QByteArray("7.3") << none << false << QStringList {"7.2-from-7.1", "7.3-from-7.2"};
    // The engine orders updates as they apply, whatever the order of the answer.
    QTest::newRow("two releases in reverse order")
        << QByteArray("7.1") << QStringList {"7.3-from-7.2", "7.2-from-7.1"} << ""
        << QByteArray("7.3") << none << false << QStringList {"7.2-from-7.1", "7.3-from-7.2"};
    QTest::newRow("full package, then one built on it")
        << QByteArray("7.0") << QStringList {"7.2-full", "7.3-from-7.2"} << "" << QByteArray("7.3")
        << none << false << QStringList {"7.2-full", "7.3-from-7.2"};
    // The delta built on 7.2 is listed first, but is applied after the full 7.2 package it builds
    // on.
    QTest::newRow("one built on a full package, before it")
        << QByteArray("7.0") << QStringList {"7.3-from-7.2", "7.2-full"} << "" << QByteArray("7.3")
        << none << false << QStringList {"7.2-full", "7.3-from-7.2"};
    // The full package and a delta of one release: the delta where it fits.
    QTest::newRow("delta and full package, delta fits")
        << QByteArray("7.2") << QStringList {"7.3-full", "7.3-from-7.2"} << "" << QByteArray("7.3")
        << none << false << QStringList {"7.3-from-7.2"};
    // At 7.1 the delta does not fit, so the full package is chosen in its place.
    QTest::newRow("delta and full package, a release skipped")
        << QByteArray("7.1") << QStringList {"7.3-from-7.2", "7.3-full"} << "" << QByteArray("7.3")
        << none << false << QStringList {"7.3-full"};
    // A delta that does not fit what is installed, or cannot be applied: nothing of it is
    // applied, and the full package of the release is fetched and installed in the same run.
    for (const char *damage : {"edited core.dll", "no core.dll"})
        QTest::addRow("installed file: %s", damage)
            << QByteArray("7.2") << QStringList {"7.3-from-7.2", "7.3-full"} << damage
            << QByteArray("7.3") << none << true << QStringList {"7.3-from-7.2"};
    // Each row picks its damaged package by the name "7.3-from-7.2, " plus the damage, so these
    // names must match damageNames in makeSignedReleases.
    for (const char *damage :
         {"wrong base digest", "truncated patch", "one byte flipped in the patch",
          "result larger than declared", "patch deflated"})
        QTest::addRow("delta: %s", damage)
            << QByteArray("7.2")
            << QStringList {QStringLiteral("7.3-from-7.2, ") + QString::fromLatin1(damage),
                            "7.3-full"}
            << "" << QByteArray("7.3") << none << true << QStringList {"7.3-from-7.2"};
    // Without a full package the edited core.dll stops the run: two boxes, and the installation
    // stays at 7.2 with the edit. %R stands for the installation folder.
    QTest::newRow("delta does not fit, no full package offered")
        << QByteArray("7.2") << QStringList {"7.3-from-7.2"} << "edited core.dll"
        << QByteArray("7.2")
        << QStringList {"Cannot patch file %R/core.dll\nthe installed file is not the one the "
                        "patch was made for",
                        "Failed installing package core"}
        << false << QStringList {"7.3-from-7.2"};
    // The base is part of what was signed: changing or removing it makes the signature fail, so
    // the delta is refused as unsigned.
    QTest::newRow("base changed in the answer to the installed one")
        << QByteArray("7.1") << QStringList {"7.3-from-7.2"} << "base 7.1" << QByteArray("7.1")
        << QStringList {"The update of core was refused: not signed by the publisher",
                        "Failed installing package core"}
        << false << QStringList {"7.3-from-7.2"};
    QTest::newRow("base taken out of the answer")
        << QByteArray("7.1") << QStringList {"7.3-from-7.2"} << "no base" << QByteArray("7.1")
        << QStringList {"The update of core was refused: not signed by the publisher",
                        "Failed installing package core"}
        << false << QStringList {"7.3-from-7.2"};
}

void TestPublisher::releasesFitWhatIsInstalled()
{
    QFETCH(QByteArray, installed);
    QFETCH(QStringList, offered);
    QFETCH(QString, change);
    QFETCH(QByteArray, result);
    QFETCH(QStringList, messages);
    QFETCH(bool, fallBack);
    QFETCH(QStringList, chosen);

    // Builds and signs the releases on the first call only.
    makeSignedReleases();
    // A failed check inside makeSignedReleases returned only from it; this stops the row too.
    if (QTest::currentTestFailed())
        return;

    // The installation at the release it was left at, and a plug-in the run must not touch.
    const bool firstTime = QByteArray(QTest::currentDataTag()).startsWith("first run");
    // Fresh, empty plug-in and temporary folders for each row.
    MivoTest::freshPluginsAndTemp();
    const QString install = MivoTest::root();
    writeTree(install, CoreReleases.value(installed));
    Tree expected = CoreReleases.value(result);
    if (change == QLatin1String("edited core.dll")) {
        // One byte changed: the size still fits, the digest does not.
        QByteArray edited = CoreReleases.value(installed).value("core.dll").first;
        // Byte 100 flipped: the file keeps its size, but its digest no longer matches.
        edited[100] = char(edited.at(100) ^ 1);
        MivoTest::writeFile(install + "/core.dll", edited);
        // Where the run leaves the installation as it was, the edited file stays in the expected
        // tree.
        if (result == installed)
            expected["core.dll"].first = edited;
    } else if (change == QLatin1String("no core.dll")) {
        // The file the delta patches is missing.
        QVERIFY(QFile::remove(install + "/core.dll"));
    }
    MivoTest::writeFakeMessenger(install,
                                 "<s><update><component project='mivo' name='core' type='app' "
                                 "version='"
                                     + installed + "' /></update></s>");
    // First-run rows call neverRunMachine; the other rows place a chat plug-in that the run must
    // leave alone.
    if (firstTime)
        MivoTest::neverRunMachine();
    else
        writeTree(MivoTest::pluginRoot(), {{"chat/chat.dll", {"chat 1.0", 0644}}});
    // Read now, to compare with the plug-in folder after the run.
    const Tree plugins = readTree(MivoTest::pluginRoot());

    // The packages are on a host of the test's; only the link's file name is signed.
    MivoTestHttpServer host;
    QMap<QByteArray, QByteArray> files;
    QByteArray answer = "<answer>";
    for (const QString &name : std::as_const(offered)) {
        // The served path uses the part before the comma, so a damaged delta is served under the
        // same name as the good one.
        const QByteArray file = "/core-" + name.section(QLatin1Char(','), 0, 0).toLatin1() + ".zip";
        files.insert(file, signedReleases.value(name).package);
        QByteArray element = signedReleases.value(name).element;
        // Points the link at the test's host; the file name, which is signed, stays the same.
        element.replace("http://packages.invalid" + file, host.url(file));
        if (change == QLatin1String("base 7.1"))
            element.replace("<base>7.2</base>", "<base>7.1</base>");
        else if (change == QLatin1String("no base"))
            element.replace("<base>7.2</base>", "");
        answer += element;
    }
    answer += "</answer>";
    host.setHandler(MivoTestHttpServer::files(files));
    MivoUpdaterEngine engine(MivoTest::options());
    // The releases' public key, so the engine checks each element's signature.
    engine.setPublicKeys({QByteArray::fromBase64(releasePublicKey)});
    // A test update server that gives the engine the answer built above.
    MivoTestUpdateServer server({{0, answer}});
    engine.setUpdateServer(server.address());
    // 5 s for each of the query's time limits.
    engine.setQueryTimeouts(5000, 5000, 5000);
    // Succeeds even when nothing offered fits; the refusals are read below.
    QVERIFY(engine.checkForUpdates());

    QStringList taken;
    for (const MivoUpdate &update : engine.updateList())
        taken << update.link.path.mid(6).chopped(4); // "/core-" name ".zip"
    QCOMPARE(taken, chosen);
    // %R in the expected messages becomes the installation folder.
    for (QString &text : messages)
        text.replace(QLatin1String("%R"), install);
    // Collects the texts of the message boxes shown while it exists.
    MivoTestMessages boxes;
    if (engine.updateList().isEmpty()) {
        // Nothing offered fits: refused as the answer comes in, before anything is fetched.
        QCOMPARE(engine.refusals(), messages);
    } else {
        QCOMPARE(engine.refusals(), QStringList());
        // The packages chosen lie where the download leaves them; a full package to fall back
        // on is fetched by the run itself.
        for (const MivoUpdate &update : engine.updateList()) {
            // Each chosen package is written where the engine expects its download, taken from
            // files by its link path.
            MivoTest::writeFile(update.packageFile, files.value(update.link.path.toLatin1()));
        }
        engine.installUpdates();
        QCOMPARE(boxes.texts(), messages);
        // The run counts as installed only when no box was shown.
        QCOMPARE(engine.isInstalled(), messages.isEmpty());
        // The report mentions a fallback exactly in the rows with fallBack set.
        QCOMPARE(engine.reportText().contains("so its full package was installed"), fallBack);
    }
    // Byte for byte and mode for mode a release, and nothing else: never a mix.
    Tree after = readTree(install);
    forgetOwnFiles(&after);
    // After the run the installation holds one whole release, byte for byte and mode for mode.
    QCOMPARE(after, stored(expected));
    QCOMPARE(readTree(MivoTest::pluginRoot()), plugins);
    // A first run must not have made an application-data folder.
    if (firstTime)
        QVERIFY(!QFileInfo::exists(MivoTest::scratch() + QLatin1String("/appdata")));
    // Nothing of the run is left in the temporary folder.
    if (engine.isInstalled())
        QCOMPARE(MivoTest::snapshot(engine.tempDirectory()), (QMap<QString, QByteArray>()));
}

void TestPublisher::fullPackageRemovesWhatEarlierReleasesHad()
{
    // The manifest of a full package: every file added, whatever changed, and a removal for each
    // file of an earlier release that this one has not; the versions recorded.
    for (auto it = CoreReleases.cbegin(); it != CoreReleases.cend(); ++it)
        writeTree(folder("full/") + QString::fromLatin1(it.key()), it.value());
    MivoPackageBuilder builder("mivo", "core", "app");
    // Version 7.3 on base 7.2; the full build still records an empty base, as checked below.
    builder.setVersions("7.3", "7.2");
    const QString package = folder("full/core-7.3.zip");
    // A full package from 7.3's tree, with the three earlier trees listed to know what to remove.
    QVERIFY2(builder.buildFull({folder("full/7.0"), folder("full/7.1"), folder("full/7.2")},
                               folder("full/7.3"), package),
             qPrintable(builder.errorString()));
    const QList<ZipItem> items = readZip(package);
    QVERIFY(!items.isEmpty());
    // docs/readme.txt (in 7.1 and 7.2) and lib/old.dll (in 7.0 and 7.1) are removed; every file of
    // 7.3 is added whole, changed or not.
    QCOMPARE(
        manifestLines(items.constFirst().data),
        QStringList({"remove docs/readme.txt", "remove lib/old.dll", "add core.dll",
                     "add lib/net.dll", "add lib/new.dll", "add private.cfg", "add tools/run.sh"}));
    // The full package records its version with an empty base.
    QVERIFY2(items.constFirst().data.contains("version=\"7.3\" base=\"\""),
             items.constFirst().data.constData());
    // Built on one release, the same trees give only what changed, and name the base.
    QVERIFY(builder.build(folder("full/7.2"), folder("full/7.3"), package));
    const QByteArray manifest = readZip(package).constFirst().data;
    // lib/net.dll and private.cfg equal 7.2's and are left out; core.dll and tools/run.sh go as
    // patches, while lib/new.dll is written whole.
    QCOMPARE(manifestLines(manifest),
             QStringList({"remove docs/readme.txt", "patch core.dll", "add lib/new.dll",
                          "patch tools/run.sh"}));
    // Built on one release, the manifest names that release as its base.
    QVERIFY2(manifest.contains("version=\"7.3\" base=\"7.2\""), manifest.constData());
}

void TestPublisher::skippedReleaseThroughTheService_data()
{
    QTest::addColumn<QStringList>("catalogue"); // the catalogue's packages of the core
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("logged"); // in the updater's unattended log, or the service's
    // The catalogue holds only the delta built on 7.2, so the service offers 7.1 nothing and logs
    // why.
    QTest::newRow("only built on 7.2: nothing offered")
        << QStringList {"7.3-from-7.2"} << QByteArray("7.1")
        << "service: nothing fits: core 7.3 has no full package and no delta from 7.1";
    // The full package alone fits 7.1.
    QTest::newRow("full package: installed")
        << QStringList {"7.3-full"} << QByteArray("7.3") << "summary: Installation complete";
    // With both, the service offers both, and the updater at 7.1 installs the full package.
    QTest::newRow("built on 7.2 and full package: the full package installed")
        << QStringList {"7.3-from-7.2", "7.3-full"} << QByteArray("7.3")
        << "summary: Installation complete";
}

void TestPublisher::skippedReleaseThroughTheService()
{
    // A messenger started once in a while, at 7.1, asks the reference service, which holds 7.3;
    // the real updater, unattended, as the messenger starts it.
    QFETCH(QStringList, catalogue);
    QFETCH(QByteArray, result);
    QFETCH(QString, logged);
    makeSignedReleases();
    if (QTest::currentTestFailed())
        return;
    MivoTest::freshPluginsAndTemp();
    const QString install = folder("service-install");
    // Installed at 7.1, with the fake messenger reporting core 7.1.
    writeTree(install, CoreReleases.value("7.1"));
    MivoTest::writeFakeMessenger(install,
                                 "<s><update><component project='mivo' name='core' "
                                 "type='app' version='7.1' /></update></s>");
    const QString program = MivoTest::installUpdater(install);

    MivoTestHttpServer host;
    QMap<QByteArray, QByteArray> files;
    // The host serves only the packages in the row's catalogue.
    for (const QString &name : std::as_const(catalogue))
        files.insert("/core-" + name.toLatin1() + ".zip", signedReleases.value(name).package);
    host.setHandler(MivoTestHttpServer::files(files));
    QDir(folder("service-catalogue")).removeRecursively();
    for (const QString &name : std::as_const(catalogue)) {
        // Only the link's file name is signed; the host is the test's.
        const QByteArray file = "/core-" + name.toLatin1() + ".zip";
        QByteArray element = signedReleases.value(name).element;
        element.replace("http://packages.invalid" + file, host.url(file));
        // One catalogue file per package, its link pointing at the test's host.
        MivoTest::writeFile(folder("service-catalogue/core-") + name + ".xml", element);
    }
    MivoUpdateCatalogue entries;
    QVERIFY(entries.load(folder("service-catalogue")));
    MivoUpdateServer service;
    service.setCatalogue(entries);
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));
    // Collects the service's log lines, one per query answered.
    QSignalSpy queries(&service, &MivoUpdateServer::logLine);

    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIVO_UPDATER_UNATTENDED", "1");
    env.insert("MIVO_UPDATE_SERVER", "127.0.0.1:" + QString::number(service.port()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    updater.setProcessEnvironment(env);
    // The copy the launcher starts writes to the same file.
    const QString log = folder("service-updater.log");
    QFile::remove(log);
    // The updater's standard error goes to the log file.
    updater.setStandardErrorFile(log);
    updater.start(program, {QStringLiteral("-q")});
    QVERIFY(updater.waitForStarted(5000));
    // Rows starting "service: " check the service's log line, and mid(9) drops that prefix; the
    // other rows check the updater's log.
    if (logged.startsWith(QLatin1String("service: "))) {
        QTRY_VERIFY_WITH_TIMEOUT(!queries.isEmpty(), 60000);
        const QString line = queries.constFirst().constFirst().toString();
        QVERIFY2(line.contains(logged.mid(9)), qPrintable(line));
        // Offered nothing, the copy ends without a word; it holds the run's lock until then.
        const QString lockFile = QDir::cleanPath(MivoTest::tempDir() + QLatin1String("/.."))
            + QLatin1String("/updater.lock");
        // The lock file lies in the folder above the temporary folder, as updater.lock.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&lockFile] {
                // Taking the lock here succeeds only once the updater has let go of it; the lock
                // is released again as the lambda returns.
                QLockFile lock(lockFile);
                lock.setStaleLockTime(0);
                return lock.tryLock(0);
            }(),
            30000);
        // Offered nothing, the updater never started the messenger again.
        QVERIFY(!MivoTest::readFile(install + "/started.log").contains("args:\n"));
    } else {
        // The copy ends by starting the messenger again, as "Close" does.
        QTRY_VERIFY_WITH_TIMEOUT(MivoTest::readFile(install + "/started.log").contains("args:\n"),
                                 60000);
        // The updater's log file must hold the row's summary line.
        QTRY_VERIFY2_WITH_TIMEOUT(MivoTest::readFile(log).contains(logged.toUtf8()),
                                  MivoTest::readFile(log).constData(), 10000);
    }
    Tree after = readTree(install);
    forgetOwnFiles(&after);
    // The installation is exactly the release in result, with nothing mixed in.
    QCOMPARE(after, stored(CoreReleases.value(result)));
}

void TestPublisher::releaseCommandToTheService()
{
    // One command makes release 7.3 from its tree and those of three earlier releases; the real
    // service offers what fits each installed version, and each package checks out against its
    // entry as the updater checks it.
    for (auto it = CoreReleases.cbegin(); it != CoreReleases.cend(); ++it)
        writeTree(folder("one-command/") + QString::fromLatin1(it.key()), it.value());
    QByteArray publicKey;
    const QString key = makeKey(folder("one-command/publisher.key"), &publicKey);
    QVERIFY(!key.isEmpty());
    const QString out = folder("one-command/out");
    QDir(out).removeRecursively();
    const QString tree = folder("one-command/");
    // One command: version 7.3 from its tree, with three earlier releases as version=folder pairs
    // (7.1's folder with a trailing slash) and the prefix the links are formed from.
    QStringList release = {"release",
                           "--project",
                           "mivo",
                           "--name",
                           "core",
                           "--type",
                           "app",
                           "--key",
                           key,
                           "--version",
                           "7.3",
                           "--new",
                           tree + "7.3",
                           "--previous",
                           "7.2=" + tree + "7.2",
                           "--previous",
                           "7.1=" + tree + "7.1/",
                           "--previous",
                           "7.0=" + tree + "7.0",
                           "--link-prefix",
                           "https://packages.example",
                           "--timestamp",
                           "1765500000",
                           "--description",
                           "MivoNet 7.3",
                           "--output",
                           out};
    // A key others may read is refused before anything is built; what the tool refuses to read
    // leaves no entry behind. (Windows has no mode bits to open it with; the access-list case of
    // signing covers it there.)
    QByteArray printed, err;
    // Mode 0604: the key is readable by others.
    if (MivoTestPlatform::hasModeBits()) {
        QVERIFY(
            QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QCOMPARE(tool(release, &printed, &err), 1);
        // Refused before building, and the message gives the mode.
        QVERIFY2(err.contains("is open to other users (mode 0604)"), err.constData());
        // No output folder exists afterwards.
        QVERIFY(!QFileInfo::exists(out));
        // Back to owner-only for the runs below.
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    }
    // The last package cannot be written (a folder has its name): the others are built and
    // signed, and still no entry is written, so the service offers nothing of a half release.
    QVERIFY(QDir().mkpath(out + "/packages/core-7.3-from-7.0.zip"));
    // A folder stands at the name of the delta from 7.0, so that package cannot be written and the
    // run exits 1 naming it.
    QCOMPARE(tool(release, &printed, &err), 1);
    QVERIFY2(err.contains("core-7.3-from-7.0.zip"), err.constData());
    // The full package was still written.
    QVERIFY(QFileInfo::exists(out + "/packages/core-7.3-full.zip"));
    // No catalogue, so no entry of a partial release exists.
    QVERIFY(!QFileInfo::exists(out + "/catalogue"));
    // The folder is removed again for the next run.
    QVERIFY(QDir(out + "/packages/core-7.3-from-7.0.zip").removeRecursively());
#ifndef Q_OS_WIN // a symbolic link takes a privilege on Windows that a user does not have
    // A symbolic link in the new tree; the tool names it by its relative path.
    QVERIFY(QFile::link(tree + "7.2/core.dll", tree + "7.3/lib/link.dll"));
    QCOMPARE(tool(release, &printed, &err), 1);
    QCOMPARE(err.trimmed(),
             QByteArray("mivo-package: lib/link.dll: symbolic links cannot be installed"));
    // Again nothing in the catalogue.
    QVERIFY(!QFileInfo::exists(out + "/catalogue"));
    QVERIFY(QFile::remove(tree + "7.3/lib/link.dll"));
#endif

    // Now the release goes through.
    QVERIFY2(tool(release, &printed, &err) == 0, err.constData());
    // Three deltas, one per earlier release, and one full package.
    const QStringList names
        = {"core-7.3-from-7.0", "core-7.3-from-7.1", "core-7.3-from-7.2", "core-7.3-full"};
    QStringList packages, entries;
    for (const QString &name : names) {
        packages << name + ".zip";
        entries << name + ".xml";
    }
    // Packages and catalogue entries, in name order, match one to one.
    QCOMPARE(QDir(out + "/packages").entryList(QDir::Files, QDir::Name), packages);
    QCOMPARE(QDir(out + "/catalogue").entryList(QDir::Files, QDir::Name), entries);
    // The tool prints eight lines for the four packages.
    QCOMPARE(printed.count('\n'), 8);
    // The full package removes what any earlier release had and 7.3 lacks, and adds all of 7.3.
    QCOMPARE(
        manifestLines(readZip(out + "/packages/core-7.3-full.zip").constFirst().data),
        QStringList({"remove docs/readme.txt", "remove lib/old.dll", "add core.dll",
                     "add lib/net.dll", "add lib/new.dll", "add private.cfg", "add tools/run.sh"}));

    // Each delta holds what changed since its own base: what it removes, and what it writes
    // (whole or as a patch).
    const Tree &released = CoreReleases.value("7.3");
    // For each base, the expected manifest holds a removal for each file the base had and 7.3
    // lacks, and a write for each 7.3 file that differs from the base or is missing there.
    for (const QByteArray base : {"7.0", "7.1", "7.2"}) {
        const Tree &before = CoreReleases.value(base);
        QStringList expected;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!released.contains(it.key()))
                expected << "remove " + it.key();
        }
        for (auto it = released.cbegin(); it != released.cend(); ++it) {
            // value() of a missing key gives an empty pair, so a file new in 7.3 always counts,
            // and a change of mode alone counts too.
            if (before.value(it.key()) != it.value())
                expected << "write " + it.key();
        }
        QStringList lines = manifestLines(
            readZip(out + "/packages/core-7.3-from-" + QString::fromLatin1(base) + ".zip")
                .constFirst()
                .data);
        // "add" and "patch" both become "write", since whether a changed file goes as a patch or
        // whole is the builder's choice.
        lines.replaceInStrings(QRegularExpression(QStringLiteral("^(add|patch) ")),
                               QStringLiteral("write "));
        // Both sorted, so only the content of the manifest is compared, not its order.
        lines.sort();
        expected.sort();
        QCOMPARE(lines, expected);
    }

    Service service;
    // The real service on the release's catalogue, with one event loop.
    QVERIFY(service.start(out + "/catalogue", {"--threads", "1"}));
    // One component with four packages loaded.
    QVERIFY2(service.log().contains(": 1 component(s), 4 package(s)"), qPrintable(service.log()));
    // Each installed version with the packages it should be offered, in answer order; 6.9 has no
    // delta.
    const QList<std::pair<QByteArray, QStringList>> cases = {
        {"7.0", {"core-7.3-from-7.0", "core-7.3-full"}},
        {"7.2", {"core-7.3-from-7.2", "core-7.3-full"}},
        {"7.1", {"core-7.3-from-7.1", "core-7.3-full"}},
        {"6.9", {"core-7.3-full"}},
    };
    for (const auto &[installed, expected] : cases) {
        const QByteArray answer
            = ask(service.port(),
                  componentQuery("<component project='mivo' name='core' type='app' version='"
                                 + installed + "' />"));
        QStringList offered;
        // Walks the answer's request elements as text; "</request>" is 10 characters, so each
        // element is cut out whole.
        for (qsizetype at = answer.indexOf("<request"); at >= 0;
             at = answer.indexOf("<request", at + 1)) {
            const QByteArray element = answer.mid(at, answer.indexOf("</request>", at) + 10 - at);
            // "<link>" is 6 characters, so the link is the text between the two tags.
            const QByteArray link
                = element.mid(element.indexOf("<link>") + 6,
                              element.indexOf("</link>") - element.indexOf("<link>") - 6);
            // The last path part without ".zip" gives the package's name.
            const QString name
                = QString::fromLatin1(link.mid(link.lastIndexOf('/') + 1)).chopped(4);
            // The prefix was given without a trailing slash, and the link still has one between
            // prefix and file name.
            QCOMPARE(link, "https://packages.example/" + name.toLatin1() + ".zip");
            offered << name;
            const QString entry = folder("one-command/offered.xml");
            // The offered element becomes the request file for verify.
            MivoTest::writeFile(entry, element);
            const QStringList verify
                = {"verify",       out + "/packages/" + name + ".zip", "--request", entry,
                   "--public-key", QString::fromLatin1(publicKey)};
            QByteArray verified;
            // Each offered package verifies at the installed version.
            QVERIFY2(tool(verify + QStringList {"--installed", QString::fromLatin1(installed)},
                          &verified, &err)
                         == 0,
                     err.constData());
            // A full package reports "full package", and a delta reports the base it was built on,
            // which is the installed version.
            QVERIFY2(verified.trimmed().endsWith(name.endsWith("full")
                                                     ? QByteArray("version 7.3, full package")
                                                     : "version 7.3, built on " + installed),
                     verified.constData());
            // A delta checks out at its base only.
            if (!name.endsWith("full")) {
                // At 6.9 each delta is refused, with its base named.
                QCOMPARE(tool(verify + QStringList {"--installed", "6.9"}, nullptr, &err), 1);
                QVERIFY2(err.contains("built for version " + installed
                                      + ", and version 6.9 is installed"),
                         err.constData());
            }
        }
        QCOMPARE(offered, expected);
    }
}

void TestPublisher::buildTakesRelativeFolders_data()
{
    QTest::addColumn<QString>("workingDir"); // below folder("rel")
    QTest::addColumn<QString>("oldDir");
    QTest::addColumn<QString>("newDir");
    // A working folder starting with '/' is used as it is, and '@' in a folder name becomes the
    // absolute base folder.
    QTest::newRow("relative, trailing slashes") << ""
                                                << "tree-7.0/"
                                                << "tree-7.1/";
    QTest::newRow("relative") << ""
                              << "tree-7.0"
                              << "tree-7.1";
    QTest::newRow("relative, doubled slashes") << ""
                                               << "tree-7.0//"
                                               << "tree-7.1//";
    QTest::newRow("dot-slash") << ""
                               << "./tree-7.0"
                               << "./tree-7.1/";
    // From inside the new tree: "." is the new tree, and "../tree-7.0" the old one.
    QTest::newRow("dot for the new tree") << "tree-7.1"
                                          << "../tree-7.0"
                                          << ".";
    QTest::newRow("dot for the old tree") << "tree-7.0"
                                          << "."
                                          << "../tree-7.1/";
    QTest::newRow("absolute, trailing slashes") << "/"
                                                << "@/tree-7.0/"
                                                << "@/tree-7.1/";
}

void TestPublisher::buildTakesRelativeFolders()
{
    QFETCH(QString, workingDir);
    QFETCH(QString, oldDir);
    QFETCH(QString, newDir);
    const QString base = folder("rel");
    writeTree(base + "/tree-7.0", OldApp);
    writeTree(base + "/tree-7.1", NewApp);
    // What the same trees give with absolute folders.
    MivoPackageBuilder builder("mivo", "core", "app");
    // The reference is built in process, with absolute folders and the same versions.
    builder.setVersions("7.1", "7.0");
    QVERIFY(builder.build(base + "/tree-7.0", base + "/tree-7.1", base + "/reference/core.zip"));

    const QString package = base + "/out/core.zip";
    QFile::remove(package);
    QProcess build;
    // Relative working folders are taken below base.
    build.setWorkingDirectory(workingDir.startsWith(QLatin1Char('/')) ? workingDir
                                                                      : base + "/" + workingDir);
    // QString::replace works in place, so oldDir and newDir hold absolute paths for the '@' rows
    // from here on.
    build.start(binary("mivo-package"),
                {"build", "--project", "mivo", "--name", "core", "--type", "app", "--version",
                 "7.1", "--base", "7.0", "--old", oldDir.replace(QLatin1Char('@'), base), "--new",
                 newDir.replace(QLatin1Char('@'), base), "-o", package});
    QVERIFY(build.waitForFinished(20000));
    QVERIFY2(build.exitCode() == 0, build.readAllStandardError().constData());
    const QByteArray printed = build.readAllStandardOutput();
    // The same counts as in buildWritesWhatChanged, with no changed file sent as a patch.
    QVERIFY2(printed.contains(": 2 added, 2 changed (0 as patches), 1 removed"),
             printed.constData());
    // Byte-equal to the reference: how the folders are spelled makes no difference to the package.
    QCOMPARE(MivoTest::readFile(package), MivoTest::readFile(base + "/reference/core.zip"));
}

void TestPublisher::signRefusesControlCharacters_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    // Each message names the character's code point as four lowercase hex digits.
    QTest::newRow("line break in the name") << "--name"
                                            << "x\ncore"
                                            << "the name holds a control character (U+000a)";
    QTest::newRow("line break in the project") << "--project"
                                               << "mivo\nx"
                                               << "the project holds a control character (U+000a)";
    QTest::newRow("carriage return in the project")
        << "--project"
        << "mivo\r"
        << "the project holds a control character (U+000d)";
    QTest::newRow("tab in the name") << "--name"
                                     << "co\tre"
                                     << "the name holds a control character (U+0009)";
    // DEL, U+007f, counts as a control character.
    QTest::newRow("DEL in the name") << "--name"
                                     << "core\x7f"
                                     << "the name holds a control character (U+007f)";
    // U+0085 is a C1 control character, outside ASCII.
    QTest::newRow("next line (U+0085) in the name")
        << "--name" << QStringLiteral("core\u0085")
        << "the name holds a control character (U+0085)";
}

void TestPublisher::signRefusesControlCharacters()
{
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, message);
    writeTree(folder("new"), NewApp);
    const QString package = folder("control/core-7.1.zip");
    QCOMPARE(tool({"build", "--project", "mivo", "--name", "core", "--type", "app", "--version",
                   "7.1", "--new", folder("new"), "-o", package}),
             0);
    QByteArray publicKey;
    const QString key = makeKey(folder("control/publisher.key"), &publicKey);
    QStringList arguments
        = {"sign",        package, "--key",     key,
           "--project",   "mivo",  "--name",    "core",
           "--type",      "app",   "--version", "7.1",
           "--timestamp", "1",     "--link",    "https://packages.example/core-7.1.zip"};
    // Replaces the value right after the row's option, e.g. "--name" at index 6 puts value at
    // index 7.
    arguments[arguments.indexOf(option) + 1] = value;
    QByteArray out, err;
    // Refused with exit 2 and this exact message.
    QCOMPARE(tool(arguments, &out, &err), 2);
    QCOMPARE(QString::fromUtf8(err).trimmed(),
             QStringLiteral("mivo-package: cannot sign: ") + message);
    // Nothing goes to standard output, so no element can be taken from a refused signing.
    QVERIFY(out.isEmpty());
}

void TestPublisher::verifyRefusesControlCharacters()
{
    // A statement made by an older tool, or by hand: signed with the right key, but its name
    // holds a line break. The signature verifies; the statement is still refused.
    writeTree(folder("new"), NewApp);
    const QString package = folder("control/core-7.1.zip");
    QCOMPARE(tool({"build", "--project", "mivo", "--name", "core", "--type", "app", "--version",
                   "7.1", "--new", folder("new"), "-o", package}),
             0);
    QByteArray publicKey;
    const QString key = makeKey(folder("control/publisher.key"), &publicKey);
    // The secret key file holds the raw key in base64.
    const QByteArray secretKey = QByteArray::fromBase64(MivoTest::readFile(key).trimmed());
    // crypto_sign_SECRETKEYBYTES, the length of a libsodium signing secret key.
    QCOMPARE(secretKey.size(), int(crypto_sign_SECRETKEYBYTES));
    const QByteArray bytes = MivoTest::readFile(package);
    const QByteArray size = QByteArray::number(bytes.size());
    // Lowercase hex SHA-256 of the package, as the element carries it.
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // Signs a statement holding name as it is, and writes an element holding nameInXml, so the XML
    // can carry an escaped form of the same name.
    const auto element = [&](const QByteArray &name, const QByteArray &nameInXml) {
        // A full package: the base line is empty.
        const QByteArray statement = "mivo-update-2\nmivo\n" + name + "\napp\n7.1\n1\n" + size
            + "\n" + digest + "\ncore-7.1.zip\n";
        QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
        // A detached signature of crypto_sign_BYTES; the length output is not needed, so it is
        // null.
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(statement.constData()),
                             quint64(statement.size()),
                             reinterpret_cast<const unsigned char *>(secretKey.constData()));
        return "<request project='mivo' name='" + nameInXml
            + "' type='app'><version>7.1</version><timestamp>1</timestamp>"
              "<link>https://packages.example/core-7.1.zip</link><size>"
            + size + "</size><sha256>" + digest + "</sha256><signature>" + signature.toBase64()
            + "</signature></request>";
    };
    const QStringList verify = {"verify",       package,
                                "--request",    folder("control/core.xml"),
                                "--public-key", QString::fromLatin1(publicKey)};
    // Signed the same way without the line break, it verifies: the signing here is right.
    MivoTest::writeFile(folder("control/core.xml"), element("core", "core"));
    QByteArray err;
    // With the plain name, verify succeeds, so the statement and signature built here match what
    // the tool checks.
    QCOMPARE(tool(verify, nullptr, &err), 0);
    // The XML carries the line break as "&#10;", so the parsed name holds it and matches the
    // signed statement; verify must still refuse.
    MivoTest::writeFile(folder("control/core.xml"), element("x\ncore", "x&#10;core"));
    QCOMPARE(tool(verify, nullptr, &err), 1);
    QVERIFY2(err.contains("not signed by the publisher (the name holds a control character"),
             err.constData());
}

void TestPublisher::signRefusesKeyOthersCanRead_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("refused");
    // 0600 and 0400 are accepted: only the owner has any bit.
    QTest::newRow("0600, as keygen makes it") << 0600 << false;
    QTest::newRow("0400") << 0400 << false;
    // Any group or other bit is refused, reading or writing alike, as 0620 shows.
    QTest::newRow("0644, readable by all") << 0644 << true;
    QTest::newRow("0640, readable by the group") << 0640 << true;
    QTest::newRow("0604, readable by others") << 0604 << true;
    QTest::newRow("0620, writable by the group") << 0620 << true;
}

void TestPublisher::signRefusesKeyOthersCanRead()
{
    if (!MivoTestPlatform::hasModeBits())
        QSKIP("Windows has no group and other mode bits to open a key to others with");
    QFETCH(int, mode);
    QFETCH(bool, refused);
    writeTree(folder("new"), NewApp);
    const QString package = folder("modes/core-7.1.zip");
    QCOMPARE(tool({"build", "--project", "mivo", "--name", "core", "--type", "app", "--version",
                   "7.1", "--new", folder("new"), "-o", package}),
             0);
    QByteArray publicKey;
    const QString key = makeKey(folder("modes/publisher.key"), &publicKey);
    QString error;
    // The row's mode is set on the new key before signing.
    QVERIFY2(MivoPlatform::setFileMode(key, uint(mode), &error), qPrintable(error));
    QByteArray out, err;
    const int code = tool({"sign", package, "--key", key, "--project", "mivo", "--name", "core",
                           "--type", "app", "--version", "7.1", "--timestamp", "1", "--link",
                           "https://packages.example/core-7.1.zip"},
                          &out, &err);
    if (!refused) {
        QVERIFY2(code == 0, err.constData());
        // An accepted key prints an element with a signature.
        QVERIFY(out.contains("<signature>"));
        return;
    }
    QCOMPARE(code, 1);
    QVERIFY(out.isEmpty());
    // %1 appears twice, and both become key. .arg(mode, 3, 8) writes the mode in octal with width
    // 3, so 0644 prints as "0644" after the template's 0.
    QCOMPARE(QString::fromUtf8(err).trimmed(),
             QStringLiteral("mivo-package: the key %1 is open to other users (mode 0%2); make it "
                            "private with \"chmod 600 %1\", and make a new key if others may have "
                            "read it")
                 .arg(key)
                 .arg(mode, 3, 8));
}

void TestPublisher::signRefusesKeyEveryoneMayOpen()
{
    // The check of the open key on every platform: mode bits on Unix, the access list on
    // Windows, where keygen's key is the user's alone too.
    writeTree(folder("new"), NewApp);
    const QString package = folder("open/core-7.1.zip");
    QCOMPARE(tool({"build", "--project", "mivo", "--name", "core", "--type", "app", "--version",
                   "7.1", "--new", folder("new"), "-o", package}),
             0);
    QByteArray publicKey;
    const QString key = makeKey(folder("open/publisher.key"), &publicKey);
    const QStringList sign {
        "sign",        package, "--key",     key,
        "--project",   "mivo",  "--name",    "core",
        "--type",      "app",   "--version", "7.1",
        "--timestamp", "1",     "--link",    "https://packages.example/core-7.1.zip"};
    QByteArray out, err;
    // keygen's key signs without complaint.
    QVERIFY2(tool(sign, &out, &err) == 0, err.constData());
    // Opened to everyone by the platform's own means, mode bits or access list.
    QVERIFY(MivoTestPlatform::openToEveryone(key));
    out.clear();
    err.clear();
    QCOMPARE(tool(sign, &out, &err), 1);
    QVERIFY(out.isEmpty());
    const QString message = QString::fromUtf8(err).trimmed();
    // The message names the key and carries the platform's command to make it private.
    QVERIFY2(message.startsWith(
                 QStringLiteral("mivo-package: the key %1 is open to other users (").arg(key))
                 && message.contains(MivoPlatform::makePrivateCommand(key)),
             qPrintable(message));
}

void TestPublisher::catalogueSkipsWhatIsNoRegularFile()
{
    // Skipped where such special files cannot be made.
    if (const QString reason = MivoTestPlatform::cannotMakeSpecialFiles(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString catalogue = folder("odd-catalogue");
    // huge.xml holds a 5 MiB changelog, over the 4194304-byte limit the log reports.
    writeTree(catalogue,
              {{"core.xml", {request("core", "app", "7.1"), 0644}},
               {"huge.xml",
                {request("huge", "app", "1.0")
                     .replace("</version>",
                              "</version><changelog>" + QByteArray(5 * 1024 * 1024, 'x')
                                  + "</changelog>"),
                 0644}}});
    // A FIFO, whose opening for reading waits for a writer.
    QVERIFY(MivoTestPlatform::makeFifo(catalogue + "/fifo.xml"));
    // A link to /dev/zero, which reads without end.
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), catalogue + "/zero.xml"));
    Service service;
    QVERIFY(service.start(catalogue, {"--threads", "1"}));
    const QByteArray query
        = componentQuery("<component project='mivo' name='core' type='app' version='7.0' />");
    // Only core is offered.
    QCOMPARE(offeredNames(ask(service.port(), query)), QStringList {"core"});
    const QString log = service.log();
    for (const char *name : {"fifo.xml", "zero.xml"})
        QVERIFY2(log.contains(catalogue + "/" + name
                              + ": not a regular file (a device, FIFO, socket or broken link); "
                                "skipped"),
                 qPrintable(log));
    QVERIFY2(log.contains(catalogue + "/huge.xml: larger than 4194304 bytes; skipped"),
             qPrintable(log));
    // Only core counts as a component.
    QVERIFY2(log.contains(": 1 component(s)"), qPrintable(log));
    // Read again on SIGHUP, where /dev/zero once made the service read without end.
    QVERIFY(MivoTestPlatform::sendSignal(service.pid(), SIGHUP));
    // A second load line shows the catalogue was read again.
    QTRY_VERIFY_WITH_TIMEOUT(service.log().count(QLatin1String(": 1 component(s)")) == 2, 10000);
    QCOMPARE(offeredNames(ask(service.port(), query)), QStringList {"core"});
    // Peak memory stays under 64 MiB across both loads.
    QVERIFY(service.memoryKiB(MivoTestPlatform::Memory::Peak) < 64 * 1024);
}

void TestPublisher::serverReadsQueriesAsTheUpdater_data()
{
    QTest::addColumn<QByteArray>("components");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << QByteArray("<component project='mivo' name='core' type='app' "
                                         "version='1' />")
                           << QStringList {"core"};
    // An apostrophe inside a single-quoted value is kept as part of it.
    QTest::newRow("apostrophe in a name") << QByteArray("<component project='mivo' name='it's' "
                                                        "type='plugin' version='1' />")
                                          << QStringList {"it's"};
    // Entities are not decoded: the name stays "it&apos;s".
    QTest::newRow("entity, which the messenger never writes")
        << QByteArray("<component project='mivo' name='it&apos;s' type='plugin' version='1' />")
        << QStringList {"it&apos;s"};
    QTest::newRow("blank inside a value") << QByteArray("<component project='mivo' name='a b' "
                                                        "type='plugin' version='1' />")
                                          << QStringList {"a b"};
    // An attribute beyond the four makes the element unread.
    QTest::newRow("unknown attribute") << QByteArray("<component project='mivo' name='core' "
                                                     "type='app' lang='pl' version='1' />")
                                       << QStringList {};
    // Each component is listed once, in order of first mention.
    QTest::newRow("duplicates") << QByteArray(
        "<component project='mivo' name='core' type='app' version='1' />"
        "<component project='mivo' name='a b' type='plugin' version='1' />"
        "<component project='mivo' name='core' type='app' version='1' />")
                                << QStringList {"core", "a b"};
    // The spacing must be exact: two blanks, a tab, "/>" without a blank or double quotes all
    // leave the element unread.
    QTest::newRow("two blanks after the element name")
        << QByteArray("<component  project='mivo' name='core' type='app' version='1' />")
        << QStringList {};
    QTest::newRow("tab after the element name")
        << QByteArray("<component\tproject='mivo' name='core' type='app' version='1' />")
        << QStringList {};
    QTest::newRow("no blank before the end")
        << QByteArray("<component project='mivo' name='core' type='app' version='1'/>")
        << QStringList {};
    QTest::newRow("double quotes") << QByteArray("<component project=\"mivo\" name=\"core\" "
                                                 "type=\"app\" version=\"1\" />")
                                   << QStringList {};
    // Without a version the element is unread.
    QTest::newRow("no version") << QByteArray("<component project='mivo' name='core' type='app' />")
                                << QStringList {};
}

void TestPublisher::serverReadsQueriesAsTheUpdater()
{
    QFETCH(QByteArray, components);
    QFETCH(QStringList, expected);
    const QString catalogue = folder("reader-catalogue");
    // Catalogue files are read as XML: its.xml's name decodes to "it's" and its-entity.xml's to
    // "it&apos;s", matching what the query reader takes literally.
    writeTree(catalogue,
              {{"core.xml", {request("core", "app", "9"), 0644}},
               {"its.xml", {request("it&apos;s", "plugin", "9"), 0644}},
               {"its-entity.xml", {request("it&amp;apos;s", "plugin", "9"), 0644}},
               {"ab.xml", {request("a b", "plugin", "9"), 0644}}});
    const QByteArray query = componentQuery(components);

    // The updater: what it lists as installed, each once.
    QStringList updater;
    // The updater's reading of the query, each name once in first-seen order.
    for (const ComponentDescriptor &c : MivoUpdateQuery::installedComponents(query)) {
        if (!updater.contains(QString::fromUtf8(c.name())))
            updater << QString::fromUtf8(c.name());
    }
    QCOMPARE(updater, expected);
    // The service: what it offers for the same query.
    Service service;
    QVERIFY(service.start(catalogue, {"--threads", "1"}));
    // The service must read the same query the same way.
    QCOMPARE(offeredNames(ask(service.port(), query)), expected);
}

void TestPublisher::serverAnswersEachComponentOnce()
{
    const QString catalogue = folder("once-catalogue");
    // A 64 KiB changelog makes a repeated offer plain in the answer's size.
    const QByteArray changes(64 * 1024, 'c');
    writeTree(catalogue,
              {{"core.xml",
                {request("core", "app", "7.10")
                     .replace("</version>", "</version><changelog>" + changes + "</changelog>"),
                 0644}}});
    Service service;
    QVERIFY(service.start(catalogue, {"--threads", "1"}));
    const QByteArray older = "<component project='mivo' name='core' type='app' version='7.0' />";
    QByteArray components;
    // 16000 copies of one component.
    for (int i = 0; i < 16000; ++i)
        components += older;
    const QByteArray answer = ask(service.port(), componentQuery(components));
    QCOMPARE(offeredNames(answer), QStringList {"core"});
    // Under 64 KiB plus 1 KiB: core's element is in the answer only once.
    QVERIFY(answer.size() < changes.size() + 1024);
    // Named twice with two versions, it is offered only when newer than both, as the updater
    // refuses it otherwise.
    // A query shaped so that a reader searching on from every "<component " for the end of a
    // value would search to the end each time: answered as fast as any other.
    QByteArray unended;
    // Grows in 14-byte pieces to at least 1,000,000 bytes, each piece opening a value it never
    // closes.
    while (unended.size() < 1000 * 1000)
        unended += "<component a='";
    QElapsedTimer took;
    took.start();
    QCOMPARE(ask(service.port(), componentQuery(unended + "' />")),
             QByteArray("<answer></answer>"));
    // The whole answer must come within 3 s.
    QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
    // Core is named at 7.0 and at 7.10; the catalogue's 7.10 is not newer than both, so nothing is
    // offered.
    QCOMPARE(offeredNames(ask(service.port(),
                              componentQuery(older
                                             + "<component project='mivo' name='core' type='app' "
                                               "version='7.10' />"))),
             QStringList {});
}

void TestPublisher::serverBoundsClientsThatDoNotRead_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("clients");
    QTest::addColumn<QString>("logged");
    // Default limits: 20 stalled clients, each answered with all 20 updates.
    QTest::newRow("answers go out through a window")
        << QStringList {} << 20 << QString("20 update(s) offered");
    // With at most 4 clients, the oldest is dropped when more come, read or not.
    QTest::newRow("a client counts until its connection closes")
        << QStringList {"--max-clients", "4"} << 6 << QString("dropped: the oldest of 4 clients");
    // An answer not read within 500 ms ends the connection.
    QTest::newRow("the time limit covers the answer")
        << QStringList {"--answer-timeout", "500"} << 2 << QString("answer not read within 500 ms");
    // A bound on what all clients together may have waiting, 150000 bytes here.
    QTest::newRow("all clients together are bounded")
        << QStringList {"--max-buffered", "150000"} << 6
        << QString("while the service holds more than 150000");
}

void TestPublisher::serverBoundsClientsThatDoNotRead()
{
    QFETCH(QStringList, options);
    QFETCH(int, clients);
    QFETCH(QString, logged);
    // 20 components of 1 MiB each: every reader that does not read is owed 20 MiB.
    const QString catalogue = folder("heavy-catalogue");
    QByteArray components;
    // Built only when p20.xml is missing, so the 20 MiB catalogue is written once for all rows.
    if (!QFile::exists(catalogue + "/p20.xml")) {
        Tree heavy;
        for (int i = 1; i <= 20; ++i) {
            const QByteArray name = "p" + QByteArray::number(i);
            heavy.insert(QString::fromLatin1(name + ".xml"),
                         {request(name, "plugin", "2")
                              .replace("</version>",
                                       "</version><changelog>" + QByteArray(1024 * 1024, 'c')
                                           + "</changelog>"),
                          0644});
        }
        writeTree(catalogue, heavy);
    }
    // A query listing p1 to p20 at version 1; the catalogue holds version 2 of each.
    for (int i = 1; i <= 20; ++i)
        components += "<component project='mivo' name='p" + QByteArray::number(i)
            + "' type='plugin' version='1' />";
    Service service;
    QVERIFY(service.start(catalogue, QStringList {"--threads", "1"} + options));
    // Resident memory before any client.
    const qint64 before = service.memoryKiB(MivoTestPlatform::Memory::Resident);

    // One after the other, so that each is answered before the next arrives.
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    for (int i = 1; i <= clients; ++i) {
        // One client at a time, each waited for until the log counts its offer.
        auto one = connectClients(service.port(), 1, componentQuery(components));
        stalled.push_back(std::move(one.front()));
        QTRY_VERIFY_WITH_TIMEOUT(service.log().count(QLatin1String("offered")) == i, 10000);
    }
    // The row's limit message must appear.
    QTRY_VERIFY2_WITH_TIMEOUT(service.log().contains(logged), qPrintable(service.log()), 10000);
    // Meanwhile the service answers everybody else, and holds little for those who do not read.
    const QByteArray plain = componentQuery("<component project='mivo' name='p1' type='plugin' "
                                            "version='1' />");
    // A client that reads is still served.
    QCOMPARE(offeredNames(ask(service.port(), plain)), QStringList {"p1"});
    // Peak growth must stay under 24 MiB, while up to 20 stalled clients are each owed 20 MiB.
    const qint64 grown = service.memoryKiB(MivoTestPlatform::Memory::Peak) - before;
    // Left out under the sanitizer, whose memory says nothing about the service.
    if (!sanitized)
        QVERIFY2(grown < 24 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
}

void TestPublisher::serverLivesWithFewDescriptors_data()
{
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    // Soft equal to hard, so there is no room to raise it.
    QTest::newRow("128 at most") << 128 << 128;
    // Soft 64 under hard 200; the log below must report 200, the hard limit.
    QTest::newRow("64, raised to 200") << 64 << 200;
}

void TestPublisher::serverLivesWithFewDescriptors()
{
    QFETCH(int, soft);
    QFETCH(int, hard);
    // Skipped where the child's open-files limit cannot be set.
    if (const QString reason = MivoTestPlatform::cannotLimitOpenFiles(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    writeTree(folder("fd-catalogue"), {{"core.xml", {request("core", "app", "7.1"), 0644}}});
    Service service;
    QVERIFY(service.start(folder("fd-catalogue"), {"--threads", "2"}, soft, hard));
    // The service reports the hard limit as the one it runs with.
    QVERIFY2(service.log().contains(QStringLiteral("(open-files limit %1)").arg(hard)),
             qPrintable(service.log()));
    const QByteArray query
        = componentQuery("<component project='mivo' name='core' type='app' version='7.0' />");

    // 300 clients that connect and say nothing, more than the service has descriptors for.
    auto idle = connectClients(service.port(), 300);
    // 300 idle clients, more than the service has descriptors for; this waits until each
    // connection attempt has settled.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(idle.cbegin(), idle.cend(),
                                         [](const auto &s) {
                                             return s->state() != QAbstractSocket::ConnectingState
                                                 && s->state() != QAbstractSocket::HostLookupState;
                                         }),
                             10000);
    // The service drops its oldest clients to make room.
    QTRY_VERIFY_WITH_TIMEOUT(service.log().contains(QLatin1String("dropped: the oldest")), 10000);
    QElapsedTimer took;
    took.start();
    QCOMPARE(offeredNames(ask(service.port(), query)), QStringList {"core"});
    // A new query is still answered within 2 s.
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    // The service stays below its hard limit.
    QVERIFY(service.openDescriptors() < hard);
    // Accepting never failed: room was made before descriptors ran out.
    QVERIFY2(!service.log().contains(QLatin1String("cannot accept")), qPrintable(service.log()));
}

void TestPublisher::serverAcceptsAgainAfterDescriptorsRanOut()
{
    if (sanitized)
        QSKIP("the sanitizer's runtime opens descriptors of its own inside the lowered limit");
    writeTree(folder("fd-catalogue"), {{"core.xml", {request("core", "app", "7.1"), 0644}}});
    Service service;
    QVERIFY(service.start(folder("fd-catalogue"), {"--threads", "1"}));
    // The limit lowered under the running service, below its client cap: room for a few
    // clients more (closed descriptors leave gaps), taken one after the other until accepting
    // fails.
    if (const QString reason = MivoTestPlatform::cannotLimitOpenFiles(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    // The descriptors the service holds now; the limit is set just 2 above.
    const int open = service.openDescriptors();
    // Lowered on the running process, from outside.
    QVERIFY(MivoTestPlatform::limitOpenFiles(service.pid(), open + 2));
    const auto failing = [&service] {
        return service.log().contains(QLatin1String("cannot accept connections"));
    };
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Connects idle clients one at a time, at most 10, until the log reports that accepting
    // failed.
    while (!failing() && idle.size() < 10) {
        const int before = service.openDescriptors();
        auto one = connectClients(service.port(), 1);
        idle.push_back(std::move(one.front()));
        QVERIFY(idle.back()->waitForConnected(5000));
        // Before the next client, this one must either hold a new descriptor in the service or
        // have made accepting fail.
        QTRY_VERIFY2_WITH_TIMEOUT(failing() || service.openDescriptors() > before,
                                  qPrintable(service.log()), 5000);
    }
    QVERIFY2(failing(), qPrintable(service.log()));
    // The failure is logged once, however many connections wait.
    QCOMPARE(service.log().count(QLatin1String("cannot accept connections")), 1);
    QTcpSocket honest;
    honest.connectToHost(QHostAddress::LocalHost, service.port());
    QVERIFY(honest.waitForConnected(5000)); // by the kernel, into the queue
    honest.write(componentQuery("<component project='mivo' name='core' type='app' "
                                "version='7.0' />"));
    // The idle clients leave; the service takes connections again at once.
    idle.clear();
    QByteArray answer;
    QTRY_VERIFY2_WITH_TIMEOUT((answer += honest.readAll()).endsWith("</answer>"),
                              qPrintable(service.log()), 2000);
    QCOMPARE(offeredNames(answer), QStringList {"core"});
    // The service logs that it accepts connections again.
    QVERIFY2(service.log().contains(QLatin1String("accepting connections again")),
             qPrintable(service.log()));
}

MIVO_TEST_MAIN(TestPublisher)
#include "tst_publisher.moc"
