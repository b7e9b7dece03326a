#include "MivoPackageBuilder.h"

#include "MivoFilePatch.h"
#include "MivoZipReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;
// What the installer accepts: everything it extracts together at most 8 GiB.
constexpr qint64 MaxPackageContent = qint64(8) * 1024 * 1024 * 1024;
// ZIP's "version made by": Unix (3) in the high byte, so that the modes in the external
// attributes are read; 2.0 (20) in the low byte, what deflate needs. Bit 11 of the general
// purpose flags marks a UTF-8 name.
constexpr uLong MadeByUnix = (3 << 8) | 20;
constexpr uLong Utf8NameFlag = 1 << 11;

struct FileEntry
{
    QString absolute;
    qint64 size = 0;
    QFile::Permissions permissions;
};

// Every regular file below root, by its path relative to root. A symbolic link or anything else
// that is no regular file cannot be installed, so it is refused.
bool listTree(const QString &root, QMap<QString, FileEntry> *files, QString *error)
{
    if (root.isEmpty())
        return true;
    // Relative to an absolute, clean root: QDir::relativeFilePath() of a relative root such as
    // "tree-7.1/" keeps the root in every name, and the package would install into a folder
    // named after the publisher's tree.
    const QDir dir(QDir(root).absolutePath());
    if (!dir.exists()) {
        *error = QStringLiteral("%1 is not a folder").arg(root);
        return false;
    }
    QDirIterator it(dir.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = dir.relativeFilePath(info.filePath());
        if (info.isSymLink()) {
            *error = QStringLiteral("%1: symbolic links cannot be installed").arg(relative);
            return false;
        }
        if (info.isDir())
            continue;
        if (!info.isFile()) {
            *error = QStringLiteral("%1: not a regular file").arg(relative);
            return false;
        }
        files->insert(relative, FileEntry {info.filePath(), info.size(), info.permissions()});
    }
    return true;
}

bool sameContent(const QString &a, const QString &b)
{
    QFile left(a), right(b);
    if (left.size() != right.size())
        return false;
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly))
        return false;
    while (!left.atEnd()) {
        if (left.read(ChunkSize) != right.read(ChunkSize))
            return false;
    }
    return true;
}

// The Unix mode bits of a file from Qt's permission flags.
uLong unixMode(QFile::Permissions p)
{
    uLong mode = 0;
    const std::pair<QFile::Permission, uLong> bits[]
        = {{QFile::ReadOwner, S_IRUSR}, {QFile::WriteOwner, S_IWUSR}, {QFile::ExeOwner, S_IXUSR},
           {QFile::ReadGroup, S_IRGRP}, {QFile::WriteGroup, S_IWGRP}, {QFile::ExeGroup, S_IXGRP},
           {QFile::ReadOther, S_IROTH}, {QFile::WriteOther, S_IWOTH}, {QFile::ExeOther, S_IXOTH}};
    for (const auto &[flag, bit] : bits) {
        if (p & flag)
            mode |= bit;
    }
    return mode;
}

// minizip's file functions over a QIODevice, so that the archive goes into a QSaveFile.
voidpf deviceOpen(voidpf device, const void *, int)
{
    return device;
}

uLong deviceRead(voidpf, voidpf stream, void *buffer, uLong size)
{
    const qint64 n
        = static_cast<QIODevice *>(stream)->read(static_cast<char *>(buffer), qint64(size));
    return n < 0 ? 0 : uLong(n);
}

uLong deviceWrite(voidpf, voidpf stream, const void *buffer, uLong size)
{
    const qint64 n
        = static_cast<QIODevice *>(stream)->write(static_cast<const char *>(buffer), qint64(size));
    return n < 0 ? 0 : uLong(n);
}

ZPOS64_T deviceTell(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<QIODevice *>(stream)->pos());
}

long deviceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    QIODevice *device = static_cast<QIODevice *>(stream);
    qint64 position = qint64(offset);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        position += device->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        position += device->size();
    return device->seek(position) ? 0 : -1;
}

// The device is committed or dropped by its owner.
int deviceClose(voidpf, voidpf)
{
    return 0;
}

int deviceError(voidpf, voidpf)
{
    return 0;
}

class ZipWriter
{
public:
    explicit ZipWriter(QIODevice *device)
    {
        zlib_filefunc64_def functions = {};
        functions.zopen64_file = deviceOpen;
        functions.zread_file = deviceRead;
        functions.zwrite_file = deviceWrite;
        functions.ztell64_file = deviceTell;
        functions.zseek64_file = deviceSeek;
        functions.zclose_file = deviceClose;
        functions.zerror_file = deviceError;
        functions.opaque = device;
        // minizip asks for a file name; the device is the file.
        m_zip = zipOpen2_64("package", APPEND_STATUS_CREATE, nullptr, &functions);
    }
    ~ZipWriter()
    {
        if (m_zip)
            zipClose(m_zip, nullptr);
    }
    bool isOpen() const { return m_zip != nullptr; }

