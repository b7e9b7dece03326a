// Reads an update server answer of REQUESTS "request" elements from a file, in SEGMENTS reads as
// from the socket, and prints its size, the seconds the reading took and the process's peak
// memory (in one segment the whole answer is in memory at once). With --write FILE it only writes
// the answer into FILE; with --query HOST:PORT it asks the update server there, as the updater
// does, and reads the answer from the socket.
// Usage: bench_answer REQUESTS SEGMENTS | bench_answer REQUESTS --write FILE
//        | bench_answer REQUESTS --query HOST:PORT
#include "MivoAnswerReader.h"
#include "MivoQueryExchange.h"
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

// Writes an answer of the given number of requests.
void writeAnswer(QIODevice &file, int requests)
{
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
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s REQUESTS SEGMENTS|--write FILE|--query HOST:PORT\n",
                     argv[0]);
        return 2;
    }
    const int requests = atoi(argv[1]);
    const QByteArray mode = argv[2];
    if (mode == "--write" && argc == 4) {
        QFile file(QString::fromLocal8Bit(argv[3]));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        writeAnswer(file, requests);
        return 0;
    }
    if (mode == "--query" && argc == 4) {
        const long before = peakKiB();
        QElapsedTimer timer;
        timer.start();
        MivoQueryExchange exchange;
        exchange.setServer(QString::fromLocal8Bit(argv[3]));
        const bool answered = exchange.run("<s><update/></s>");
        const QVector<UpdateDescriptor> updates = exchange.takeDescriptors();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!answered || updates.size() != requests) {
            std::fprintf(stderr, "%s; read %d descriptors of %d\n",
                         qPrintable(exchange.errorString()), int(updates.size()), requests);
            return 1;
        }
        std::printf("requests %d from the socket: %.3f s, peak %ld MiB (%ld MiB before)\n",
                    requests, seconds, peakKiB() / 1024, before / 1024);
        return 0;
    }
    const int segments = qMax(1, atoi(argv[2]));
    QTemporaryFile file;
    if (!file.open())
        return 1;
    writeAnswer(file, requests);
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
    const QVector<UpdateDescriptor> updates = reader.takeDescriptors();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (updates.size() != requests) {
        std::fprintf(stderr, "read %d descriptors of %d\n", int(updates.size()), requests);
        return 1;
    }
    std::printf("requests %d, %.1f MB in %d segments: %.3f s, peak %ld MiB (%ld MiB before)\n",
                requests, size / 1e6, segments, seconds, peakKiB() / 1024, before / 1024);
    return 0;
}
