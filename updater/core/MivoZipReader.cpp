#include "MivoZipReader.h"

#include "MivoPlatform.h"
#include "MivoTr.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <unzip.h>
#include <zlib.h>

namespace {

// Large enough that reading a big entry is not dominated by calls into the inflater, small
// enough that an entry is never held in memory whole.
constexpr unsigned ChunkSize = 256 * 1024;
// Entry names longer than this are refused.
constexpr int MaxEntryName = 255;

// Record signatures and fixed sizes of the ZIP format (PKWARE's APPNOTE).
constexpr quint32 CentralSignature = 0x02014b50;
constexpr quint32 LocalSignature = 0x04034b50;
constexpr quint32 DescriptorSignature = 0x08074b50;
constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr int CentralSize = 46;
constexpr int LocalSize = 30;
constexpr int EndSize = 22;
constexpr int Zip64LocatorSize = 20;
constexpr int Zip64EndSize = 56;
constexpr int MaxComment = 0xffff;
constexpr quint16 Zip64ExtraId = 0x0001;
// Info-ZIP's Unicode Path field: version 1, the CRC-32 of the header's name, the name in UTF-8.
constexpr quint16 UnicodePathExtraId = 0x7075;
constexpr int UnicodePathHead = 5;
// A 32-bit size or offset of this value stands for the 64-bit one in the ZIP64 extra field.
constexpr quint32 InZip64 = 0xffffffff;
// Largest name and extra field a 16-bit length can give.
constexpr int MaxField = 0xffff;

// General-purpose flag bits.
constexpr quint16 FlagEncrypted = 0x0001;
constexpr quint16 FlagDescriptor = 0x0008;
constexpr quint16 FlagStrongEncryption = 0x0040;
constexpr quint16 FlagUtf8 = 0x0800;
constexpr quint16 FlagMaskedHeaders = 0x2000;

// Hosts in "version made by" whose tools store UTF-8 names without setting FlagUtf8: Info-ZIP
// on Unix, the macOS Archive Utility and ditto.
constexpr uLong HostUnix = 3;
constexpr uLong HostDarwin = 19;

constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;

template<typename T> T le(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<T>(bytes.constData() + at);
}

// The names the format gives the methods we do not read, so that the message says what a
// publisher's tool did.
QString methodName(quint16 method)
{
    switch (method) {
    case 1:
        return QStringLiteral("shrink");
    case 2:
    case 3:
    case 4:
    case 5:
        return QStringLiteral("reduce");
    case 6:
        return QStringLiteral("implode");
    case 9:
        return QStringLiteral("Deflate64");
    case 10:
        return QStringLiteral("PKWARE DCL implode");
    case 12:
        return QStringLiteral("bzip2");
    case 14:
        return QStringLiteral("LZMA");
    case 16:
        return QStringLiteral("IBM z/OS CMPSC");
    case 18:
        return QStringLiteral("IBM TERSE");
    case 19:
        return QStringLiteral("IBM LZ77");
    case 20:
    case 93:
        return QStringLiteral("Zstandard");
    case 94:
        return QStringLiteral("MP3");
    case 95:
        return QStringLiteral("XZ");
    case 96:
        return QStringLiteral("JPEG");
    case 97:
        return QStringLiteral("WavPack");
    case 98:
        return QStringLiteral("PPMd");
    case 99:
        return QStringLiteral("AES");
    default:
        return QString();
    }
}

QString shownName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    return shown;
}

// The data of the extra field with this id. Returns false when there is none, or when the fields
// before it run past the end.
bool extraField(const QByteArray &extra, quint16 wantedId, QByteArray *data)
{
    for (int at = 0; at + 4 <= extra.size();) {
        const quint16 id = le<quint16>(extra, at);
        const int size = le<quint16>(extra, at + 2);
        at += 4;
        if (at + size > extra.size())
            return false;
        if (id == wantedId) {
            *data = extra.mid(at, size);
            return true;
        }
        at += size;
    }
    return false;
}

