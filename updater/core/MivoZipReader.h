#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>

class QIODevice;

// Reads the ZIP archive of an update package. minizip finds the central directory and walks it;
// every entry is then checked here against the format itself, since the library opens entries it
// cannot read (other compression methods, sizes kept only in a ZIP64 field) and reports success.
// open() looks at every entry before a byte is extracted: its name, method and sizes, its local
// header and data descriptor, where its data lies. extract() copies one entry and refuses it when
// the bytes written differ from the central directory in number or CRC-32.
class MivoZipReader
{
public:
    struct Entry
    {
        // The name as the archive means it: UTF-8 when the entry is flagged so, from Info-ZIP's
        // Unicode Path field, or made on Unix or macOS and valid UTF-8; else Latin-1.
        QString name;
        QByteArray rawName;
        bool isDirectory = false;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 unixMode = 0; // the permission bits an entry made on Unix records, else 0
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        // Positions in the file, whatever precedes the archive included.
        quint64 localHeader = 0;
        quint64 dataStart = 0;
        quint64 end = 0; // after the data and its descriptor
    };

    explicit MivoZipReader(const QString &fileName);
    ~MivoZipReader();
    MivoZipReader(const MivoZipReader &) = delete;
    MivoZipReader &operator=(const MivoZipReader &) = delete;

    // The most the entries may hold together, and the room there is for them.
    void setSizeLimits(quint64 maxTotal, quint64 freeSpace);

    [[nodiscard]] bool open();
    const QList<Entry> &entries() const { return entryList; }
    // Writes the entry's contents to out. On a failure to write, out's own error is set too.
    [[nodiscard]] bool extract(const Entry &entry, QIODevice *out);

    // Why the last call failed, translated.
    QString errorString() const { return error; }
    // The entry the last error is about, as it can be shown (control characters as "?"); empty
    // when it concerns the whole archive.
    QString errorEntry() const { return errorName; }

    // Why an entry name cannot be extracted, or an empty string when it can. Entries are relative
    // paths below the extraction folder, never anything that could climb out of it.
    static QString nameProblem(const QByteArray &name, bool isDirectory);
    // The form in which two names are the same file: without a folder's trailing "/", and
    // without case, as on the file systems the packages are made for.
    static QString comparableName(const QString &name);

private:
    struct ZipCloser
    {
        void operator()(void *zip) const;
    };

    bool readEndOfArchive();
    bool readEntry(void *info, const QByteArray &extra, quint64 centralRecord, Entry *entry);
    bool readLocalHeader(Entry *entry, const QString &shown);
    bool readDescriptor(Entry *entry, const QString &shown);
    bool checkOverlaps();
    bool fail(const QString &entry, const QString &reason);
    QByteArray readAt(quint64 position, qint64 size);

    QFile file;
    std::unique_ptr<void, ZipCloser> zip;
    QList<Entry> entryList;
    quint64 maxTotal = ~quint64(0);
    quint64 freeSpace = ~quint64(0);
    quint64 archiveSize = 0;
    // Where the archive starts in the file (a self-extractor's program comes before it), where
    // its central directory starts, and how many entries that lists.
    quint64 archiveStart = 0;
    quint64 centralStart = 0;
    quint64 centralOffset = 0;
    quint64 entryCount = 0;
    QString error;
    QString errorName;
    std::unique_ptr<char[]> input;
    std::unique_ptr<char[]> output;
};
