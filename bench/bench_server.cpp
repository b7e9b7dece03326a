// Load for the answer service.
//   bench_server PORT CLIENTS QUERIES QUERY_FILE
//     CLIENTS connections at a time, QUERIES queries in all, each a whole exchange (connect,
//     query, answer, close). Prints "QPS P50_MS P99_MS FAILED".
//   bench_server abuse PORT KIND COUNT ABUSE_FILE HONEST_FILE
//     Opens COUNT abusive connections of KIND ("idle": connect and say nothing; "unread": send
//     ABUSE_FILE and never read the answer), then asks HONEST_FILE 20 times, one after the other
//     (5 s each at most), while they stay. Prints "ANSWERED P50_MS MAX_MS ABUSERS_CONNECTED".
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

QByteArray readFile(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int load(quint16 port, int clients, int queries, const QByteArray &query)
{
    std::vector<double> latencies;
    latencies.reserve(size_t(queries));
    int started = 0, failed = 0;
    QElapsedTimer total;
    total.start();
    std::function<void()> next = [&] {
        if (started == queries)
            return;
        ++started;
        auto *socket = new QTcpSocket;
        auto *timer = new QElapsedTimer;
        timer->start();
        auto *answer = new QByteArray;
        QObject::connect(socket, &QTcpSocket::connected, socket, [=] { socket->write(query); });
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [=] { *answer += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket, timer, answer] {
            *answer += socket->readAll();
            if (answer->endsWith("</answer>"))
                latencies.push_back(double(timer->nsecsElapsed()) / 1e6);
            else
                ++failed;
            delete timer;
            delete answer;
            socket->deleteLater();
            if (int(latencies.size()) + failed == queries)
                QCoreApplication::quit();
            else
                next();
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    };
    for (int i = 0; i < clients; ++i)
        next();
    QCoreApplication::exec();
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    std::printf("%.0f %.2f %.2f %d\n", double(latencies.size()) / seconds, at(0.5), at(0.99),
                failed);
    return failed == 0 ? 0 : 1;
}

// One honest exchange, waiting at most 5 s; the latency in ms, or a negative number.
double honestQuery(quint16 port, const QByteArray &query)
{
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write(query);
    QByteArray answer;
    while (timer.elapsed() < 5000 && !answer.endsWith("</answer>")) {
        if (!socket.waitForReadyRead(int(5000 - timer.elapsed()))
            && socket.state() != QAbstractSocket::ConnectedState)
            break;
        answer += socket.readAll();
    }
    return answer.endsWith("</answer>") ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

int abuse(quint16 port, const QByteArray &kind, int count, const QByteArray &abusive,
          const QByteArray &honest)
{
    std::vector<std::unique_ptr<QTcpSocket>> abusers;
    int settled = 0;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // The answer stays in the kernel's buffers and the service's: nothing is taken.
        socket->setReadBufferSize(1);
        QTcpSocket *s = socket.get();
        QObject::connect(s, &QTcpSocket::connected, s, [s, &settled, &kind, &abusive] {
            if (kind == "unread")
                s->write(abusive);
            ++settled;
        });
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [&settled] { ++settled; });
        s->connectToHost(QHostAddress::LocalHost, port);
        abusers.push_back(std::move(socket));
    }
    QElapsedTimer wait;
    wait.start();
    while (settled < count && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Time for the service to take them in and to answer the ones that asked.
    const QDeadlineTimer grace(2000);
    while (!grace.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
        const double ms = honestQuery(port, honest);
        if (ms >= 0)
            latencies.push_back(ms);
    }
    QCoreApplication::processEvents();
    const long connected = std::count_if(abusers.cbegin(), abusers.cend(), [](const auto &s) {
        return s->state() == QAbstractSocket::ConnectedState;
    });
    std::sort(latencies.begin(), latencies.end());
    std::printf("%zu %.2f %.2f %ld\n", latencies.size(),
                latencies.empty() ? 0.0 : latencies[latencies.size() / 2],
                latencies.empty() ? 0.0 : latencies.back(), connected);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 7 && QByteArray(argv[1]) == "abuse")
        return abuse(quint16(QByteArray(argv[2]).toUInt()), argv[3], QByteArray(argv[4]).toInt(),
                     readFile(argv[5]), readFile(argv[6]));
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: bench_server PORT CLIENTS QUERIES QUERY_FILE\n"
                     "       bench_server abuse PORT idle|unread COUNT ABUSE_FILE HONEST_FILE\n");
        return 2;
    }
    return load(quint16(QByteArray(argv[1]).toUInt()), QByteArray(argv[2]).toInt(),
                QByteArray(argv[3]).toInt(), readFile(argv[4]));
}