// The values of the ZIP64 extra field, in the order the format stores them, for the fields that
// hold InZip64. Returns false when the field is missing or too short to hold them.
bool readZip64(const QByteArray &extra, const QList<quint64 *> &wanted)
{
    if (wanted.isEmpty())
        return true;
    QByteArray field;
    if (!extraField(extra, Zip64ExtraId, &field) || field.size() < 8 * wanted.size())
        return false;
    for (int i = 0; i < wanted.size(); ++i)
        *wanted.at(i) = le<quint64>(field, 8 * i);
    return true;
}

// A BOM at the start is a character of the name like any other: skipping it would let
// "\xef\xbb\xbf.." pass the name checks as one name and be written as another.
bool fromUtf8(const QByteArray &bytes, QString *name)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    *name = utf8(bytes);
    return !utf8.hasError();
}

// The name of Info-ZIP's Unicode Path field, when the field is sound and was written for the
// name the header holds. A tool that renames an entry without knowing the field leaves it with
// the old name's CRC-32, so a field that does not match is passed over, as is one in a layout
// we do not know.
bool unicodePath(const QByteArray &extra, const QByteArray &headerName, QByteArray *path)
{
    QByteArray field;
    if (!extraField(extra, UnicodePathExtraId, &field) || field.size() <= UnicodePathHead
        || field.at(0) != 1)
        return false;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(headerName.constData()),
                            uInt(headerName.size()));
    if (le<quint32>(field, 1) != quint32(crc))
        return false;
    *path = field.mid(UnicodePathHead);
    return true;
}

struct Inflater
{
    Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    z_stream stream = {};
    bool ready = false;
};

} // namespace

void MivoZipReader::ZipCloser::operator()(void *handle) const
{
    unzClose(static_cast<unzFile>(handle));
}

MivoZipReader::MivoZipReader(const QString &fileName)
    : file(fileName)
{ }

MivoZipReader::~MivoZipReader() = default;

void MivoZipReader::setSizeLimits(quint64 total, quint64 space)
{
    maxTotal = total;
    freeSpace = space;
}

bool MivoZipReader::fail(const QString &entry, const QString &why)
{
    errorName = entry;
    error = why;
    return false;
}

QByteArray MivoZipReader::readAt(quint64 position, qint64 size)
{
    if (position > archiveSize || !file.seek(qint64(position)))
        return QByteArray();
    return file.read(size);
}

QString MivoZipReader::nameProblem(const QByteArray &name, bool isDirectory)
{
    if (name.isEmpty())
        return MivoTr::tr("empty name", "nc");
    if (name.size() > MaxEntryName)
        return MivoTr::tr("name longer than %1 bytes", "nc").arg(MaxEntryName);
    for (const char c : name) {
        const uchar u = uchar(c);
        if (u < 0x20 || u == 0x7f)
            return MivoTr::tr("control character in name", "nc");
        if (c == '\\')
            return MivoTr::tr("backslash in name", "nc");
    }
    if (name.startsWith('/'))
        return MivoTr::tr("absolute name", "nc");
    if (name.size() >= 2 && name.at(1) == ':' && std::isalpha(uchar(name.at(0))))
        return MivoTr::tr("drive letter in name", "nc");
    const QList<QByteArray> segments = name.split('/');
    for (int i = 0; i < segments.size(); ++i) {
        const QByteArray &segment = segments.at(i);
        if (segment == "..")
            return MivoTr::tr("\"..\" in name", "nc");
        if (segment == ".")
            return MivoTr::tr("\".\" in name", "nc");
        if (segment.isEmpty() && !(isDirectory && i == segments.size() - 1))
            return MivoTr::tr("empty folder name", "nc");
        // Written under a name the system changes, the entry would not be the file checked.
        if (!segment.isEmpty())
            if (const QString problem = MivoPlatform::nameProblem(QString::fromUtf8(segment));
                !problem.isEmpty())
                return problem;
    }
    return QString();
}

QString MivoZipReader::comparableName(const QString &name)
{
    QString comparable = name.toCaseFolded();
    if (comparable.endsWith(QLatin1Char('/')))
        comparable.chop(1);
    return comparable;
}

