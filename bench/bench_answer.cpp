// Reads an update server answer of REQUESTS "request" elements from a file, in SEGMENTS reads as
// from the socket, and prints its size, the seconds the reading took and the process's peak
// memory (in one segment the whole answer is in memory at once).
// Usage: bench_answer REQUESTS SEGMENTS
#include "MivoAnswerReader.h"
#include "UpdateDescriptor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>

namespace {
// The peak resident memory of this process in KiB (Linux).
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s REQUESTS SEGMENTS\n", argv[0]);
        return 2;
    }
    const int requests = atoi(argv[1]);
    const int segments = qMax(1, atoi(argv[2]));
    QTemporaryFile file;
    if (!file.open())
        return 1;
    file.write("<?xml version='1.0'?><answer>");
    for (int i = 0; i < requests; ++i)
        file.write("<request project='mivo' name='plugin" + QByteArray::number(i)
                   + "' type='plugin'><version>7.1." + QByteArray::number(i)
                   + "</version><description>A plug-in of the messenger, number "
                   + QByteArray::number(i)
                   + "</description><changelog>Fixes and small changes</changelog>"
                     "<link>http://packages.example/plugin"
                   + QByteArray::number(i) + ".zip</link></request>\n");
    file.write("</answer>");
    file.flush();
    const qint64 size = file.size();
    file.seek(0);

    const long before = peakKiB();
    QElapsedTimer timer;
    timer.start();
    MivoAnswerReader reader(size);
    const qint64 piece = (size + segments - 1) / segments;
    while (!file.atEnd())
        reader.addData(file.read(piece));
    const QVector<UpdateDescriptor *> updates = reader.takeDescriptors();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (updates.size() != requests) {
        std::fprintf(stderr, "read %d descriptors of %d\n", int(updates.size()), requests);
        return 1;
    }
    std::printf("requests %d, %.1f MB in %d segments: %.3f s, peak %ld MiB (%ld MiB before)\n",
                requests, size / 1e6, segments, seconds, peakKiB() / 1024, before / 1024);
    qDeleteAll(updates);
    return 0;
}
