// Load for the answer service: CLIENTS connections at a time, QUERIES queries in all, each a
// whole exchange (connect, query, answer, close). Prints "QPS P50_MS P99_MS FAILED".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_server PORT CLIENTS QUERIES QUERY_FILE\n");
        return 2;
    }
    const quint16 port = quint16(QByteArray(argv[1]).toUInt());
    const int clients = QByteArray(argv[2]).toInt();
    const int queries = QByteArray(argv[3]).toInt();
    QFile queryFile(QString::fromLocal8Bit(argv[4]));
    if (!queryFile.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray query = queryFile.readAll();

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
    app.exec();
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))];
    };
    std::printf("%.0f %.2f %.2f %d\n", double(latencies.size()) / seconds, at(0.5), at(0.99),
                failed);
    return failed == 0 ? 0 : 1;
}