bool MivoZipReader::open()
{
    entryList.clear();
    error.clear();
    errorName.clear();
    // Reads are of headers at scattered places, or of whole chunks: Qt's buffer would only copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(QString(), file.errorString());
    archiveSize = quint64(file.size());
    if (!readEndOfArchive())
        return false;
    zip.reset(unzOpen64(QFile::encodeName(file.fileName()).constData()));
    unz_global_info64 global;
    if (!zip || unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK)
        return fail(QString(), MivoTr::tr("not a ZIP archive", "nc"));
    if (global.number_entry != entryCount)
        return fail(QString(), MivoTr::tr("damaged central directory", "nc"));
    if (entryCount == 0)
        return true;

    QByteArray name(MaxField + 1, Qt::Uninitialized);
    QByteArray extra(MaxField + 1, Qt::Uninitialized);
    QHash<QString, QString> seen;
    quint64 total = 0;
    int status = unzGoToFirstFile(zip.get());
    for (; status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
        unz_file_info64 info;
        unz64_file_pos position;
        if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), uLong(name.size()), extra.data(),
                                    uLong(extra.size()), nullptr, 0)
                != UNZ_OK
            || unzGetFilePos64(zip.get(), &position) != UNZ_OK)
            break;
        // The library and we must agree on where the central directory starts.
        if (entryList.isEmpty() && position.pos_in_zip_directory != centralOffset)
            return fail(QString(), MivoTr::tr("damaged central directory", "nc"));
        Entry entry;
        entry.rawName = name.left(int(info.size_filename));
        entry.flags = quint16(info.flag);
        entry.method = quint16(info.compression_method);
        entry.crc = quint32(info.crc);
        entry.isDirectory = entry.rawName.endsWith('/');
        // Entries made on Unix (3) carry their mode in the upper half of the external attributes.
        constexpr uLong MadeOnUnix = 3;
        if ((info.version >> 8) == MadeOnUnix)
            entry.unixMode = quint32(info.external_fa >> 16) & 07777;
        if (!readEntry(&info, extra.left(int(info.size_file_extra)),
                       archiveStart + position.pos_in_zip_directory, &entry))
            return false;
        const QString shown = shownName(entry.name);
        const QString comparable = comparableName(entry.name);
        if (seen.contains(comparable))
            return fail(shown,
                        MivoTr::tr("another entry has the same name (%1)", "nc")
                            .arg(seen.value(comparable)));
        seen.insert(comparable, shown);
        total += entry.size;
        if (total > maxTotal || total < entry.size)
            return fail(shown,
                        MivoTr::tr("the entries hold more than the %1 allowed", "nc")
                            .arg(QLocale().formattedDataSize(qint64(maxTotal))));
        if (total > freeSpace)
            return fail(shown,
                        MivoTr::tr("the entries need more than the %1 free on the disk", "nc")
                            .arg(QLocale().formattedDataSize(qint64(freeSpace))));
        entryList.append(entry);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE || quint64(entryList.size()) != entryCount)
        return fail(QString(), MivoTr::tr("damaged central directory", "nc"));
    return checkOverlaps();
}

bool MivoZipReader::readEndOfArchive()
{
    // The end record is the last thing in the file but for its comment.
    const qint64 tailSize = qint64(std::min<quint64>(archiveSize, EndSize + MaxComment));
    const QByteArray tail = readAt(archiveSize - quint64(tailSize), tailSize);
    int at = tail.size() - EndSize;
    for (; at >= 0; --at)
        if (le<quint32>(tail, at) == EndSignature
            && at + EndSize + le<quint16>(tail, at + 20) <= tail.size())
            break;
    if (at < 0)
        return fail(QString(), MivoTr::tr("not a ZIP archive", "nc"));
    const quint64 endPosition = archiveSize - quint64(tailSize) + quint64(at);
    if (le<quint16>(tail, at + 4) != 0 || le<quint16>(tail, at + 6) != 0)
        return fail(QString(), MivoTr::tr("archive in several parts", "nc"));
    entryCount = le<quint16>(tail, at + 10);
    quint64 centralSize = le<quint32>(tail, at + 12);
    centralOffset = le<quint32>(tail, at + 16);
    quint64 centralEnd = endPosition;

    if (endPosition >= Zip64LocatorSize) {
        const QByteArray locator = readAt(endPosition - Zip64LocatorSize, Zip64LocatorSize);
        if (locator.size() == Zip64LocatorSize
            && le<quint32>(locator, 0) == Zip64LocatorSignature) {
            const quint64 recordPosition = le<quint64>(locator, 8);
            const QByteArray record = readAt(recordPosition, Zip64EndSize);
            if (record.size() != Zip64EndSize || le<quint32>(record, 0) != Zip64EndSignature
                || recordPosition > endPosition - Zip64LocatorSize)
                return fail(QString(), MivoTr::tr("damaged ZIP64 end record", "nc"));
            if (le<quint32>(record, 16) != 0 || le<quint32>(record, 20) != 0)
                return fail(QString(), MivoTr::tr("archive in several parts", "nc"));
            entryCount = le<quint64>(record, 32);
            centralSize = le<quint64>(record, 40);
            centralOffset = le<quint64>(record, 48);
            centralEnd = recordPosition;
        }
    }
    if (centralSize > centralEnd || centralOffset > centralEnd - centralSize)
        return fail(QString(), MivoTr::tr("damaged central directory", "nc"));
    centralStart = centralEnd - centralSize;
    archiveStart = centralStart - centralOffset;
    return true;
}

