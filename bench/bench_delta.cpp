// Applies the patches of a delta package as the updater does, and extracts the same files from
// the release's full package, and prints the seconds each took.
//   bench_delta compare DELTA.zip FULL.zip BASE_DIR WORK_DIR
//       prints "<patch seconds> <extract seconds> <patched files> <largest result bytes>
//       <seconds of the digests>"; the patched files are compared with the extracted ones, byte
//       for byte
//   bench_delta patch DELTA.zip BASE_DIR WORK_DIR
//       only applies the patches (for the peak memory, measured from outside)
// Applying counts reading each stored patch out of the delta package, as the updater must before
// it patches; extracting counts inflating each file out of the full package. Both are repeated,
// alternately, until applying has taken 0.2 s, and each time is the mean.
#include "MivoFilePatch.h"
#include "MivoZipReader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

struct Patched
{
    QString relative;
    MivoFilePatch::Expected expected;
};

bool fail(const QString &message)
{
    std::fprintf(stderr, "bench_delta: %s\n", qPrintable(message));
    return false;
}

// The "patch" entries of the package's manifest.
bool readManifest(const QString &package, QList<Patched> *patched)
{
    MivoZipReader zip(package);
    if (!zip.open())
        return fail(package + QLatin1String(": ") + zip.errorString());
    const QString manifestName = QFileInfo(package).fileName().chopped(4) + QLatin1String(".xml");
    for (const MivoZipReader::Entry &entry : zip.entries()) {
        if (entry.name != manifestName)
            continue;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!zip.extract(entry, &buffer))
            return fail(package + QLatin1String(": ") + zip.errorString());
        QXmlStreamReader xml(buffer.data());
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement
                || xml.name() != QLatin1String("file"))
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            if (a.value(QLatin1String("action")) != QLatin1String("patch"))
                continue;
            const QString path = a.value(QLatin1String("path")).toString();
            Patched p;
            p.relative = (path.isEmpty() ? QString() : path + QLatin1Char('/'))
                + a.value(QLatin1String("name")).toString();
            p.expected.baseSize = a.value(QLatin1String("base-size")).toLongLong();
            p.expected.baseSha256 = a.value(QLatin1String("base-sha256")).toLatin1();
            p.expected.size = a.value(QLatin1String("size")).toLongLong();
            p.expected.sha256 = a.value(QLatin1String("sha256")).toLatin1();
            patched->append(p);
        }
        return true;
    }
    return fail(package + QLatin1String(": no manifest"));
}

bool extractEntries(const QString &package, const QList<Patched> &files, const QString &into)
{
    MivoZipReader zip(package);
    if (!zip.open())
        return fail(package + QLatin1String(": ") + zip.errorString());
    QHash<QString, const MivoZipReader::Entry *> byName;
    for (const MivoZipReader::Entry &entry : zip.entries())
        byName.insert(entry.name, &entry);
    for (const Patched &p : files) {
        const MivoZipReader::Entry *entry = byName.value(p.relative);
        if (!entry)
            return fail(package + QLatin1String(" has no ") + p.relative);
        const QString target = into + QLatin1Char('/') + p.relative;
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly) || !zip.extract(*entry, &out))
            return fail(target + QLatin1String(": ") + zip.errorString());
    }
    return true;
}

