#include "MivoTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtEndian>

#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace MivoTest {

namespace {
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
    return QStringLiteral("%1/tmp/mivo-updater-%2/tupdates/").arg(scratchPath()).arg(geteuid());
}

QString pluginRoot()
{
    return scratchPath() + QLatin1String("/appdata/MivoNet/plugins");
}

void freshPluginsAndTemp()
{
    QDir(scratchPath() + QLatin1String("/appdata")).removeRecursively();
    QDir(tempDir()).removeRecursively();
    QDir().mkpath(pluginRoot());
    QDir().mkpath(tempDir());
    qputenv("APPDATA", (scratchPath() + QLatin1String("/appdata")).toLocal8Bit());
}

int runTests(QObject *testObject, int argc, char **argv, bool widgets)
{
    QByteArray base = QDir::tempPath().toLocal8Bit() + "/mivo-test-XXXXXX";
    if (!mkdtemp(base.data()))
        qFatal("cannot create a scratch folder");
    scratchPath() = QString::fromLocal8Bit(base);
    QDir().mkpath(scratch() + QLatin1String("/tmp"));
    QDir().mkpath(root());
    qputenv("TMPDIR", base + "/tmp");
    qunsetenv("MIVO_UPDATER_UNATTENDED");
    qunsetenv("APPDATA");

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
    QDir(scratch()).removeRecursively();
    return result;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeFakeMessenger(const QString &folder, const QByteArray &output)
{
    writeFile(folder + QLatin1String("/query.out"), output);
    const QString script = folder + QLatin1String("/mivo7");
    // One write per start, so that a reader never sees half a record.
    writeFile(script,
              "#!/bin/sh\n"
              "here=$(dirname \"$0\")\n"
              "parent=$(tr '\\0' ' ' < /proc/$PPID/cmdline)\n"
              "printf 'args:%s\\nparent:%s\\n' \"$*\" \"$parent\" >> \"$here/started.log\"\n"
              "cat \"$here/query.out\"\n");
    QFile::setPermissions(script,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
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
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        const QByteArray mode = QByteArray::number(st.st_mode & 07777, 8);
        QByteArray value;
        if (S_ISLNK(st.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t n
                = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
            value = "link -> " + target.left(int(qMax<ssize_t>(n, 0)));
        } else if (S_ISDIR(st.st_mode))
            value = "dir " + mode;
        else
            value = "file " + mode + ' ' + readFile(path);
        entries.insert(QDir(folder).relativeFilePath(path), value);
    }
    return entries;
}

bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

void writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    QVERIFY(zip);
    for (const ZipEntry &entry : entries) {
        zip_fileinfo info = {};
        info.external_fa = uLong(entry.unixMode) << 16;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()),
                                uInt(entry.data.size()));
        const int method = entry.stored || entry.name.endsWith('/') ? 0 : Z_DEFLATED;
        const int level = method ? Z_DEFAULT_COMPRESSION : 0;
        // Made on Unix (3) when the entry records a mode, else on MS-DOS (0).
        const uLong madeBy = entry.unixMode ? (3u << 8) | 20u : 0u;
        QCOMPARE(zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0,
                                         nullptr, method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                         Z_DEFAULT_STRATEGY, entry.encrypted ? "secret" : nullptr,
                                         crc, madeBy, 0, 0),
                 ZIP_OK);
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
    const quint32 crc
        = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    const QByteArray &first = names.first();
    QByteArray out;
    // The fields a local header and a central directory entry share: version needed, flags,
    // method (stored), time, date, CRC and both sizes.
    auto sharedFields = [&](QByteArray &out) {
        for (quint16 v : {quint16(10), quint16(0), quint16(0), quint16(0), quint16(0)})
            le16(out, v);
        le32(out, crc);
        le32(out, quint32(data.size()));
        le32(out, quint32(data.size()));
    };
    le32(out, 0x04034b50);
    sharedFields(out);
    le16(out, quint16(first.size()));
    le16(out, 0);
    out += first + data;
    const quint32 centralStart = quint32(out.size());
    for (const QByteArray &name : names) {
        le32(out, 0x02014b50);
        le16(out, 20); // version made by
        sharedFields(out);
        le16(out, quint16(name.size()));
        le16(out, 0);
        le16(out, 0);
        le16(out, 0);
        le16(out, 0);
        le32(out, 0);
        le32(out, 0);
        out += name;
    }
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

} // namespace MivoTest