bool MivoZipReader::readEntry(void *infoHandle, const QByteArray &extra, quint64 centralRecord,
                              Entry *entry)
{
    const auto *info = static_cast<const unz_file_info64 *>(infoHandle);
    QByteArray field;
    bool utf8 = true;
    bool validName = true;
    const uLong host = info->version >> 8;
    if (entry->flags & FlagUtf8) {
        validName = fromUtf8(entry->rawName, &entry->name);
    } else if (unicodePath(extra, entry->rawName, &field)
               && field.endsWith('/') == entry->isDirectory && fromUtf8(field, &entry->name)) {
        // Info-ZIP's name for a header name in some local code page.
    } else if ((host == HostUnix || host == HostDarwin) && fromUtf8(entry->rawName, &entry->name)) {
        // Stored without the flag by tools that write the names as the file system holds them.
    } else {
        entry->name = QString::fromLatin1(entry->rawName);
        utf8 = false;
    }
    // The checks look at the bytes of the name the entry is written under.
    QByteArray nameBytes = entry->rawName;
    if (utf8 && validName) {
        // macOS hands out names decomposed (e and U+0301 for \u00e9) and its tools store them so;
        // a manifest, and the file systems the packages are made for, use the composed form.
        entry->name = entry->name.normalized(QString::NormalizationForm_C);
        nameBytes = entry->name.toUtf8();
    }
    const QString shown = shownName(entry->name);
    QString problem = nameProblem(nameBytes, entry->isDirectory);
    if (problem.isEmpty() && !validName)
        problem = MivoTr::tr("name flagged as UTF-8 is not valid UTF-8", "nc");
    if (problem.isEmpty()
        && (entry->flags & (FlagEncrypted | FlagStrongEncryption | FlagMaskedHeaders)))
        problem = MivoTr::tr("encrypted entry", "nc");
    if (problem.isEmpty() && entry->method != MethodStored && entry->method != MethodDeflated) {
        const QString name = methodName(entry->method);
        problem = name.isEmpty()
            ? MivoTr::tr("unsupported compression method %1", "nc").arg(entry->method)
            : MivoTr::tr("unsupported compression method %1 (%2)", "nc")
                  .arg(entry->method)
                  .arg(name);
    }
    if (!problem.isEmpty())
        return fail(shown, problem);

    // The 32-bit fields as they stand, since the library may or may not have replaced them.
    const QByteArray record = readAt(centralRecord, CentralSize);
    if (record.size() != CentralSize || le<quint32>(record, 0) != CentralSignature
        || le<quint16>(record, 8) != entry->flags || le<quint16>(record, 10) != entry->method
        || le<quint32>(record, 16) != entry->crc || le<quint16>(record, 28) != info->size_filename)
        return fail(QString(), MivoTr::tr("damaged central directory", "nc"));
    entry->compressedSize = le<quint32>(record, 20);
    entry->size = le<quint32>(record, 24);
    quint64 localOffset = le<quint32>(record, 42);
    QList<quint64 *> wanted;
    if (entry->size == InZip64)
        wanted.append(&entry->size);
    if (entry->compressedSize == InZip64)
        wanted.append(&entry->compressedSize);
    if (localOffset == InZip64)
        wanted.append(&localOffset);
    if (!readZip64(extra, wanted))
        return fail(shown, MivoTr::tr("ZIP64 extra field missing or too short", "nc"));
    if (entry->method == MethodStored && entry->compressedSize != entry->size)
        return fail(shown, MivoTr::tr("stored entry whose two sizes differ", "nc"));
    if (entry->isDirectory && entry->size != 0)
        return fail(shown, MivoTr::tr("folder entry with contents", "nc"));
    if (localOffset > centralStart - archiveStart)
        return fail(shown, MivoTr::tr("entry beyond the end of the archive", "nc"));
    entry->localHeader = archiveStart + localOffset;
    return readLocalHeader(entry, shown);
}