bool applyPatches(const QString &delta, const QList<Patched> &files, const QString &base,
                  const QString &work)
{
    // The patches as the package holds them (stored), then applied to the installed files.
    if (!extractEntries(delta, files, work + QLatin1String("/patches")))
        return false;
    for (const Patched &p : files) {
        const QString output = work + QLatin1String("/patched/") + p.relative;
        QDir().mkpath(QFileInfo(output).absolutePath());
        MivoFilePatch patch;
        if (!patch.apply(base + QLatin1Char('/') + p.relative,
                         work + QLatin1String("/patches/") + p.relative, output, p.expected))
            return fail(p.relative + QLatin1String(": ") + patch.errorString());
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool compare = args.size() == 6 && args.at(1) == QLatin1String("compare");
    const bool patchOnly = args.size() == 5 && args.at(1) == QLatin1String("patch");
    if (!compare && !patchOnly) {
        std::fprintf(stderr,
                     "usage: bench_delta compare DELTA.zip FULL.zip BASE_DIR WORK_DIR\n"
                     "       bench_delta patch DELTA.zip BASE_DIR WORK_DIR\n");
        return 2;
    }
    const QString delta = args.at(2);
    const QString base = compare ? args.at(4) : args.at(3);
    const QString work = compare ? args.at(5) : args.at(4);
    QList<Patched> files;
    if (!readManifest(delta, &files))
        return 1;
    QDir(work).removeRecursively();
    // The updater has hashed the downloaded package before it applies a patch: the crypto
    // library's one-time set-up (finding its SHA-256 code, about a millisecond) is behind it.
    MivoFilePatch::sha256Hex(reinterpret_cast<const uchar *>(""), 0);
    QElapsedTimer timer;
    timer.start();
    if (!applyPatches(delta, files, base, work))
        return 1;
    double patchSeconds = timer.nsecsElapsed() / 1e9;
    if (patchOnly) {
        std::printf("%.6f %d\n", patchSeconds, int(files.size()));
        return 0;
    }
    timer.restart();
    if (!extractEntries(args.at(3), files, work + QLatin1String("/extracted")))
        return 1;
    double extractSeconds = timer.nsecsElapsed() / 1e9;
    // A release of a few small files takes milliseconds, where the clock and the file system's
    // moods decide: both sides are then done again, alternately, until applying has taken 0.2 s
    // in all, and each side's time is the mean.
    int times = 1;
    while (patchSeconds < 0.2 && times < 1000) {
        for (const char *folder : {"/patches", "/patched", "/extracted"})
            QDir(work + QLatin1String(folder)).removeRecursively();
        timer.restart();
        if (!applyPatches(delta, files, base, work))
            return 1;
        patchSeconds += timer.nsecsElapsed() / 1e9;
        timer.restart();
        if (!extractEntries(args.at(3), files, work + QLatin1String("/extracted")))
            return 1;
        extractSeconds += timer.nsecsElapsed() / 1e9;
        ++times;
    }
    patchSeconds /= times;
    extractSeconds /= times;
    // What of applying is the two checks the updater makes around each patch (the installed
    // file's digest before, the result's after), hashed the same way.
    timer.restart();
    for (const Patched &p : std::as_const(files)) {
        for (const QString &path : {base + QLatin1Char('/') + p.relative,
                                    work + QLatin1String("/patched/") + p.relative}) {
            QFile file(path);
            uchar *bytes = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
            if (!bytes && file.size() > 0)
                return fail(path + QLatin1String(": cannot map it")) ? 0 : 1;
            if (MivoFilePatch::sha256Hex(bytes, file.size()).isEmpty())
                return 1;
        }
    }
    const double checkSeconds = timer.nsecsElapsed() / 1e9;
    qint64 largest = 0;
    for (const Patched &p : std::as_const(files)) {
        largest = qMax(largest, p.expected.size);
        QFile a(work + QLatin1String("/patched/") + p.relative);
        QFile b(work + QLatin1String("/extracted/") + p.relative);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
            return fail(p.relative + QLatin1String(": cannot compare")) ? 0 : 1;
        while (!a.atEnd() || !b.atEnd()) {
            if (a.read(1 << 20) != b.read(1 << 20))
                return fail(p.relative + QLatin1String(": patched and extracted differ")) ? 0 : 1;
        }
    }
    std::printf("%.6f %.6f %d %lld %.6f\n", patchSeconds, extractSeconds, int(files.size()),
                static_cast<long long>(largest), checkSeconds);
    return 0;
}