    // Adds one file entry, deflated (or stored), with a fixed time and the given Unix mode.
    bool open(const QByteArray &name, bool utf8, uLong mode, qint64 size, bool stored = false)
    {
        zip_fileinfo info = {};
        // 1980-01-01 00:00:00, the earliest time ZIP can hold: the same bytes on every build.
        info.tmz_date.tm_mday = 1;
        info.tmz_date.tm_year = 1980;
        info.external_fa = (S_IFREG | mode) << 16;
        return zipOpenNewFileInZip4_64(m_zip, name.constData(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, stored ? 0 : Z_DEFLATED,
                                       stored ? 0 : Z_BEST_COMPRESSION, 0, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, MadeByUnix,
                                       utf8 ? Utf8NameFlag : 0, size >= 0xffffffffLL ? 1 : 0)
            == ZIP_OK;
    }
    bool write(const QByteArray &data)
    {
        return zipWriteInFileInZip(m_zip, data.constData(), unsigned(data.size())) == ZIP_OK;
    }
    bool closeEntry() { return zipCloseFileInZip(m_zip) == ZIP_OK; }
    bool close()
    {
        const int result = zipClose(m_zip, nullptr);
        m_zip = nullptr;
        return result == ZIP_OK;
    }

private:
    zipFile m_zip = nullptr;
};

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

// A file's bytes, mapped; an empty file maps to no bytes.
class Mapped
{
public:
    explicit Mapped(const QString &name)
        : m_file(name)
    {
        if (m_file.open(QIODevice::ReadOnly) && m_file.size() > 0)
            m_data = m_file.map(0, m_file.size());
    }
    bool isValid() const { return m_file.isOpen() && (m_data || m_file.size() == 0); }
    const uchar *data() const { return m_data ? m_data : &m_empty; }
    qint64 size() const { return m_file.size(); }

private:
    QFile m_file;
    uchar *m_data = nullptr;
    static constexpr uchar m_empty = 0;
};

// How large the file is deflated as the archive would hold it.
qint64 deflatedSize(const Mapped &file)
{
    z_stream stream = {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                     Z_DEFAULT_STRATEGY)
        != Z_OK)
        return -1;
    const std::unique_ptr<Bytef[]> out(new Bytef[ChunkSize]);
    qint64 total = 0;
    for (qint64 done = 0;;) {
        const qint64 piece = qMin<qint64>(ChunkSize, file.size() - done);
        stream.next_in = const_cast<Bytef *>(file.data() + done);
        stream.avail_in = uInt(piece);
        done += piece;
        const int flush = done == file.size() ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = out.get();
            stream.avail_out = uInt(ChunkSize);
            result = deflate(&stream, flush);
            total += ChunkSize - stream.avail_out;
        } while (stream.avail_out == 0 && result != Z_STREAM_ERROR);
        if (flush == Z_FINISH || result == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            return result == Z_STREAM_END ? total : -1;
        }
    }
}

struct CCtxFree
{
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};

// The zstd frame that makes newFile from oldFile, written to patchFile; false where none can be
// made. The frame records its result's size and a checksum.
bool writePatch(const Mapped &oldFile, const Mapped &newFile, const QString &patchFile)
{
    const std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    if (!context)
        return false;
    // The window reaches from the end of the new file back to the start of the old one.
    int windowLog = 10; // the smallest window zstd knows
    while (windowLog < MivoFilePatch::MaxWindowLog
           && (qint64(1) << windowLog) < oldFile.size() + newFile.size())
        ++windowLog;
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1);
    if (ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), oldFile.data(), size_t(oldFile.size()))))
        return false;
    QByteArray frame(qsizetype(ZSTD_compressBound(size_t(newFile.size()))), Qt::Uninitialized);
    const size_t made = ZSTD_compress2(context.get(), frame.data(), size_t(frame.size()),
                                       newFile.data(), size_t(newFile.size()));
    if (ZSTD_isError(made))
        return false;
    frame.truncate(qsizetype(made));
    QFile out(patchFile);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(frame) == frame.size()
        && out.flush();
}

} // namespace

MivoPackageBuilder::MivoPackageBuilder(const QByteArray &project, const QByteArray &name,
                                       const QByteArray &type)
    : m_project(project)
    , m_name(name)
    , m_type(type)
{ }