bool MivoZipReader::readLocalHeader(Entry *entry, const QString &shown)
{
    const QByteArray header = readAt(entry->localHeader, LocalSize);
    if (header.size() != LocalSize || le<quint32>(header, 0) != LocalSignature)
        return fail(shown, MivoTr::tr("no local header where the central directory points", "nc"));
    const quint16 flags = le<quint16>(header, 6);
    const int nameSize = le<quint16>(header, 26);
    const int extraSize = le<quint16>(header, 28);
    const QByteArray rest = readAt(entry->localHeader + LocalSize, nameSize + extraSize);
    if (rest.size() != nameSize + extraSize)
        return fail(shown, MivoTr::tr("entry beyond the end of the archive", "nc"));
    if (rest.left(nameSize) != entry->rawName)
        return fail(shown, MivoTr::tr("local header names another entry", "nc"));
    if (le<quint16>(header, 8) != entry->method)
        return fail(
            shown,
            MivoTr::tr("local header and central directory differ in the compression method",
                       "nc"));
    if ((flags & FlagEncrypted) != (entry->flags & FlagEncrypted))
        return fail(shown, MivoTr::tr("encrypted entry", "nc"));
    // With a data descriptor the local header's CRC and sizes are placeholders; the real ones
    // follow the data.
    if (!(flags & FlagDescriptor)) {
        quint64 compressedSize = le<quint32>(header, 18);
        quint64 size = le<quint32>(header, 22);
        // The local ZIP64 field holds both sizes whenever it is there.
        QList<quint64 *> wanted;
        if (size == InZip64 || compressedSize == InZip64)
            wanted = {&size, &compressedSize};
        if (!readZip64(rest.mid(nameSize), wanted))
            return fail(shown, MivoTr::tr("ZIP64 extra field missing or too short", "nc"));
        if (le<quint32>(header, 14) != entry->crc)
            return fail(
                shown, MivoTr::tr("local header and central directory differ in the CRC-32", "nc"));
        if (compressedSize != entry->compressedSize || size != entry->size)
            return fail(shown,
                        MivoTr::tr("local header and central directory differ in the sizes", "nc"));
    }
    entry->dataStart = entry->localHeader + LocalSize + quint64(nameSize + extraSize);
    entry->end = entry->dataStart + entry->compressedSize;
    if (entry->end < entry->dataStart || entry->end > centralStart)
        return fail(shown, MivoTr::tr("entry beyond the end of the archive", "nc"));
    return !(flags & FlagDescriptor) || readDescriptor(entry, shown);
}

bool MivoZipReader::readDescriptor(Entry *entry, const QString &shown)
{
    // Four forms are in use: with or without the signature, with 32- or 64-bit sizes. The
    // descriptor is sound when one of them says what the central directory says.
    const QByteArray bytes
        = readAt(entry->end, qint64(std::min<quint64>(24, centralStart - entry->end)));
    for (const int signature : {4, 0}) {
        if (signature && (bytes.size() < 4 || le<quint32>(bytes, 0) != DescriptorSignature))
            continue;
        for (const int width : {4, 8}) {
            const int size = signature + 4 + 2 * width;
            if (bytes.size() < size || le<quint32>(bytes, signature) != entry->crc)
                continue;
            const quint64 compressedSize = width == 4 ? le<quint32>(bytes, signature + 4)
                                                      : le<quint64>(bytes, signature + 4);
            const quint64 uncompressedSize = width == 4 ? le<quint32>(bytes, signature + 8)
                                                        : le<quint64>(bytes, signature + 12);
            if (compressedSize == entry->compressedSize && uncompressedSize == entry->size) {
                entry->end += quint64(size);
                return true;
            }
        }
    }
    return fail(shown, MivoTr::tr("data descriptor differs from the central directory", "nc"));
}

