// Load for the answer service.
//   bench_server PORT CLIENTS QUERIES QUERY_FILE
//     CLIENTS connections at a time, QUERIES queries in all, each a whole exchange (connect,
//     query, answer until the service closes, close). Prints "QPS P50_MS P99_MS FAILED", and
//     on a second line the CPU time this program took per query, in microseconds.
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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray readFile(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Seconds on the monotonic clock.
double now()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU time of this process so far (user and system), in seconds.
double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One exchange in flight.
struct Exchange
{
    int fd = -1;
    double started = 0;
    bool sent = false;
    char tail[9] = {}; // the last bytes of the answer, to see it end with "</answer>"
    size_t received = 0;
};

// The load must cost little beside the service it measures, which shares the machine's cores:
// one thread, non-blocking sockets and epoll, nothing allocated per exchange. A generator on
// Qt's sockets took about as much CPU time per query as the service. What is left is nearly all
// the kernel's: on loopback the handshake, the query's delivery and the closing are processed
// in the calls of the process that connects, sends and closes.
int load(quint16 port, int clients, int queries, const QByteArray &query)
{
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0 || clients <= 0 || queries <= 0) {
        std::perror("bench_server");
        return 2;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    std::vector<double> latencies;
    latencies.reserve(size_t(queries));
    std::vector<Exchange> exchanges(static_cast<size_t>(clients));
    int started = 0, finished = 0, failed = 0;
    static constexpr char AnswerEnd[] = "</answer>";
    constexpr size_t AnswerEndSize = sizeof(AnswerEnd) - 1;

    // Starts the next exchange in the slot, if any is left.
    const auto begin = [&](Exchange &x) {
        x = Exchange();
        while (started < queries) {
            ++started;
            x.started = now();
            x.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (x.fd >= 0
                && (::connect(x.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address)
                        == 0
                    || errno == EINPROGRESS)) {
                // Edge-triggered for both directions: registered once, never changed.
                epoll_event event {};
                event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
                event.data.ptr = &x;
                if (::epoll_ctl(epoll, EPOLL_CTL_ADD, x.fd, &event) == 0)
                    return;
            }
            if (x.fd >= 0)
                ::close(x.fd);
            x.fd = -1;
            ++failed;
            ++finished;
        }
    };
    const auto end = [&](Exchange &x, bool ok) {
        ::close(x.fd);
        if (ok)
            latencies.push_back((now() - x.started) * 1e3);
        else
            ++failed;
        ++finished;
        begin(x);
    };
    // Sends the query once the connection is made, then takes what the socket has.
    const auto step = [&](Exchange &x, uint32_t events) {
        if (!x.sent) {
            if (events & EPOLLERR)
                return end(x, false);
            // A loopback query fits the socket's buffer in one write.
            const ssize_t n = ::send(x.fd, query.constData(), size_t(query.size()), MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == ENOTCONN))
                return;
            if (n != query.size())
                return end(x, false);
            x.sent = true;
        }
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(x.fd, buffer, sizeof buffer);
            if (n > 0) {
                // Keep the last bytes of everything read so far.
                const size_t take = std::min(size_t(n), AnswerEndSize);
                std::memmove(x.tail, x.tail + take, AnswerEndSize - take);
                std::memcpy(x.tail + AnswerEndSize - take, buffer + n - ssize_t(take), take);
                x.received += size_t(n);
                continue;
            }
            if (n < 0 && errno == EAGAIN)
                return;
            // The service closed: the answer is whole if it ends as an answer does.
            return end(x,
                       n == 0 && x.received >= AnswerEndSize
                           && std::memcmp(x.tail, AnswerEnd, AnswerEndSize) == 0);
        }
    };

    const double cpuBefore = cpuSeconds();
    const double totalStart = now();
    for (Exchange &x : exchanges)
        begin(x);
    std::vector<epoll_event> events(static_cast<size_t>(clients));
    while (finished < queries) {
        const int n = ::epoll_wait(epoll, events.data(), clients, 10000);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "bench_server: no progress for 10 s\n");
            break;
        }
        for (int i = 0; i < n; ++i) {
            auto *x = static_cast<Exchange *>(events[size_t(i)].data.ptr);
            if (x->fd >= 0)
                step(*x, events[size_t(i)].events);
        }
    }
    const double seconds = now() - totalStart;
    const double cpu = cpuSeconds() - cpuBefore;
    ::close(epoll);
    failed += queries - finished;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    std::printf("%.0f %.2f %.2f %d\n%.0f\n", double(latencies.size()) / seconds, at(0.5), at(0.99),
                failed, cpu * 1e6 / double(queries));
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