bool MivoPackageBuilder::fail(const QString &reason)
{
    m_errorString = reason;
    return false;
}

QString MivoPackageBuilder::pathProblem(const QString &relative) const
{
    // The reader's own rules: what it refuses to extract, the builder refuses to write.
    if (const QString problem = MivoZipReader::nameProblem(relative.toUtf8(), false);
        !problem.isEmpty())
        return problem;
    const QString fileName = relative.section(QLatin1Char('/'), -1);
    // The installer takes a file whose name starts with "<project>_<name>_<type>" for a marker
    // and installs nothing in its place.
    const QByteArray marker = m_project + '_' + m_name + '_' + m_type;
    if (fileName.toUtf8().startsWith(marker))
        return QStringLiteral("name starts with \"%1\", which the installer never installs")
            .arg(QString::fromUtf8(marker));
    return QString();
}

void MivoPackageBuilder::setVersions(const QByteArray &version, const QByteArray &base)
{
    m_version = version;
    m_base = base;
}

bool MivoPackageBuilder::build(const QString &oldDir, const QString &newDir, const QString &output)
{
    return write(oldDir.isEmpty() ? QStringList() : QStringList {oldDir}, newDir, false, output);
}

bool MivoPackageBuilder::buildFull(const QStringList &previousDirs, const QString &newDir,
                                   const QString &output)
{
    return write(previousDirs, newDir, true, output);
}