bool MivoZipReader::checkOverlaps()
{
    // Entries that share their bytes make a small archive expand without end.
    QList<const Entry *> byPosition;
    for (const Entry &entry : std::as_const(entryList))
        byPosition.append(&entry);
    std::sort(byPosition.begin(), byPosition.end(),
              [](const Entry *a, const Entry *b) { return a->localHeader < b->localHeader; });
    for (int i = 1; i < byPosition.size(); ++i)
        if (byPosition.at(i)->localHeader < byPosition.at(i - 1)->end)
            return fail(
                shownName(byPosition.at(i)->name),
                MivoTr::tr("entry overlaps %1", "nc").arg(shownName(byPosition.at(i - 1)->name)));
    return true;
}

bool MivoZipReader::extract(const Entry &entry, QIODevice *out)
{
    error.clear();
    errorName.clear();
    const QString shown = shownName(entry.name);
    if (entry.isDirectory)
        return true;
    if (!file.seek(qint64(entry.dataStart)))
        return fail(shown, file.errorString());

    // One pair of buffers for all entries: most entries of a package are small.
    if (!input) {
        input.reset(new char[ChunkSize]);
        output.reset(new char[ChunkSize]);
    }
    quint64 unread = entry.compressedSize;
    quint64 written = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto readMore = [&]() -> qint64 {
        const qint64 n = file.read(input.get(), qint64(std::min<quint64>(ChunkSize, unread)));
        if (n > 0)
            unread -= quint64(n);
        return n;
    };
    auto write = [&](const char *data, qint64 n) {
        if (written + quint64(n) > entry.size)
            return fail(
                shown,
                MivoTr::tr("more data than the %1 bytes the central directory declares", "nc")
                    .arg(entry.size));
        if (out->write(data, n) != n)
            return fail(shown, out->errorString());
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(n));
        written += quint64(n);
        return true;
    };

    if (entry.method == MethodStored) {
        while (unread > 0) {
            const qint64 n = readMore();
            if (n <= 0)
                return fail(shown, MivoTr::tr("the archive ends inside the entry", "nc"));
            if (!write(input.get(), n))
                return false;
        }
    } else {
        Inflater inflater;
        z_stream &stream = inflater.stream;
        if (!inflater.ready)
            return fail(shown, MivoTr::tr("damaged compressed data", "nc"));
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0 && unread > 0) {
                const qint64 n = readMore();
                if (n <= 0)
                    return fail(shown, MivoTr::tr("the archive ends inside the entry", "nc"));
                stream.next_in = reinterpret_cast<Bytef *>(input.get());
                stream.avail_in = uInt(n);
            }
            stream.next_out = reinterpret_cast<Bytef *>(output.get());
            stream.avail_out = ChunkSize;
            status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_BUF_ERROR && stream.avail_in == 0 && unread == 0)
                return fail(shown,
                            MivoTr::tr("the compressed data ends before the entry does", "nc"));
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return fail(shown, MivoTr::tr("damaged compressed data", "nc"));
            const qint64 produced = qint64(ChunkSize - stream.avail_out);
            if (produced > 0 && !write(output.get(), produced))
                return false;
        }
        if (stream.avail_in > 0 || unread > 0)
            return fail(
                shown,
                MivoTr::tr("the compressed data is shorter than the size declared for it", "nc"));
    }
    if (written != entry.size)
        return fail(shown,
                    MivoTr::tr("%1 bytes instead of the %2 the central directory declares", "nc")
                        .arg(written)
                        .arg(entry.size));
    if (quint32(crc) != entry.crc)
        return fail(shown,
                    MivoTr::tr("CRC-32 %1 instead of the %2 the central directory declares", "nc")
                        .arg(quint32(crc), 8, 16, QLatin1Char('0'))
                        .arg(entry.crc, 8, 16, QLatin1Char('0')));
    return true;
}
