/*
 * Shared set-up and fixtures for the updater's test programs. runTests() creates a private scratch
 * folder, points the temporary-folder variables into it and starts the application with "-root"
 * naming the install folder inside it. It then runs QTest and deletes the folder. The path helpers
 * all derive from the one scratch path that runTests() stores, so they give useful paths only
 * while it runs. Further helpers write and read files, copy built binaries in as messenger and
 * updater, and record folders as maps for comparison. Others build ZIP archives, either through
 * minizip or byte by byte with chosen faults.
 */
#include "MivoTestSupport.h"

#include "MivoPlatform.h"
#include "MivoUpdateVerifier.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdlib>
#include <zip.h>
#include <zlib.h>

namespace MivoTest {

namespace {
// The path is empty until runTests() sets it, so root() called earlier gives "/install".
QString &scratchPath()
{
    static QString path;
    return path;
}
} // namespace

QString scratch()
{
    return scratchPath();
}

QString root()
{
    return scratchPath() + QLatin1String("/install");
}

QString tempDir()
{
    // On Unix this traces to scratch + "/tmp/mivo-updater-<euid>/tupdates/".
    return MivoTestPlatform::privateTempFolder(scratchPath() + QLatin1String("/tmp"))
        + QLatin1String("/tupdates/");
}

QString pluginRoot()
{
    return scratchPath() + QLatin1String("/appdata/MivoNet/plugins");
}

void freshPluginsAndTemp()
{
    // Both folders are removed and made again, so each test starts empty; APPDATA then points at
    // the folder that holds pluginRoot().
    QDir(scratchPath() + QLatin1String("/appdata")).removeRecursively();
    QDir(tempDir()).removeRecursively();
    QDir().mkpath(pluginRoot());
    QDir().mkpath(tempDir());
    qputenv("APPDATA", (scratchPath() + QLatin1String("/appdata")).toLocal8Bit());
}

void neverRunMachine()
{
    QDir(scratchPath() + QLatin1String("/appdata")).removeRecursively();
    // chopped(1) drops the trailing "/" so that absolutePath() yields the folder above "tupdates",
    // the private temporary folder, which is removed whole.
    QDir(QFileInfo(tempDir().chopped(1)).absolutePath()).removeRecursively();
    qputenv("APPDATA", (scratchPath() + QLatin1String("/appdata")).toLocal8Bit());
}

int runTests(QObject *testObject, int argc, char **argv, bool widgets)
{
    // The scratch folder is made under the system temporary folder before TMPDIR is redirected
    // into it.
    QTemporaryDir base(QDir::tempPath() + QLatin1String("/mivo-test-XXXXXX"));
    if (!base.isValid())
        qFatal("cannot create a scratch folder: %s", qPrintable(base.errorString()));
    scratchPath() = base.path();
    QDir().mkpath(scratch() + QLatin1String("/tmp"));
    QDir().mkpath(root());
    // TMPDIR on Unix; TMP and TEMP are where Windows looks.
    const QByteArray tmp = QFile::encodeName(scratch() + QLatin1String("/tmp"));
    // These are set before the application object exists, so the code under test sees the scratch
    // folder as its temporary folder.
    qputenv("TMPDIR", tmp);
    qputenv("TMP", tmp);
    qputenv("TEMP", tmp);
    // A value inherited from the caller's environment would otherwise change how the updater
    // behaves.
    qunsetenv("MIVO_UPDATER_UNATTENDED");
    qunsetenv("APPDATA");
    // Every suite but the one about signatures installs unsigned packages, as a build without
    // publisher keys does; that suite puts the keys it needs in place itself.
    MivoUpdateVerifier::setDefaultKeys({});

    // Qt requires argc and argv to outlive the application object, so these byte arrays live for
    // the whole function; the application sees only "-root", while QTest gets the original
    // arguments.
    QByteArray rootArg = root().toLocal8Bit();
    QByteArray rootSwitch = "-root";
    char *appArgv[] = {argv[0], rootSwitch.data(), rootArg.data(), nullptr};
    int appArgc = 3;
    int result;
    if (widgets) {
        QApplication app(appArgc, appArgv);
        result = QTest::qExec(testObject, argc, argv);
    } else {
        QCoreApplication app(appArgc, appArgv);
        result = QTest::qExec(testObject, argc, argv);
    }
    // Removal comes after the application object has been destroyed.
    QDir(scratch()).removeRecursively();
    return result;
}

MivoOptions options()
{
    return MivoOptions::parse(
        {QStringLiteral("updater"), QStringLiteral("-u"), QStringLiteral("-root"), root()});
}

UpdateDescriptor update(const QByteArray &name, const QByteArray &type, const QByteArray &version,
                        const QByteArray &link, const UpdateDescriptor::Package &package)
{
    ComponentDescriptor::Fields fields;
    fields.project = "mivo";
    fields.name = name;
    fields.type = type;
    fields.version = version;
    // The copy lets link replace whatever link the given package had.
    UpdateDescriptor::Package offer = package;
    offer.link = link;
    return UpdateDescriptor(fields, offer);
}

void writeFile(const QString &path, const QByteArray &content)
{
    // QVERIFY2 in a void function returns from it on failure and fails the running test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file and an empty file give the same empty result.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFakeMessenger(const QString &folder, const QByteArray &output)
{
    writeFile(folder + QLatin1String("/query.out"), output);
    // A leftover endless.out from writeEndlessMessenger() would otherwise keep the copied program
    // printing endlessly.
    QFile::remove(folder + QLatin1String("/endless.out"));
    const QString program
        = folder + QLatin1Char('/') + MivoPlatform::executableName(QStringLiteral("mivo7"));
    // Windows keeps a running program's file: the one the last update started may still run.
    QTRY_VERIFY2_WITH_TIMEOUT(!QFile::exists(program) || QFile::remove(program),
                              qPrintable(program), 30000);
    // MIVO_TEST_MESSENGER is a string literal joined to "/" at compile time.
    const QString built
        = QCoreApplication::applicationDirPath() + QLatin1String("/" MIVO_TEST_MESSENGER);
    QVERIFY2(QFile::copy(built, program), qPrintable(built));
    QFile::setPermissions(program,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QString installUpdater(const QString &folder)
{
    const QString from = QFileInfo(qEnvironmentVariable("MIVO_UPDATER_BINARY")).absolutePath();
    for (const QString &file : MivoPlatform::runtimeFiles()) {
        const QString target = folder + QLatin1Char('/') + file;
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy() does not overwrite, so any old file is removed first; a failed copy only
        // warns.
        QFile::remove(target);
        if (!QFile::copy(from + QLatin1Char('/') + file, target))
            qWarning("cannot copy %s to %s", qPrintable(from + QLatin1Char('/') + file),
                     qPrintable(target));
    }
    return folder + QLatin1Char('/') + MivoPlatform::executableName(QStringLiteral("updater"));
}

void forgetUpdater(QMap<QString, QByteArray> *tree, const QString &prefix)
{
    for (const QString &file : MivoPlatform::runtimeFiles()) {
        tree->remove(prefix + file);
        // A plug-in's folder ("platforms/") goes with it.
        if (const qsizetype slash = file.lastIndexOf(QLatin1Char('/')); slash > 0)
            tree->remove(prefix + file.left(slash));
    }
}

QByteArray fileEntry(uint mode, const QByteArray &content)
{
    // The mode is written in octal after the platform mapping: 0644 gives "file 644 " + content,
    // as tree() writes it.
    return "file " + QByteArray::number(MivoTestPlatform::storedMode(mode), 8) + ' ' + content;
}

QByteArray folderEntry(uint mode)
{
    return "dir " + QByteArray::number(MivoTestPlatform::storedMode(mode), 8);
}

void writeEndlessMessenger(const QString &folder, const QByteArray &line)
{
    // The order matters: writeFakeMessenger() deletes endless.out, so it must be written
    // afterwards.
    writeFakeMessenger(folder, QByteArray());
    writeFile(folder + QLatin1String("/endless.out"), line);
}

QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are paths relative to folder, so two snapshots of different folders compare equal
        // when their contents match.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const MivoPlatform::FileStatus status = MivoPlatform::fileStatus(path);
        // An entry that vanished between listing and status is left out.
        if (!status.exists)
            continue;
        const QByteArray mode = QByteArray::number(status.mode, 8);
        QByteArray value;
        // Links are checked before directories, so a link to a folder is recorded by its target
        // and not as "dir".
        if (status.isLink)
            value = "link -> " + QFile::encodeName(MivoPlatform::linkTarget(path));
        else if (status.isDirectory)
            value = "dir " + mode;
        else
            value = "file " + mode + ' ' + readFile(path);
        entries.insert(QDir(folder).relativeFilePath(path), value);
    }
    return entries;
}

QByteArray libraryBytes(const char *tag)
{
    // Built once: xorshift32 steps from a fixed seed, with the low byte of each state appended,
    // giving 49152 bytes that deflate cannot shrink.
    static const QByteArray body = [] {
        QByteArray bytes;
        quint32 x = 2463534242u;
        for (int i = 0; i < 48 * 1024; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes.append(char(x));
        }
        return bytes;
    }();
    QByteArray bytes = body;
    // With tag "1.0" the result is "1.0\n", the first 24576 bytes, "1.0", then the remaining 24576
    // bytes.
    bytes.insert(body.size() / 2, tag);
    return QByteArray(tag) + '\n' + bytes;
}

void writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    QVERIFY(zip);
    for (const ZipEntry &entry : entries) {
        zip_fileinfo info = {};
        // By ZIP convention the Unix mode sits in the high 16 bits of the external attributes.
        info.external_fa = uLong(entry.unixMode) << 16;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()),
                                uInt(entry.data.size()));
        // Folders (names ending in "/") and stored entries use method 0 with level 0.
        const int method = entry.stored || entry.name.endsWith('/') ? 0 : Z_DEFLATED;
        const int level = method ? Z_DEFAULT_COMPRESSION : 0;
        // Made on Unix (3) when the entry records a mode, else on MS-DOS (0).
        const uLong madeBy = entry.unixMode ? (3u << 8) | 20u : 0u;
        // The CRC is given up front because minizip's traditional encryption writes it into the
        // encryption header; -MAX_WBITS asks for raw deflate, as ZIP stores it.
        QCOMPARE(zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0,
                                         nullptr, method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                         Z_DEFAULT_STRATEGY, entry.encrypted ? "secret" : nullptr,
                                         crc, madeBy, 0, 0),
                 ZIP_OK);
        // An empty entry writes no data at all.
        if (!entry.data.isEmpty())
            QCOMPARE(zipWriteInFileInZip(zip, entry.data.constData(), unsigned(entry.data.size())),
                     ZIP_OK);
        QCOMPARE(zipCloseFileInZip(zip), ZIP_OK);
    }
    QCOMPARE(zipClose(zip, nullptr), ZIP_OK);
}