bool MivoPackageBuilder::write(const QStringList &oldDirs, const QString &newDir, bool full,
                               const QString &output)
{
    m_summary = Summary();
    m_errorString.clear();
    const QString packageFile = QFileInfo(output).fileName();
    if (!packageFile.endsWith(QLatin1String(".zip")) || packageFile.size() <= 4)
        return fail(QStringLiteral("%1: the package file's name must end with .zip").arg(output));
    // The installer looks for the manifest named like the package file, ".xml" for ".zip".
    const QString manifestName = packageFile.chopped(4) + QLatin1String(".xml");

    // Of several earlier trees, a file any of them had is removed unless the new tree has it;
    // which tree it came from does not matter, only its name.
    QMap<QString, FileEntry> before, after;
    QString error;
    for (const QString &oldDir : oldDirs)
        if (!listTree(oldDir, &before, &error))
            return fail(error);
    if (!listTree(newDir, &after, &error))
        return fail(error);

    // The manifest, and the list of files that go into the package.
    QStringList packed;
    QHash<QString, QString> packedNames; // comparable name -> name
    QByteArray manifest;
    QXmlStreamWriter xml(&manifest);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("package"));
    xml.writeAttribute(QStringLiteral("project"), QString::fromUtf8(m_project));
    xml.writeAttribute(QStringLiteral("name"), QString::fromUtf8(m_name));
    xml.writeAttribute(QStringLiteral("type"), QString::fromUtf8(m_type));
    if (!m_version.isEmpty()) {
        xml.writeAttribute(QStringLiteral("version"), QString::fromUtf8(m_version));
        // Empty for a full package: it was built on no one version.
        xml.writeAttribute(QStringLiteral("base"), QString::fromUtf8(full ? QByteArray() : m_base));
    }
    const auto fileElement = [&xml](const QString &relative, const QString &action) {
        xml.writeEmptyElement(QStringLiteral("file"));
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        xml.writeAttribute(QStringLiteral("path"), slash < 0 ? QString() : relative.left(slash));
        xml.writeAttribute(QStringLiteral("name"), relative.mid(slash + 1));
        xml.writeAttribute(QStringLiteral("action"), action);
    };
    // The patches of a package built on a release, until they go into the archive.
    QTemporaryDir patchDir;
    QHash<QString, QString> patchFiles; // relative path -> its patch

    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.contains(it.key()))
            continue;
        if (const QString problem = pathProblem(it.key()); !problem.isEmpty())
            return fail(QStringLiteral("%1: %2").arg(it.key(), problem));
        fileElement(it.key(), QStringLiteral("remove"));
        ++m_summary.removed;
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = before.constFind(it.key());
        const bool isNew = old == before.cend();
        // A full package brings every file: what is installed may be any of the earlier
        // releases, or a damaged one.
        if (!full && !isNew && sameContent(old->absolute, it->absolute)
            && unixMode(old->permissions) == unixMode(it->permissions))
            continue;
        if (const QString problem = pathProblem(it.key()); !problem.isEmpty())
            return fail(QStringLiteral("%1: %2").arg(it.key(), problem));
        if (MivoZipReader::comparableName(it.key()) == MivoZipReader::comparableName(manifestName))
            return fail(QStringLiteral("%1: has the name of the package's manifest").arg(it.key()));
        // The installation may live on a file system that ignores case, so the reader takes
        // two names that differ only in case for one.
        const QString comparable = MivoZipReader::comparableName(it.key());
        if (const auto clash = packedNames.constFind(comparable); clash != packedNames.cend())
            return fail(QStringLiteral("%1 and %2 differ only in case").arg(*clash, it.key()));
        packedNames.insert(comparable, it.key());
        // A file that the base has too goes as a patch against it, where that is smaller than
        // the file deflated: the installed file is checked against the base's before it is used.
        bool patched = false;
        if (!full && !isNew) {
            if (!patchDir.isValid())
                return fail(QStringLiteral("cannot make a temporary folder for the patches"));
            const Mapped oldFile(old->absolute);
            const Mapped newFile(it->absolute);
            if (!oldFile.isValid() || !newFile.isValid())
                return fail(
                    QStringLiteral("cannot read %1 or %2").arg(old->absolute, it->absolute));
            const QString patchFile = patchDir.filePath(QString::number(patchFiles.size()));
            const qint64 deflated = deflatedSize(newFile);
            if (writePatch(oldFile, newFile, patchFile) && QFileInfo(patchFile).size() < deflated) {
                fileElement(it.key(), QStringLiteral("patch"));
                xml.writeAttribute(QStringLiteral("base-size"), QString::number(oldFile.size()));
                xml.writeAttribute(
                    QStringLiteral("base-sha256"),
                    QString::fromLatin1(MivoFilePatch::sha256Hex(oldFile.data(), oldFile.size())));
                xml.writeAttribute(QStringLiteral("size"), QString::number(newFile.size()));
                xml.writeAttribute(
                    QStringLiteral("sha256"),
                    QString::fromLatin1(MivoFilePatch::sha256Hex(newFile.data(), newFile.size())));
                patchFiles.insert(it.key(), patchFile);
                patched = true;
                ++m_summary.patched;
            } else {
                QFile::remove(patchFile);
            }
        }
        if (!patched)
            fileElement(it.key(), QStringLiteral("add"));
        packed.append(it.key());
        ++(isNew ? m_summary.added : m_summary.changed);
        m_summary.bytes += it->size;
        if (m_summary.bytes > MaxPackageContent)
            return fail(QStringLiteral("the files add up to more than %1 bytes, more than the "
                                       "installer accepts")
                            .arg(MaxPackageContent));
    }
    xml.writeEndElement();
    xml.writeEndDocument();

    // A failure never leaves a package that looks whole, and an earlier package stays until the
    // new one replaces it in one step.
    QDir().mkpath(QFileInfo(output).absolutePath());
    QSaveFile saved(output);
    if (!saved.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot create %1 (%2)").arg(output, saved.errorString()));
    bool ok = false;
    {
        ZipWriter zip(&saved);
        if (!zip.isOpen())
            return fail(QStringLiteral("cannot create %1").arg(output));
        ok = zip.open(manifestName.toUtf8(), !isAscii(manifestName.toUtf8()), 0644, manifest.size())
            && zip.write(manifest) && zip.closeEntry();
        for (qsizetype i = 0; ok && i < packed.size(); ++i) {
            const FileEntry &entry = after.value(packed.at(i));
            const QString patchFile = patchFiles.value(packed.at(i));
            // A patch is stored as it is: zstd has compressed it already.
            QFile file(patchFile.isEmpty() ? entry.absolute : patchFile);
            if (!file.open(QIODevice::ReadOnly)) {
                m_errorString
                    = QStringLiteral("cannot read %1 (%2)").arg(entry.absolute, file.errorString());
                ok = false;
                break;
            }
            const QByteArray name = packed.at(i).toUtf8();
            ok = zip.open(name, !isAscii(name), unixMode(entry.permissions), file.size(),
                          !patchFile.isEmpty());
            while (ok && !file.atEnd()) {
                const QByteArray chunk = file.read(ChunkSize);
                ok = !chunk.isEmpty() && zip.write(chunk);
            }
            ok = ok && zip.closeEntry();
        }
        ok = ok && zip.close();
    }
    if (!ok) {
        saved.cancelWriting();
        return fail(m_errorString.isEmpty()
                        ? QStringLiteral("cannot write %1 (%2)").arg(output, saved.errorString())
                        : m_errorString);
    }
    if (!saved.commit())
        return fail(QStringLiteral("cannot write %1 (%2)").arg(output, saved.errorString()));
    return true;
}
