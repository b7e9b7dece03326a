// An update package as it came over the network: read entry by entry, then extracted and
// installed into a scratch installation, then rolled back.
#include "FuzzScratch.h"
#include "MivoZipReader.h"

#include <zlib.h>

#include <algorithm>

static FuzzScratch *world;

// Counts and checksums what the reader hands over.
class CheckingSink : public QIODevice
{
public:
    quint64 count = 0;
    uLong crc = crc32(0, nullptr, 0);

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(size));
        count += quint64(size);
        return size;
    }
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    world = new FuzzScratch;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzScratch::write(world->packageFile(),
                       QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    {
        // Whatever the reader accepts, it accepts exactly: as many bytes as the central directory
        // declares, with its CRC-32.
        MivoZipReader zip(world->packageFile());
        zip.setSizeLimits(4 * 1024 * 1024, ~quint64(0));
        if (zip.open()) {
            for (const MivoZipReader::Entry &entry : zip.entries()) {
                // Whichever way its name was decoded, an entry stays below the work folder.
                const QList<QStringView> segments = QStringView(entry.name).split(u'/');
                if (entry.name.startsWith(u'/') || entry.name.contains(u'\\')
                    || segments.contains(u"..") || segments.contains(u".")
                    || std::any_of(entry.name.cbegin(), entry.name.cend(),
                                   [](QChar c) { return c.unicode() < 0x20; })) {
                    std::fprintf(stderr, "entry accepted with an unsafe name: %s\n",
                                 qPrintable(entry.name));
                    std::abort();
                }
                CheckingSink sink;
                sink.open(QIODevice::WriteOnly);
                if (zip.extract(entry, &sink) && !entry.isDirectory
                    && (sink.count != entry.size || quint32(sink.crc) != entry.crc)) {
                    std::fprintf(stderr, "entry accepted with other contents: %s\n",
                                 qPrintable(entry.name));
                    std::abort();
                }
            }
        }
    }
    world->installAndCheck();
    return 0;
}