QByteArray overlappingZip(const QList<QByteArray> &names, const QByteArray &data)
{
    auto le16 = [](QByteArray &out, quint16 v) {
        const quint16 x = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&x), 2);
    };
    auto le32 = [](QByteArray &out, quint32 v) {
        const quint32 x = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&x), 4);
    };
    // Built from the innermost entry outwards: each entry's stored data is the next entry whole,
    // its local header included, so every entry is sound on its own.
    struct Local
    {
        QByteArray name;
        quint32 crc, size;
    };
    QList<Local> locals;
    QByteArray body = data;
    // Names are walked from last to first: for names {"a", "b"} and data D, the body first becomes
    // header(b) + "b" + D, then header(a) + "a" + that.
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        const quint32 crc = quint32(
            crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
        QByteArray local;
        le32(local, 0x04034b50);
        for (quint16 v : {quint16(10), quint16(0), quint16(0), quint16(0), quint16(0)})
            le16(local, v); // version needed, flags, method (stored), time, date
        le32(local, crc);
        le32(local, quint32(body.size()));
        le32(local, quint32(body.size()));
        le16(local, quint16(it->size()));
        le16(local, 0);
        // prepend() keeps locals in the order of names.
        locals.prepend({*it, crc, quint32(body.size())});
        body = local + *it + body;
    }
    QByteArray out = body;
    const quint32 centralStart = quint32(out.size());
    quint32 offset = 0;
    for (const Local &local : std::as_const(locals)) {
        le32(out, 0x02014b50);
        le16(out, 20); // version made by
        for (quint16 v : {quint16(10), quint16(0), quint16(0), quint16(0), quint16(0)})
            le16(out, v);
        le32(out, local.crc);
        le32(out, local.size);
        le32(out, local.size);
        le16(out, quint16(local.name.size()));
        for (int i = 0; i < 4; ++i)
            le16(out, 0);
        le32(out, 0);
        le32(out, offset);
        out += local.name;
        // Each local header is 30 bytes plus its name with no extra field, and the next entry's
        // header starts right there: names "a" and "bb" get offsets 0 and 31.
        offset += 30 + quint32(local.name.size());
    }
    // The end record follows: disk numbers 0, the entry counts, the central directory's size and
    // offset, and comment length 0.
    const quint32 centralSize = quint32(out.size()) - centralStart;
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, quint16(names.size()));
    le16(out, quint16(names.size()));
    le32(out, centralSize);
    le32(out, centralStart);
    le16(out, 0);
    return out;
}

