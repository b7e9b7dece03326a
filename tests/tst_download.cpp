/*
 * Tests the package download of MivoUpdaterEngine under Qt Test. Each test offers updates whose
 * links point at one of three servers: a MivoTestHttpServer whose handler the test scripts request
 * by request, a MivoTestPackageHost that serves files from a folder and takes per-request
 * behaviour from flags written before a ~ in the path, or Python's http.server. It then calls
 * beginDownload and watches the engine's progress, file, finished and error signals through Spies.
 * The tests cover sizing with HEAD before the GETs, the overall percentage, retries, resume with
 * Range, size caps, a full disk on a small tmpfs, links refused before any request, removal of
 * fetched packages on error or abort, and reuse of packages on disk by ETag or SHA-256.
 */
#include "MivoTestEngine.h"
#include "MivoTestHttpServer.h"
#include "MivoTestPackageHost.h"
#include "MivoTestSupport.h"
#include "MivoUpdaterEngine.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

// Slots run in declaration order, each _data slot feeds rows to its namesake, and init runs before
// each test.
class TestDownload : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void overallPercentage();
    void sameProgressTwice();
    void noContentLength();
    void cancelWhileSizing();
    void errorOnSecondOfThree();
    void brokenTransfers_data();
    void brokenTransfers();
    void refusedLinks_data();
    void refusedLinks();
    void twoUpdatesSameFileName();
    void realServer();
    void contentLengths_data();
    void contentLengths();
    void redirects_data();
    void redirects();
    void limits_data();
    void limits();
    void fullDisk_data();
    void fullDisk();
    void diskFillsDuringTransfer();
    void cancelRemovesFetchedPackages();
    void compressingHost();
    void resume_data();
    void resume();
    void reuseAfterRetry();
    void reuseByDigest();
};

namespace {
struct Spies
{
    // The spies connect in the constructor, so a Spies must exist before beginDownload or early
    // signals are missed; the engine pointer is kept for waitForEnd.
    explicit Spies(MivoUpdaterEngine &engine)
        : engine(&engine)
        , progress(&engine, &MivoUpdaterEngine::downloadProgress)
        , file(&engine, &MivoUpdaterEngine::downloadFile)
        , finished(&engine, &MivoUpdaterEngine::downloadFinished)
        , error(&engine, &MivoUpdaterEngine::error)
    { }
    QList<int> percentages() const
    {
        QList<int> values;
        // The percentage is each progress emission's first argument; repeated values are kept, so
        // a value sent twice appears twice.
        for (const QList<QVariant> &args : progress)
            values.append(args.at(0).toInt());
        return values;
    }
    // Runs the event loop until the download has finished or failed; false at the time limit.
    bool waitForEnd(int msecs)
    {
        // A signal that has already arrived would not wake a loop started now, so an end already
        // recorded returns at once instead of waiting out the whole time.
        if (!finished.isEmpty() || !error.isEmpty())
            return true;
        QEventLoop loop;
        QObject::connect(engine, &MivoUpdaterEngine::downloadFinished, &loop, &QEventLoop::quit);
        QObject::connect(engine, &MivoUpdaterEngine::error, &loop, &QEventLoop::quit);
        // With the loop as context, the timer cannot fire once the loop is gone; it bounds the
        // wait at msecs.
        QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
        loop.exec();
        return !finished.isEmpty() || !error.isEmpty();
    }
    // The text is the first error's first argument, or an empty string when no error came.
    QString errorText() const { return error.isEmpty() ? QString() : error.at(0).at(0).toString(); }
    MivoUpdaterEngine *engine;
    QSignalSpy progress, file, finished, error;
};

// A file system of 4 MiB of its own as the temporary folder, for as long as it lives.
struct SmallTempDisk
{
    // Mounts a 4 MiB tmpfs, accessible only to its owner, on scratch/tmp. mounted is true only
    // when mount exits with 0, which needs the right privileges; the tests that use it skip
    // otherwise.
    SmallTempDisk()
        : mountPoint(MivoTest::scratch() + QLatin1String("/tmp"))
        , mounted(QProcess::execute(QStringLiteral("mount"),
                                    {"-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", mountPoint})
                  == 0)
    { }
    ~SmallTempDisk()
    {
        // Only a successful mount is undone; umount -l detaches it even while a file on it is
        // still open.
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint});
    }
    const QString mountPoint;
    const bool mounted;
};

// The package host's log lines of the GET requests, in order.
QList<QByteArray> getLines(MivoTestPackageHost &host)
{
    // Keeps the log lines in their logged order and drops every line that is not a GET, such as
    // HEAD lines.
    QList<QByteArray> lines;
    for (const QByteArray &line : host.log())
        if (line.startsWith("GET "))
            lines.append(line);
    return lines;
}

// The paths of those requests.
QList<QByteArray> getPaths(MivoTestPackageHost &host)
{
    QList<QByteArray> paths;
    // The path is the second space-separated field, so GET /b.zip ... gives /b.zip; value yields
    // an empty array for a line without one.
    for (const QByteArray &line : getLines(host))
        paths.append(line.split(' ').value(1));
    return paths;
}