namespace {
// These helpers keep only the low 2, 4 or 8 bytes of v, in little-endian order.
void put16(QByteArray &out, quint64 v)
{
    const quint16 x = qToLittleEndian(quint16(v));
    out.append(reinterpret_cast<const char *>(&x), 2);
}
void put32(QByteArray &out, quint64 v)
{
    const quint32 x = qToLittleEndian(quint32(v));
    out.append(reinterpret_cast<const char *>(&x), 4);
}
void put64(QByteArray &out, quint64 v)
{
    const quint64 x = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&x), 8);
}

QByteArray rawDeflate(const QByteArray &data)
{
    z_stream stream = {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that one Z_FINISH call completes; it is then cut to
    // total_out.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}
} // namespace

QByteArray rawZip(const QList<RawZipEntry> &entries, const RawZipLayout &layout)
{
    constexpr quint32 InZip64 = 0xffffffff;
    // With offsetsIncludePrefix, every recorded offset counts the prefix; otherwise offsets are
    // relative to the archive's own start.
    const quint64 base = layout.offsetsIncludePrefix ? quint64(layout.prefix.size()) : 0;
    QByteArray archive;
    QByteArray central;
    bool anyZip64 = false;
    for (const RawZipEntry &e : entries) {
        const quint64 offset = base + quint64(archive.size());
        QByteArray body = e.method == 8 ? rawDeflate(e.data) : e.data;
        body += e.trailing;
        // keepBytes cuts after trailing was appended, and the cut length becomes the declared
        // compressed size.
        if (e.keepBytes >= 0)
            body.truncate(int(e.keepBytes));
        // The CRC covers the uncompressed data; crcXor flips its bits everywhere (e.g. 1 flips the
        // lowest bit), and localCrcXor and descriptorCrcXor flip further bits only in their own
        // place.
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(e.data.constData()),
                                          uInt(e.data.size())))
            ^ e.crcXor;
        // declaredSize overrides only the uncompressed size; the compressed size is always the
        // bytes actually written.
        const quint64 size = quint64(e.declaredSize >= 0 ? e.declaredSize : e.data.size());
        const quint64 compressed = quint64(body.size());
        const bool descriptor = e.flags & 8;
        anyZip64 = anyZip64 || e.zip64;

        // isNull() rather than isEmpty(), so an explicitly empty local name is kept.
        const QByteArray localName = e.localName.isNull() ? e.name : e.localName;
        QByteArray local;
        put32(local, 0x04034b50);
        put16(local, e.zip64 ? 45 : 20);
        put16(local, e.flags);
        put16(local, e.method);
        put32(local, 0); // time and date
        // With the descriptor bit, the local header carries zeros for the CRC and the sizes.
        put32(local, descriptor ? 0 : crc ^ e.localCrcXor);
        put32(local, e.zip64 ? InZip64 : descriptor ? 0 : compressed);
        put32(local, e.zip64 ? InZip64 : descriptor ? 0 : size);
        put16(local, quint64(localName.size()));
        // 20 = a 4-byte field header plus two 8-byte sizes.
        put16(local, e.zip64 ? 20 : 0);
        local += localName;
        if (e.zip64) {
            put16(local, 1);
            put16(local, 16);
            put64(local, descriptor ? 0 : size);
            put64(local, descriptor ? 0 : compressed);
        }
        archive += local + body;
        // The descriptor follows the data; its signature can be left out, and under zip64 its
        // sizes take 8 bytes each.
        if (descriptor) {
            if (e.descriptorSignature)
                put32(archive, 0x08074b50);
            put32(archive, crc ^ e.descriptorCrcXor);
            if (e.zip64) {
                put64(archive, compressed);
                put64(archive, size);
            } else {
                put32(archive, compressed);
                put32(archive, size);
            }
        }

        put32(central, 0x02014b50);
        put16(central, quint16(e.host << 8 | 20)); // made by: host, 2.0
        put16(central, e.zip64 ? 45 : 20);
        put16(central, e.flags);
        put16(central, e.method);
        put32(central, 0);
        put32(central, crc);
        // allEscaped also moves the compressed size and the offset into the extra field: length 28
        // = 4 + 24, against 12 = 4 + 8 with the size alone.
        const bool allEscaped = e.zip64 && !e.zip64SizeOnly;
        put32(central, allEscaped ? InZip64 : compressed);
        put32(central, e.zip64 ? InZip64 : size);
        put16(central, quint64(e.name.size()));
        put16(central, (e.zip64 ? (allEscaped ? 28 : 12) : 0) + e.centralExtra.size());
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        put32(central, allEscaped ? InZip64 : offset);
        central += e.name;
        if (e.zip64) {
            put16(central, 1);
            put16(central, allEscaped ? 24 : 8);
            put64(central, size);
            if (allEscaped) {
                put64(central, compressed);
                put64(central, offset);
            }
        }
        central += e.centralExtra;
    }
    const quint64 centralOffset = base + quint64(archive.size());
    archive += central;
    if (anyZip64) {
        // This offset always counts the prefix, whichever offsetsIncludePrefix says.
        const quint64 recordOffset = quint64(layout.prefix.size()) + quint64(archive.size());
        put32(archive, 0x06064b50);
        // 44 is the record's size after its first 12 bytes.
        put64(archive, 44);
        put16(archive, 0x0314);
        put16(archive, 45);
        put32(archive, 0);
        put32(archive, 0);
        put64(archive, quint64(entries.size()));
        put64(archive, quint64(entries.size()));
        put64(archive, quint64(central.size()));
        put64(archive, centralOffset);
        // The locator gives disk 0, the ZIP64 record's offset and a total of one disk.
        put32(archive, 0x07064b50);
        put32(archive, 0);
        put64(archive, recordOffset);
        put32(archive, 1);
    }
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, quint64(entries.size()));
    put16(archive, quint64(entries.size()));
    put32(archive, quint64(central.size()));
    // With ZIP64 records, the classic end record escapes the offset so that readers take it from
    // the ZIP64 record.
    put32(archive, anyZip64 ? InZip64 : centralOffset);
    put16(archive, quint64(layout.comment.size()));
    archive += layout.comment;
    return layout.prefix + archive;
}

} // namespace MivoTest