QList<QByteArray> methodsAndPaths(const MivoTestHttpServer &server)
{
    // One METHOD PATH entry per request, in arrival order, for example HEAD /a.zip, so a test can
    // compare the whole sequence in one check.
    QList<QByteArray> result;
    for (const MivoTestHttpServer::Request &r : server.requests)
        result.append(r.method + ' ' + r.path);
    return result;
}
} // namespace

void TestDownload::init()
{
    // Removes the temporary folder before each test, so the checks that it is empty and any
    // package files found on disk concern only the current test.
    QDir(MivoTest::tempDir()).removeRecursively();
}

void TestDownload::overallPercentage()
{
    // From a machine that never ran the updater: no temporary folder of its own yet.
    MivoTest::neverRunMachine();
    // Sizes of 1000 and 3000 make 4000 bytes in all. The finished first package gives 1000/4000 =
    // 25 %, and the first 400 bytes of the second bring it to 1400/4000 = 35 %, the two values
    // required below.
    const QByteArray a(1000, 'a'), b(3000, 'b');
    MivoTestHttpServer server;
    server.setHandler([&](const MivoTestHttpServer::Request &request, QTcpSocket *socket) {
        const QByteArray &body = request.path == "/a.zip" ? a : b;
        // HEAD requests and the whole first package are answered in a single write.
        if (request.method == "HEAD" || request.path == "/a.zip") {
            socket->write(MivoTestHttpServer::response(request, 200, body));
            return;
        }
        // The second package arrives in two parts, so the percentage after its first 400
        // bytes can be seen.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + b.left(400));
        // The rest of b follows 200 ms later; with the socket as context, the delayed write is
        // dropped if the socket is gone by then.
        QTimer::singleShot(200, socket, [socket, b] { socket->write(b.mid(400)); });
    });
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(
        engine, {{"first", server.url("/a.zip")}, {"second", server.url("/b.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    // beginDownload returns with the engine already in its Sizing phase, before any event is
    // processed.
    QCOMPARE(engine.downloadPhase(), MivoPackageDownload::Sizing);
    QVERIFY(spies.finished.wait(10000));

    const QList<int> values = spies.percentages();
    QVERIFY2(values.contains(25) && values.contains(35),
             qPrintable(QString::number(values.size())));
    QCOMPARE(values.last(), 100);
    // The percentages never go back during the run.
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    QCOMPARE(spies.file.size(), 2);
    QCOMPARE(spies.file.at(0).at(0).toString(), QStringLiteral("first"));
    QCOMPARE(spies.file.at(1).at(0).toString(), QStringLiteral("second"));
    QCOMPARE(spies.error.size(), 0);
    QCOMPARE(engine.downloadPhase(), MivoPackageDownload::Idle);
    // Both HEADs go out before the first GET, and the GETs keep the offered order.
    QCOMPARE(methodsAndPaths(server),
             QList<QByteArray>({"HEAD /a.zip", "HEAD /b.zip", "GET /a.zip", "GET /b.zip"}));
    QCOMPARE(MivoTest::readFile(engine.updateList().at(0).packageFile), a);
    QCOMPARE(MivoTest::readFile(engine.updateList().at(1).packageFile), b);
    // Even without a temporary folder at the start, the package lands under MivoTest::tempDir.
    QVERIFY(engine.updateList().at(0).packageFile.startsWith(MivoTest::tempDir()));
}

void TestDownload::sameProgressTwice()
{
    MivoTestHttpServer server; // answers nothing: the test speaks for the download's client
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine, {{"only", server.url("/only.zip")}}));
    // The engine's HTTP client is found as a child object, and the test emits the client's signals
    // itself to feed exact values.
    MivoHttpClient *client = engine.findChild<MivoHttpClient *>();
    QVERIFY(client);
    Spies spies(engine);
    engine.beginDownload();
    QTRY_COMPARE(server.requests.size(), 1); // the one HEAD is in flight, nothing is queued
    // A header with Content-Length 1000 for the only HEAD completes sizing, and the engine moves
    // straight to Fetching.
    emit client->responseHeaderReceived(
        MivoHttpResponseHeader(200, "OK", {{"Content-Length", "1000"}}));
    QCOMPARE(engine.downloadPhase(), MivoPackageDownload::Fetching);
    emit client->dataReadProgress(500, 1000);
    emit client->dataReadProgress(500, 1000);
    emit client->dataReadProgress(700, 1000);
    // 500 of 1000 bytes gives 50, the repeated 500 is reported again rather than dropped, and then
    // 700 gives 70.
    QCOMPARE(spies.percentages(), QList<int>({50, 50, 70}));
}

void TestDownload::noContentLength()
{
    MivoTestHttpServer server;
    server.setHandler([](const MivoTestHttpServer::Request &request, QTcpSocket *socket) {
        if (request.method == "HEAD") {
            // Neither answer carries a Content-Length, so with chunked encoding the size stays
            // unknown.
            socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            return;
        }
        // Two chunks of 5 and 6 bytes make hello world, and the zero-length chunk ends the body.
        socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    });
    MivoUpdaterEngine engine(MivoTest::options());
    // With a 200 ms transfer timeout, the wait of 400 ms below covers twice that span after the
    // end.
    engine.setTransferTimeout(200);
    QVERIFY(MivoTest::offerUpdates(engine, {{"chunky", server.url("/chunky.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.finished.wait(10000));
    // A finished download stays finished, however long the installation takes.
    QVERIFY(!spies.error.wait(400));
    // Without any size there is no percentage to show.
    QVERIFY(spies.progress.isEmpty());
    QCOMPARE(MivoTest::readFile(engine.updateList().at(0).packageFile), QByteArray("hello world"));
}

void TestDownload::cancelWhileSizing()
{
    MivoTestHttpServer server; // never answers
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(
        MivoTest::offerUpdates(engine, {{"a", server.url("/a.zip")}, {"b", server.url("/b.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    // The abort comes while the first HEAD has been received but not answered.
    QTRY_COMPARE(server.requests.size(), 1);
    engine.abortDownload();
    // The phase changes at once, inside abortDownload.
    QCOMPARE(engine.downloadPhase(), MivoPackageDownload::Aborted);
    QTest::qWait(200); // nothing is expected to happen; give it the chance to
    QCOMPARE(spies.error.size(), 0);
    QCOMPARE(spies.finished.size(), 0);
    // The second HEAD, for /b.zip, is never sent.
    QCOMPARE(methodsAndPaths(server), QList<QByteArray>({"HEAD /a.zip"}));
}

void TestDownload::errorOnSecondOfThree()
{
    MivoTestHttpServer server;
    // Only the GET of /b.zip fails; every HEAD and the other GETs succeed, each with a body naming
    // its path.
    server.setHandler([](const MivoTestHttpServer::Request &request, QTcpSocket *socket) {
        if (request.method == "GET" && request.path == "/b.zip")
            socket->write(MivoTestHttpServer::response(request, 404, "no such package"));
        else
            socket->write(MivoTestHttpServer::response(request, 200, "package " + request.path));
    });
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(
        engine,
        {{"a", server.url("/a.zip")}, {"b", server.url("/b.zip")}, {"c", server.url("/c.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.error.wait(10000));
    QTest::qWait(200);
    // Exactly one error has arrived, even after a further 200 ms.
    QCOMPARE(spies.error.size(), 1);
    QVERIFY2(spies.error.at(0).at(0).toString().contains(QLatin1String("404")),
             qPrintable(spies.error.at(0).at(0).toString()));
    QCOMPARE(spies.finished.size(), 0);
    // The download stops at the first failed package, so /c.zip is never asked for.
    QVERIFY(!methodsAndPaths(server).contains("GET /c.zip"));
    // The error page is never kept as a package, and the package fetched before it goes too.
    QVERIFY(!QFile::exists(engine.updateList().at(1).packageFile));
    QVERIFY(!QFile::exists(engine.updateList().at(0).packageFile));
    QVERIFY(QDir(MivoTest::tempDir()).isEmpty());
}

void TestDownload::brokenTransfers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // The reason after "Download of <link> failed: ".
    QTest::newRow("connection dropped mid-body") << "drop"
                                                 << "Connection closed";
    // 0.3 s is the 300 ms passed to setTransferTimeout below.
    QTest::newRow("server never answers the GET") << "silent"
                                                  << "nothing received for 0.3 s";
    QTest::newRow("server stalls mid-body") << "stall"
                                            << "nothing received for 0.3 s";
    QTest::newRow("server refuses the connection") << "refused"
                                                   << "Connection refused";
}

void TestDownload::brokenTransfers()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QVERIFY2(!message.isEmpty(), "a row without its message proves nothing");
    MivoTestHttpServer server;
    // HEAD always declares 1000 bytes. drop sends 500 of them and closes, stall sends 500 and then
    // nothing, silent answers no GET at all, and refused never reaches this handler.
    server.setHandler([kind](const MivoTestHttpServer::Request &request, QTcpSocket *socket) {
        if (request.method == "HEAD") {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        } else if (kind == QLatin1String("drop")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(500, 'x'));
            socket->flush();
            socket->disconnectFromHost();
        } else if (kind == QLatin1String("stall")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(500, 'x'));
        }
    });
    QByteArray link = server.url("/p.zip");
    if (kind == QLatin1String("refused")) {
        // The listener only picks a free port. It is destroyed at the end of this block, so the
        // link then points at a closed port and the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        link = "http://127.0.0.1:" + QByteArray::number(closed.serverPort()) + "/p.zip";
    }
    MivoUpdaterEngine engine(MivoTest::options());
    engine.setTransferTimeout(300);
    QVERIFY(MivoTest::offerUpdates(engine, {{"p", link}}));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.error.wait(10000));
    QCOMPARE(spies.error.size(), 1);
    // The whole error text is compared: the link as offered, then the row's reason.
    QCOMPARE(spies.errorText(), "Download of " + QString::fromLatin1(link) + " failed: " + message);
    QCOMPARE(spies.finished.size(), 0);
    QVERIFY(!QFile::exists(engine.updateList().at(0).packageFile));
    // A transfer that breaks is tried three times more before its error is shown.
    if (kind == QLatin1String("drop") || kind == QLatin1String("stall"))
        QCOMPARE(methodsAndPaths(server).count("GET /p.zip"), 4);
}

void TestDownload::refusedLinks_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder part") << QByteArray("/dir/p.zip") << "folder part";
    QTest::newRow("dot-dot") << QByteArray("/../p.zip") << "folder part";
    QTest::newRow("encoded slash") << QByteArray("/a%2Fp.zip") << "folder part";
    QTest::newRow("encoded backslash") << QByteArray("/a%5Cp.zip") << "folder part";
    QTest::newRow("encoded dot-dot") << QByteArray("/%2E%2E") << "names no file";
    QTest::newRow("no file") << QByteArray("/") << "names no file";
    QTest::newRow("nul") << QByteArray("/p%00.zip") << "NUL";
    QTest::newRow("ftp scheme") << QByteArray("ftp") << "only http and https";
}

void TestDownload::refusedLinks()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, reason);
    QVERIFY2(!reason.isEmpty(), "a row without its reason proves nothing");
    MivoTestHttpServer server;
    server.setHandler(MivoTestHttpServer::files({{"/good.zip", "good"}}));
    const QByteArray link = path == "ftp" ? QByteArray("ftp://127.0.0.1/p.zip") : server.url(path);
    MivoUpdaterEngine engine(MivoTest::options());
    // The good update comes first, yet no request at all may reach the server, not even its HEAD,
    // so every link is refused before any traffic.
    QVERIFY(MivoTest::offerUpdates(engine, {{"good", server.url("/good.zip")}, {"bad", link}}));
    // A snapshot of the whole scratch folder, to show that refusing a link writes nothing anywhere
    // below it.
    const auto before = MivoTest::snapshot(MivoTest::scratch());
    Spies spies(engine);
    engine.beginDownload();
    QTRY_COMPARE(spies.error.size(), 1);
    QVERIFY2(spies.error.at(0).at(0).toString().contains(reason),
             qPrintable(spies.error.at(0).at(0).toString()));
    // Waits a little longer so that a request sent late would still be counted.
    QTest::qWait(100);
    QVERIFY(server.requests.isEmpty());
    QCOMPARE(MivoTest::snapshot(MivoTest::scratch()), before);
}

void TestDownload::twoUpdatesSameFileName()
{
    // Both hosts serve a file named p.zip with different content, so the engine must give the two
    // updates distinct package files.
    MivoTestHttpServer first, second;
    first.setHandler(MivoTestHttpServer::files({{"/p.zip", "from the first host"}}));
    second.setHandler(MivoTestHttpServer::files({{"/p.zip", "from the second host"}}));
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine,
                                   {{"one", first.url("/p.zip")}, {"two", second.url("/p.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.finished.wait(10000));
    QVERIFY(engine.updateList().at(0).packageFile != engine.updateList().at(1).packageFile);
    QCOMPARE(MivoTest::readFile(engine.updateList().at(0).packageFile),
             QByteArray("from the first host"));
    QCOMPARE(MivoTest::readFile(engine.updateList().at(1).packageFile),
             QByteArray("from the second host"));
}

void TestDownload::realServer()
{
    // Python's own HTTP server, which we did not write.
    const QString served = MivoTest::scratch() + QLatin1String("/served");
    // 3 MiB where byte i is i*7 mod 251; for example, byte 40 is 280 mod 251 = 29.
    QByteArray big(3 * 1024 * 1024, 0);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    MivoTest::writeFile(served + QLatin1String("/big.zip"), big);
    MivoTest::writeFile(served + QLatin1String("/small.zip"), "small package");
    QProcess python;
    python.setWorkingDirectory(served);
    python.setProcessChannelMode(QProcess::MergedChannels);
    // -u keeps Python's output unbuffered so the banner arrives at once; port 0 lets the system
    // pick a free port, which is then read back from that banner.
    python.start(QStringLiteral("python3"),
                 {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1"});
    if (!python.waitForStarted())
        QSKIP("python3 is not available");
    QRegularExpression portLine(QStringLiteral("port (\\d+)"));
    QByteArray banner;
    // Each retry appends what the server has printed so far and looks for port followed by digits,
    // for up to 10 s; the comma expression makes the accumulation part of the condition.
    QTRY_VERIFY_WITH_TIMEOUT(
        (banner += python.readAll(), portLine.match(QString::fromLatin1(banner)).hasMatch()),
        10000);
    const QByteArray port = portLine.match(QString::fromLatin1(banner)).captured(1).toLatin1();

    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine,
                                   {{"big", "http://127.0.0.1:" + port + "/big.zip"},
                                    {"small", "http://127.0.0.1:" + port + "/small.zip"}}));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.finished.wait(20000));
    QCOMPARE(spies.error.size(), 0);
    QCOMPARE(spies.percentages().last(), 100);
    QCOMPARE(MivoTest::readFile(engine.updateList().at(0).packageFile), big);
    QCOMPARE(MivoTest::readFile(engine.updateList().at(1).packageFile),
             QByteArray("small package"));
    python.kill();
    python.waitForFinished();
}

namespace {
// A package of n bytes that shows where each byte belongs.
QByteArray patterned(int n, int seed = 0)
{
    // Byte i is (i*7 + seed) mod 251, so with seed 1 byte 2 is 15; different seeds give different
    // packages of the same length.
    QByteArray data(n, 0);
    for (int i = 0; i < n; ++i)
        data[i] = char((i * 7 + seed) % 251);
    return data;
}

QString servedFolder()
{
    // Creates scratch/served if needed on every call and returns it, so callers can write into it
    // without making it first.
    const QString folder = MivoTest::scratch() + QLatin1String("/served");
    QDir().mkpath(folder);
    return folder;
}
} // namespace

void TestDownload::contentLengths_data()
{
    // Each row gives the Content-Length value (null for no header), the lengths already seen on
    // redirects, and the length expected, where -1 means no usable length.
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QList<qint64>>("redirects");
    QTest::addColumn<qint64>("length");
    QTest::newRow("plain") << QByteArray("979") << QList<qint64>() << qint64(979);
    QTest::newRow("zero") << QByteArray("0") << QList<qint64>() << qint64(0);
    // Blanks around the digits are ignored, but a sign, letters, an empty value or a value too
    // large for the type give no length.
    QTest::newRow("blanks") << QByteArray(" 12 ") << QList<qint64>() << qint64(12);
    QTest::newRow("absent") << QByteArray() << QList<qint64>() << qint64(-1);
    QTest::newRow("empty") << QByteArray("") << QList<qint64>() << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << QList<qint64>() << qint64(-1);
    QTest::newRow("plus sign") << QByteArray("+5") << QList<qint64>() << qint64(-1);
    QTest::newRow("letters") << QByteArray("12a") << QList<qint64>() << qint64(-1);
    QTest::newRow("too large") << QByteArray("99999999999999999999") << QList<qint64>()
                               << qint64(-1);
    // A list is accepted when all its values agree, or when it has two values and one is a known
    // redirect length: 48, 979 with 48 known gives 979 in either order. Anything else gives no
    // length, as 1, 2, 3 with only 1 known shows.
    QTest::newRow("same value twice") << QByteArray("979, 979") << QList<qint64>() << qint64(979);
    QTest::newRow("redirect joined") << QByteArray("48, 979") << QList<qint64>({48}) << qint64(979);
    QTest::newRow("redirect joined after")
        << QByteArray("979, 48") << QList<qint64>({48}) << qint64(979);
    QTest::newRow("list without its redirect")
        << QByteArray("138, 333") << QList<qint64>() << qint64(-1);
    QTest::newRow("list of three, one redirect known")
        << QByteArray("1, 2, 3") << QList<qint64>({1}) << qint64(-1);
    QTest::newRow("list with an empty value")
        << QByteArray("138,") << QList<qint64>() << qint64(-1);
}

void TestDownload::contentLengths()
{
    QFETCH(QByteArray, field);
    QFETCH(QList<qint64>, redirects);
    QFETCH(qint64, length);
    QList<QPair<QByteArray, QByteArray>> fields {{"Content-Type", "application/zip"}};
    // The header name is in lower case while the other field keeps the usual capitals, so the
    // lookup must ignore case.
    if (!field.isNull())
        fields.append({"content-length", field});
    MivoHttpResponseHeader header(200, "OK", fields);
    header.setRedirectLengths(redirects);
    QCOMPARE(header.contentLength(), length);
    // hasContentLength must agree with contentLength being zero or more, so zero counts as a known
    // length.
    QCOMPARE(header.hasContentLength(), length >= 0);
}

void TestDownload::redirects_data()
{
    QTest::addColumn<QByteArray>("flags");
    // The flags prefix each link: one redirect, a move from http to https, or five hops.
    QTest::newRow("302") << QByteArray("redirect1~");
    QTest::newRow("http to https") << QByteArray("tls~");
    QTest::newRow("five hops") << QByteArray("redirect5~");
}

void TestDownload::redirects()
{
    // Ten packages of different sizes behind the same kind of redirect, fetched several times:
    // a length mixed up between the redirect and the final answer shows at random.
    QFETCH(QByteArray, flags);
    QList<QByteArray> contents;
    // Ten packages of 300, 397, ..., 1173 bytes, each with its own seed, so both sizes and
    // contents differ.
    for (int i = 0; i < 10; ++i) {
        contents.append(patterned(300 + 97 * i, i));
        MivoTest::writeFile(servedFolder() + QStringLiteral("/r%1.zip").arg(i), contents.last());
    }
    // The host speaks TLS when the flags start with tls.
    MivoTestPackageHost host(servedFolder(), flags.startsWith("tls"));
    MIVO_VERIFY_HOST(host);
    QList<MivoTest::Offer> offers;
    for (int i = 0; i < 10; ++i)
        offers.append(
            {"r" + QByteArray::number(i), host.url(flags + "r" + QByteArray::number(i) + ".zip")});
    for (int round = 0; round < 5; ++round) {
        // Each round starts without any package on disk, so every round fetches all ten packages
        // again.
        QDir(MivoTest::tempDir()).removeRecursively();
        MivoUpdaterEngine engine(MivoTest::options());
        QVERIFY(MivoTest::offerUpdates(engine, offers));
        Spies spies(engine);
        engine.beginDownload();
        QVERIFY(spies.waitForEnd(20000));
        QVERIFY2(spies.error.isEmpty(), qPrintable(spies.errorText()));
        QCOMPARE(spies.percentages().last(), 100);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(MivoTest::readFile(engine.updateList().at(i).packageFile), contents.at(i));
    }
}

void TestDownload::limits_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("declared");
    QTest::addColumn<QString>("message");
    // Each row gives the host path with flags, the cap passed to setMaxPackageSize, the size the
    // offer declares (-1 for none) and the reason expected after the link. The served file has
    // 20000 bytes, more than both the 5000 cap and the 4000 declared size; 1 << 20 appears in the
    // message as 1048576.
    QTest::newRow("endless body") << QByteArray("endless~p.zip") << qint64(1 << 20) << qint64(-1)
                                  << "it is larger than 1048576 bytes";
    QTest::newRow("body without length past the cap")
        << QByteArray("nolength~p.zip") << qint64(5000) << qint64(-1)
        << "it is larger than 5000 bytes";
    QTest::newRow("length beyond the cap")
        << QByteArray("p.zip") << qint64(5000) << qint64(-1) << "it is larger than 5000 bytes";
    QTest::newRow("longer than the answer declares")
        << QByteArray("nolength~p.zip") << qint64(1 << 20) << qint64(4000)
        << "it is larger than the 4000 bytes the update server announced";
    QTest::newRow("length beyond the declared size")
        << QByteArray("p.zip") << qint64(1 << 20) << qint64(4000)
        << "it is larger than the 4000 bytes the update server announced";
}

void TestDownload::limits()
{
    QFETCH(QByteArray, name);
    QFETCH(qint64, cap);
    QFETCH(qint64, declared);
    QFETCH(QString, message);
    MivoTest::writeFile(servedFolder() + QLatin1String("/p.zip"), patterned(20000));
    MivoTestPackageHost host(servedFolder());
    MIVO_VERIFY_HOST(host);
    MivoUpdaterEngine engine(MivoTest::options());
    MivoTest::Offer offer {"p", host.url(name)};
    // The offer carries a declared size only for rows that give one.
    if (declared >= 0)
        offer.size = QByteArray::number(declared);
    QVERIFY(MivoTest::offerUpdates(engine, {offer}));
    engine.setMaxPackageSize(cap);
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.waitForEnd(20000));
    QCOMPARE(spies.finished.size(), 0);
    QCOMPARE(spies.errorText(),
             "Cannot download " + QString::fromLatin1(host.url(name)) + ": " + message);
    // Any partial package is gone after the error.
    QVERIFY(QDir(MivoTest::tempDir()).isEmpty());
}

void TestDownload::fullDisk_data()
{
    QTest::addColumn<QByteArray>("second");
    // The second package is either announced as larger than the free space or arrives without a
    // length and runs into it.
    QTest::newRow("length beyond the free space") << QByteArray("big.zip");
    QTest::newRow("body without length") << QByteArray("nolength~big.zip");
}

void TestDownload::fullDisk()
{
    // The first package fits on the small disk, the second does not.
    QFETCH(QByteArray, second);
    SmallTempDisk disk;
    if (!disk.mounted)
        QSKIP("cannot mount a tmpfs here");
    // 300000 bytes fit on the 4 MiB disk; 6 << 20, that is 6 MiB, cannot.
    MivoTest::writeFile(servedFolder() + QLatin1String("/small.zip"), patterned(300000));
    MivoTest::writeFile(servedFolder() + QLatin1String("/big.zip"), patterned(6 << 20));
    MivoTestPackageHost host(servedFolder());
    MIVO_VERIFY_HOST(host);
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine,
                                   {{"small", host.url("small.zip")}, {"big", host.url(second)}}));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.waitForEnd(20000));
    QCOMPARE(spies.errorText(),
             "Cannot download " + QString::fromLatin1(host.url(second))
                 + ": No space left on device");
    // downloadFile was emitted for both packages before the error.
    QCOMPARE(spies.file.size(), 2);
    // The first package, fetched whole, is removed along with the second's part.
    QVERIFY(QDir(MivoTest::tempDir()).isEmpty());
}

void TestDownload::diskFillsDuringTransfer()
{
    // The space suffices when the transfer starts; another program takes it while the package
    // arrives. The write that fails says why, and nothing of the run stays behind.
    SmallTempDisk disk;
    if (!disk.mounted)
        QSKIP("cannot mount a tmpfs here");
    // 2 << 20 is 2 MiB, half of the 4 MiB disk.
    MivoTest::writeFile(servedFolder() + QLatin1String("/pkg.zip"), patterned(2 << 20));
    MivoTestPackageHost host(servedFolder());
    MIVO_VERIFY_HOST(host);
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine, {{"pkg", host.url("hold50~pkg.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    // Waits until at least half has arrived before the space is taken.
    QTRY_VERIFY_WITH_TIMEOUT(!spies.progress.isEmpty() && spies.percentages().last() >= 50, 10000);

    QFile filler(disk.mountPoint + QLatin1String("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'f');
    // Writes 64 KiB blocks until a write comes up short or a flush fails, that is, until the disk
    // is full.
    while (filler.write(block) == block.size() && filler.flush()) { }
    filler.close();
    // Only after the disk is full is pkg.zip.go created beside the package in the served folder.
    MivoTest::writeFile(servedFolder() + QLatin1String("/pkg.zip.go"), "");

    QVERIFY(spies.waitForEnd(20000));
    QCOMPARE(spies.finished.size(), 0);
    // The failed write is reported with the system's reason.
    QCOMPARE(spies.errorText(),
             "Cannot write the download of " + QString::fromLatin1(host.url("hold50~pkg.zip"))
                 + " (No space left on device)");
    QVERIFY(QDir(MivoTest::tempDir()).isEmpty());
}

void TestDownload::cancelRemovesFetchedPackages()
{
    MivoTest::writeFile(servedFolder() + QLatin1String("/a.zip"), patterned(5000));
    // a.zip has 5000 bytes and b.zip 50000, 55000 in all. b stalls halfway, at 25000 of its bytes,
    // which brings the total to 30000/55000, about 54 %; so by the time the wait below sees more
    // than 50 %, a is complete and b is under way.
    MivoTest::writeFile(servedFolder() + QLatin1String("/b.zip"), patterned(50000));
    MivoTestPackageHost host(servedFolder());
    MIVO_VERIFY_HOST(host);
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine,
                                   {{"a", host.url("a.zip")}, {"b", host.url("stall50~b.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    // The second package stalls halfway; the user gives up.
    QTRY_VERIFY_WITH_TIMEOUT(!spies.progress.isEmpty() && spies.percentages().last() > 50, 10000);
    QVERIFY(QFile::exists(engine.updateList().at(0).packageFile));
    // Aborting raises no error, and the complete first package is removed along with the partial
    // second.
    engine.abortDownload();
    QCOMPARE(spies.error.size(), 0);
    QVERIFY(QDir(MivoTest::tempDir()).isEmpty());
}

void TestDownload::compressingHost()
{
    // The host compresses whatever the client accepts; packages are asked for as they are, so
    // the lengths are known and the bar moves.
    const QByteArray content = patterned(2 << 20);
    MivoTest::writeFile(servedFolder() + QLatin1String("/p.zip"), content);
    MivoTestPackageHost host(servedFolder());
    MIVO_VERIFY_HOST(host);
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine, {{"p", host.url("gzip~p.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.waitForEnd(20000));
    QVERIFY2(spies.error.isEmpty(), qPrintable(spies.errorText()));
    QVERIFY(!spies.progress.isEmpty());
    QCOMPARE(spies.percentages().last(), 100);
    QCOMPARE(MivoTest::readFile(engine.updateList().at(0).packageFile), content);
    // Every request the host logged must have asked for the identity encoding, that is, no
    // compression.
    for (const QByteArray &line : host.log())
        QVERIFY2(line.endsWith("encoding=identity"), line.constData());
}

void TestDownload::resume_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<bool>("ranged"); // the host answers the second GET with 206
    QTest::addColumn<bool>("changed"); // the package changes between the two GETs
    // message is empty for the rows where the download must succeed.
    QTest::addColumn<QString>("message");
    QTest::newRow("broken at 30 %") << QByteArray("cut30~") << true << false << QString();
    QTest::newRow("broken at 90 %") << QByteArray("cut90~") << true << false << QString();
    QTest::newRow("stalled at 50 %") << QByteArray("stall50~") << true << false << QString();
    QTest::newRow("only a date to resume against")
        << QByteArray("noetag~cut30~") << true << false << QString();
    QTest::newRow("host ignores Range")
        << QByteArray("norange~cut30~") << false << false << QString();
    QTest::newRow("package changed in between")
        << QByteArray("changing~cut30~") << false << true << QString();
    QTest::newRow("host sends the wrong part")
        << QByteArray("badrange~cut30~") << true << false
        << "the host sent another part of the file than asked for";
}

void TestDownload::resume()
{
    QFETCH(QByteArray, flags);
    QFETCH(bool, ranged);
    QFETCH(bool, changed);
    QFETCH(QString, message);
    const QByteArray content = patterned(1 << 20);
    MivoTest::writeFile(servedFolder() + QLatin1String("/p.zip"), content);
    MivoTestPackageHost host(servedFolder());
    MIVO_VERIFY_HOST(host);
    MivoUpdaterEngine engine(MivoTest::options());
    // A stall is noticed only through the transfer timeout, set to 1.5 s for those rows.
    if (flags.startsWith("stall"))
        engine.setTransferTimeout(1500);
    // Exactly the package's size: a whole answer after a break may fill it all again.
    engine.setMaxPackageSize(content.size());
    QVERIFY(MivoTest::offerUpdates(engine, {{"p", host.url(flags + "p.zip")}}));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.waitForEnd(20000));

    const QList<QByteArray> gets = getLines(host);
    // Whole GETs until one breaks off after some bytes (a connection that breaks before any byte
    // has nothing to resume: under load that happens now and then), then one GET for the rest,
    // from the bytes on disk, of the same version only.
    QVERIFY2(gets.size() >= 2, host.log().join('\n').constData());
    // Every GET before the last carries neither Range nor If-Range, logged by the host as -.
    for (int i = 0; i + 1 < gets.size(); ++i)
        QVERIFY2(gets.at(i).contains("range=- ifrange=-"), host.log().join('\n').constData());
    // The last GET must ask for the bytes from a positive offset on, with an If-Range that is a
    // quoted ETag unless the host sends none, in which case it is the date.
    const QRegularExpression rangeLine(QStringLiteral("range=bytes=(\\d+)- ifrange=(\\S+)"));
    const QRegularExpressionMatch match = rangeLine.match(QString::fromLatin1(gets.last()));
    QVERIFY2(match.hasMatch(), host.log().join('\n').constData());
    QVERIFY(match.captured(1).toLongLong() > 0);
    QCOMPARE(match.captured(2).startsWith(QLatin1Char('"')), !flags.contains("noetag"));

    if (!message.isEmpty()) {
        QVERIFY2(spies.errorText().endsWith(message), qPrintable(spies.errorText()));
        // A wrong part fails the download and leaves nothing in the temporary folder.
        QVERIFY(QDir(MivoTest::tempDir()).isEmpty());
        return;
    }
    QVERIFY2(spies.error.isEmpty(), qPrintable(spies.errorText()));
    QByteArray wanted = content;
    // A package that changed between the GETs must arrive whole in its new form, the reversed
    // bytes.
    if (changed)
        std::reverse(wanted.begin(), wanted.end());
    QCOMPARE(MivoTest::readFile(engine.updateList().at(0).packageFile), wanted);
    const QList<int> values = spies.percentages();
    QCOMPARE(values.last(), 100);
    // Resumed, the bar goes on from where it stood; started over, it goes back once.
    if (ranged)
        QVERIFY(std::is_sorted(values.begin(), values.end()));
}

void TestDownload::reuseAfterRetry()
{
    // A Retry starts the updater again; packages it already has complete are not fetched again
    // while the host still names the same version of them.
    MivoTest::writeFile(servedFolder() + QLatin1String("/a.zip"), patterned(3000, 1));
    MivoTest::writeFile(servedFolder() + QLatin1String("/b.zip"), patterned(4000, 2));
    MivoTestPackageHost host(servedFolder());
    MIVO_VERIFY_HOST(host);
    // The same offers serve both runs; b's link carries the changing flag, so its version differs
    // between them.
    const QList<MivoTest::Offer> offers {{"a", host.url("a.zip")},
                                         {"b", host.url("changing~b.zip")}};
    {
        // The first engine downloads both packages and is destroyed at the end of the block,
        // leaving them on disk for the second.
        MivoUpdaterEngine engine(MivoTest::options());
        QVERIFY(MivoTest::offerUpdates(engine, offers));
        Spies spies(engine);
        engine.beginDownload();
        QVERIFY(spies.waitForEnd(20000));
        QVERIFY2(spies.error.isEmpty(), qPrintable(spies.errorText()));
    }
    // The log is cleared so that only the second run's GETs are counted.
    host.clearLog();
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine, offers));
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.waitForEnd(20000));
    QVERIFY2(spies.error.isEmpty(), qPrintable(spies.errorText()));
    const QList<QByteArray> gets = getPaths(host);
    // b.zip changed on the host since (its ETag differs): fetched again.
    QCOMPARE(gets, QList<QByteArray>({"/changing~b.zip"}));
    // a.zip was not fetched again, yet its file still holds the full package.
    QCOMPARE(MivoTest::readFile(engine.updateList().at(0).packageFile), patterned(3000, 1));
    QByteArray reversed = patterned(4000, 2);
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(MivoTest::readFile(engine.updateList().at(1).packageFile), reversed);
    QCOMPARE(spies.percentages().last(), 100);
}

void TestDownload::reuseByDigest()
{
    // Where the answer declares a digest, a package on disk with that digest is used as it is,
    // whatever the host says of it; one with another digest is fetched again.
    const QByteArray a = patterned(3000, 1), b = patterned(4000, 2);
    MivoTest::writeFile(servedFolder() + QLatin1String("/a.zip"), a);
    MivoTest::writeFile(servedFolder() + QLatin1String("/b.zip"), b);
    MivoTestPackageHost host(servedFolder());
    MIVO_VERIFY_HOST(host);
    // The hex SHA-256 of a package, in the form the offers carry.
    const auto sha256 = [](const QByteArray &data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    };
    // a is served without an ETag, so only its digest can show that the file on disk is the same
    // package.
    MivoTest::Offer first {"a", host.url("noetag~a.zip")};
    first.sha256 = sha256(a);
    MivoTest::Offer second {"b", host.url("b.zip")};
    second.sha256 = sha256(b);
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine, {first, second}));
    // The package files are written before the download: a with its exact bytes, b with other
    // content whose digest does not match.
    MivoTest::writeFile(engine.updateList().at(0).packageFile, a);
    MivoTest::writeFile(engine.updateList().at(1).packageFile, "an older b");
    Spies spies(engine);
    engine.beginDownload();
    QVERIFY(spies.waitForEnd(20000));
    QVERIFY2(spies.error.isEmpty(), qPrintable(spies.errorText()));
    const QList<QByteArray> gets = getPaths(host);
    // Only b is fetched; a's file is used as it is.
    QCOMPARE(gets, QList<QByteArray>({"/b.zip"}));
    QCOMPARE(MivoTest::readFile(engine.updateList().at(0).packageFile), a);
    QCOMPARE(MivoTest::readFile(engine.updateList().at(1).packageFile), b);
}

MIVO_TEST_MAIN(TestDownload)
#include "tst_download.moc"
