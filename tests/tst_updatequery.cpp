/*
 * Tests the update query. The engine runs the messenger, cuts its marked <s>…</s> block out of the
 * output, sends it to the update server and parses the XML answer into UpdateDescriptor records.
 * Requests marked <latest/>, <noSuchUpdate/> or <noSuchComponent/> are dropped. Data rows check
 * payload extraction and answer parsing both as pure functions and end to end against
 * MivoTestUpdateServer, which sends answer segments after given delays. Failure rows check that
 * connect errors, time-outs, oversize or malformed answers make checkForUpdates return false with
 * an errorString and no box. The remaining tests cover the system proxy and MivoPackageChoice,
 * which picks full or delta packages against the installed core version.
 */
#include "MivoAnswerReader.h"
#include "MivoPackageChoice.h"
#include "MivoTestEngine.h"
#include "MivoTestMessages.h"
#include "MivoTestPackageHost.h"
#include "MivoTestSupport.h"
#include "MivoTestUpdateServer.h"
#include "MivoUpdateQuery.h"
#include "MivoUpdaterEngine.h"
#include "UpdateDescriptor.h"

#include <QElapsedTimer>
#include <QTcpServer>

using Segments = QList<MivoTestUpdateServer::Segment>;

class TestUpdateQuery : public QObject
{
    Q_OBJECT
private slots:
    void freshEngine();
    void payload_data();
    void payload();
    void payloadReachesServer_data();
    void payloadReachesServer();
    void answer_data();
    void answer();
    void answerInThreeSegments();
    void failures_data();
    void failures();
    void secondCheckReplacesDescriptors();
    void endlessMessengerIsStopped();
    void proxy_data();
    void proxy();
    void packageChoice_data();
    void packageChoice();
    void packageChoiceOfManyRequests();
};

// One core request at version 7.1, which describe renders as "core|7.1|0|0".
static const QByteArray oneUpdate
    = "<answer><request project='mivo' name='core' type='app'><version>7.1</version>"
      "<link>http://example.invalid/core.zip</link></request></answer>";

// Renders each descriptor as "name|version|critical|timestamp" and joins them with ';'. For
// example, a critical request with no version gives "a||1|0", and an empty list gives "".
static QString describe(const QVector<UpdateDescriptor> &updates)
{
    QStringList parts;
    for (const UpdateDescriptor &d : updates)
        parts << QStringLiteral("%1|%2|%3|%4")
                     .arg(QString::fromUtf8(d.name()), QString::fromUtf8(d.version()))
                     .arg(int(d.critical()))
                     .arg(d.timestamp());
    return parts.join(QLatin1Char(';'));
}

// Same rendering for the engine's update list, through each entry's descriptor.
static QString describe(const QVector<MivoUpdate> &updates)
{
    QVector<UpdateDescriptor> descriptors;
    for (const MivoUpdate &update : updates)
        descriptors.append(update.descriptor);
    return describe(descriptors);
}

// Aims the engine at the test server and sets all three query timeouts to 2000, so a hung query
// ends the test quickly.
static void useServer(MivoUpdaterEngine &engine, const MivoTestUpdateServer &server)
{
    engine.setUpdateServer(server.address());
    engine.setQueryTimeouts(2000, 2000, 2000);
}

// A new engine reports nothing: no updates, not installed, empty report, Idle download. Its
// temporary folder is MivoTest::tempDir(), with a trailing slash, and already exists.
void TestUpdateQuery::freshEngine()
{
    // On a machine that never ran the updater, the engine makes its temporary folder itself.
    MivoTest::neverRunMachine();
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(!engine.hasUpdates());
    QVERIFY(!engine.isInstalled());
    QVERIFY(engine.reportText().isEmpty());
    QCOMPARE(engine.downloadPhase(), MivoPackageDownload::Idle);
    QCOMPARE(engine.tempDirectory(), MivoTest::tempDir());
    QVERIFY(engine.tempDirectory().endsWith(QLatin1Char('/')));
    QVERIFY(QFileInfo(engine.tempDirectory()).isDir());
    // Offering one update is enough for hasUpdates, and still no application-data folder is
    // created.
    QVERIFY(MivoTest::offerUpdates(engine, {{"chat", "http://host.invalid/chat.zip"}}));
    QVERIFY(engine.hasUpdates());
    QVERIFY(!QFileInfo::exists(MivoTest::scratch() + QLatin1String("/appdata")));
}

// Rows shared by the pure extraction test and the end-to-end test: messenger output and the
// payload expected from it. Log lines around the block are dropped, so
// "starting\n<s><update/></s>\nbye\n" sends "<s><update/></s>". Output missing a marker sends
// nothing, and Latin-1 é (0xE9) is re-encoded as the UTF-8 pair 0xC3 0xA9.
static void payloadRows()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("only the document")
        << QByteArray("<s><update></update></s>") << QByteArray("<s><update></update></s>");
    QTest::newRow("log lines around")
        << QByteArray("starting\n<s><update/></s>\nbye\n") << QByteArray("<s><update/></s>");
    QTest::newRow("two marked blocks")
        << QByteArray("a<s>one</s>between<s>two</s>z") << QByteArray("<s>one</s>between<s>two</s>");
    QTest::newRow("closing before opening")
        << QByteArray("x</s>y<s>rest of output") << QByteArray("<s>rest of output</s>");
    QTest::newRow("nothing printed") << QByteArray() << QByteArray();
    QTest::newRow("no closing marker") << QByteArray("<s><update/>") << QByteArray();
    QTest::newRow("no opening marker") << QByteArray("<update/></s>") << QByteArray();
    QTest::newRow("closing marker at the start") << QByteArray("</s><s>abc") << QByteArray();
    QTest::newRow("latin-1 becomes utf-8")
        << QByteArray("<s>caf\xe9</s>") << QByteArray("<s>caf\xc3\xa9</s>");
}

void TestUpdateQuery::payload_data()
{
    payloadRows();
}

void TestUpdateQuery::payload()
{
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, sent);
    QCOMPARE(MivoUpdateQuery::payloadFromOutput(output), sent);
}

void TestUpdateQuery::payloadReachesServer_data()
{
    payloadRows();
}

void TestUpdateQuery::payloadReachesServer()
{
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, sent);
    // The fake messenger in the test root prints this row's output verbatim.
    MivoTest::writeFakeMessenger(MivoTest::root(), output);
    // The answer waits until the query has arrived, so what the server holds is all of it.
    MivoTestUpdateServer server({{300, oneUpdate}});
    MivoUpdaterEngine engine(MivoTest::options());
    useServer(engine, server);
    MivoTestMessages messages;
    // The check succeeds even in the rows where nothing is sent, and it never shows a box.
    QVERIFY(engine.checkForUpdates());
    QCOMPARE(server.received(), sent);
    QVERIFY(messages.boxes.isEmpty());
}

// Answer rows pin the parsing rules. A marker or value counts only as a direct child of <request>.
// The first of two values wins, text split by child elements is joined, and CDATA is kept.
// Blank-only text becomes empty. Critical needs exactly "true", and a timestamp with any non-digit
// reads as 0. Nested requests are listed outer first, and duplicates are kept. A malformed
// document or a NUL inside it yields nothing.
void TestUpdateQuery::answer_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("expected");
    QTest::newRow("markers skip requests")
        << QByteArray("<r><request name='a'><latest/><version>1</version></request>"
                      "<request name='b'><noSuchUpdate/></request>"
                      "<request name='c'><noSuchComponent/></request>"
                      "<request name='d'><version>2</version></request></r>")
        << "d|2|0|0";
    QTest::newRow("marker deeper than a child does not count")
        << QByteArray("<r><request name='a'><x><latest/></x><version>1</version></request></r>")
        << "a|1|0|0";
    QTest::newRow("missing values") << QByteArray("<r><request name='a'/></r>") << "a||0|0";
    QTest::newRow("critical exactly true")
        << QByteArray("<r><request name='a'><critical>true</critical></request></r>") << "a||1|0";
    QTest::newRow("critical with capital")
        << QByteArray("<r><request name='a'><critical>True</critical></request></r>") << "a||0|0";
    QTest::newRow("critical with space")
        << QByteArray("<r><request name='a'><critical> true</critical></request></r>") << "a||0|0";
    QTest::newRow("timestamp") << QByteArray("<r><request name='a'><timestamp>1234</timestamp>"
                                             "</request></r>")
                               << "a||0|1234";
    QTest::newRow("timestamp with letter")
        << QByteArray("<r><request name='a'><timestamp>12a4</timestamp></request></r>") << "a||0|0";
    QTest::newRow("nested request")
        << QByteArray("<r><request name='outer'><version>1</version>"
                      "<request name='inner'><version>2</version></request></request></r>")
        << "outer|1|0|0;inner|2|0|0";
    QTest::newRow("duplicates kept")
        << QByteArray("<r><request name='a'><version>1</version></request>"
                      "<request name='a'><version>1</version></request></r>")
        << "a|1|0|0;a|1|0|0";
    QTest::newRow("no request") << QByteArray("<r><other/></r>") << "";
    QTest::newRow("value split by child elements")
        << QByteArray("<r><request name='a'><version>1<b>2</b>3</version></request></r>")
        << "a|123|0|0";
    QTest::newRow("value of blanks")
        << QByteArray("<r><request name='a'><version> \n </version></request></r>") << "a||0|0";
    QTest::newRow("value in CDATA")
        << QByteArray("<r><request name='a'><version><![CDATA[<7>]]></version></request></r>")
        << "a|<7>|0|0";
    QTest::newRow("first of two values")
        << QByteArray("<r><request name='a'><version>1</version><version>2</version></request></r>")
        << "a|1|0|0";
    QTest::newRow("value deeper than a child does not count")
        << QByteArray("<r><request name='a'><x><version>1</version></x></request></r>") << "a||0|0";
    // The inner request's text is part of the outer version, so "o" gets "12", and the inner
    // request is listed as well.
    QTest::newRow("request inside a value")
        << QByteArray("<r><request name='o'><version>1<request name='i'><version>2</version>"
                      "</request></version></request></r>")
        << "o|12|0|0;i|2|0|0";
    QTest::newRow("incomplete document") << QByteArray("<r><request name='a'>") << "";
    // The explicit length of 28 keeps the NUL between 'a' and 'b', which would otherwise end the
    // literal.
    QTest::newRow("NUL inside the document")
        << QByteArray("<r><request name='a\0b'/></r>", 28) << "";
    QTest::newRow("NULs in an attribute name")
        << QByteArray("<r><request name" + QByteArray(40, '\0') + "='a'/></r>") << "";
    // 27 bytes covers the 26-byte document plus one trailing NUL, which the parser ignores because
    // the root element is already closed.
    QTest::newRow("NUL after the document's end")
        << QByteArray("<r><request name='a'/></r>\0", 27) << "a||0|0";
}

void TestUpdateQuery::answer()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, expected);
    // The one-shot parse and the incremental reader fed 1, 2 or 3 bytes at a time must agree, so
    // results cannot depend on where chunks break.
    QCOMPARE(describe(MivoUpdateQuery::descriptorsFromAnswer(document)), expected);
    // The same, arriving in small pieces.
    for (int piece = 1; piece <= 3; ++piece) {
        MivoAnswerReader reader(document.size());
        for (qsizetype at = 0; at < document.size(); at += piece)
            reader.addData(document.mid(at, piece));
        QCOMPARE(describe(reader.takeDescriptors()), expected);
    }
}

void TestUpdateQuery::answerInThreeSegments()
{
    MivoTest::writeFakeMessenger(MivoTest::root(), "<s><update/></s>");
    const QByteArray full
        = "<answer><request project='mivo' name='core' type='app'><version>7.1</version>"
          "<description>Opis \xc5\xbc</description><copyrights>(c)</copyrights>"
          "<author>A</author><webpage>w</webpage><email>e</email><changelog>c</changelog>"
          "<link>http://h/core.zip</link><critical>true</critical><timestamp>9</timestamp>"
          "</request></answer>";
    // Splits the answer at bytes 40 and 100 into three segments, each sent after a 100 delay.
    // Every field must survive, including non-ASCII UTF-8 bytes in the description.
    MivoTestUpdateServer server(
        {{100, full.left(40)}, {100, full.mid(40, 60)}, {100, full.mid(100)}});
    MivoUpdaterEngine engine(MivoTest::options());
    useServer(engine, server);
    MivoTestMessages messages;
    QVERIFY(engine.checkForUpdates());
    QVERIFY(messages.boxes.isEmpty());
    QCOMPARE(engine.updateList().size(), 1);
    const UpdateDescriptor *d = &engine.updateList().at(0).descriptor;
    QCOMPARE(d->project(), QByteArray("mivo"));
    QCOMPARE(d->name(), QByteArray("core"));
    QCOMPARE(d->type(), QByteArray("app"));
    QCOMPARE(d->version(), QByteArray("7.1"));
    QCOMPARE(d->description(), QByteArray("Opis \xc5\xbc"));
    QCOMPARE(d->copyrights(), QByteArray("(c)"));
    QCOMPARE(d->author(), QByteArray("A"));
    QCOMPARE(d->webpage(), QByteArray("w"));
    QCOMPARE(d->email(), QByteArray("e"));
    QCOMPARE(d->changelog(), QByteArray("c"));
    QCOMPARE(d->link(), QByteArray("http://h/core.zip"));
    QVERIFY(d->critical());
    QCOMPARE(d->timestamp(), 9u);
}

// Kind names the server's misbehaviour, and message is the errorString expected. Only a refused
// connection gives the connect message; every other kind gives the communication message.
void TestUpdateQuery::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    const QString connect = "Couldn't connect to update server. Check your internet connection.";
    const QString talk
        = "An error occured while comunicating update server. Check your internet connection.";
    QTest::newRow("no listener") << "closed" << connect;
    QTest::newRow("silent server") << "silent" << talk;
    QTest::newRow("closes before the end") << "early" << talk;
    QTest::newRow("answer never ends") << "endless" << talk;
    QTest::newRow("entity expansion") << "laughs" << talk;
    QTest::newRow("malformed answer") << "malformed" << talk;
    QTest::newRow("answer dripping past the deadline") << "drip" << talk;
    QTest::newRow("more requests than any installation has") << "many" << talk;
}

void TestUpdateQuery::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    MivoTest::writeFakeMessenger(MivoTest::root(), "<s><update/></s>");

    // Thirty entity levels, each repeating the one below eight times, make &l29; expand to 2 ×
    // 8^29 characters, far past the 1 MiB limit set below. The parser has to refuse the document
    // rather than expand it.
    QByteArray laughs = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY l0 'ha'>";
    for (int i = 1; i < 30; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 '&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;'>")
                      .arg(i)
                      .arg(i - 1)
                      .toLatin1();
    laughs += "]><r><request name='a'><version>&l29;</version></request></r>";

    Segments segments;
    // By default the server keeps the connection open after its last segment. The "early" row
    // closes it mid-answer, and "endless" keeps it going past "<answer>".
    MivoTestUpdateServer::After after = MivoTestUpdateServer::KeepOpen;
    if (kind == QLatin1String("early")) {
        segments = {{0, "<answer><request name='a'>"}};
        after = MivoTestUpdateServer::Close;
    } else if (kind == QLatin1String("endless")) {
        segments = {{0, "<answer>"}};
        after = MivoTestUpdateServer::Endless;
    } else if (kind == QLatin1String("laughs")) {
        segments = {{0, laughs}};
    } else if (kind == QLatin1String("malformed")) {
        segments = {{0, "<answer><request></answer>"}};
    } else if (kind == QLatin1String("many")) {
        QByteArray many = "<answer>";
        // 65,537 empty requests of 10 bytes each, about 655 KB, stay under the 1 MiB size limit.
        // This row is therefore refused for its request count, not its size.
        for (int i = 0; i <= 65536; ++i)
            many += "<request/>";
        segments = {{0, many + "</answer>"}};
    } else if (kind == QLatin1String("drip")) {
        // One byte every 100 ms: each read is well within its limit, the whole never ends.
        const QByteArray document = "<answer>" + QByteArray(60, ' ') + "</answer>";
        for (char c : document)
            segments.append({100, QByteArray(1, c)});
    }
    MivoTestUpdateServer server(segments, after);

    MivoUpdaterEngine engine(MivoTest::options());
    useServer(engine, server);
    // Tighter limits for failure rows: the third timeout drops to 300, the whole query gets a 1500
    // deadline, and answers are capped at 1 MiB.
    engine.setQueryTimeouts(2000, 2000, 300);
    engine.setQueryDeadline(1500);
    engine.setMaxAnswerSize(1024 * 1024);
    // This listener is destroyed at the closing brace, so the port it was given is no longer
    // listened on when the query connects.
    if (kind == QLatin1String("closed")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        engine.setUpdateServer(QStringLiteral("127.0.0.1:%1").arg(closed.serverPort()));
    }
    MivoTestMessages messages;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!engine.checkForUpdates());
    QVERIFY(!engine.hasUpdates());
    // The engine only says why; start-up shows it.
    QCOMPARE(engine.errorString(), message);
    QVERIFY(messages.boxes.isEmpty());
    // Hostile answers are refused as soon as they show themselves, not after a time-out.
    if (kind == QLatin1String("laughs") || kind == QLatin1String("malformed"))
        QVERIFY2(timer.elapsed() < 250, qPrintable(QString::number(timer.elapsed())));
    // A slow but steady answer must be stopped by the overall deadline, roughly 1.5 s, not by
    // per-read timeouts.
    if (kind == QLatin1String("drip"))
        QVERIFY2(timer.elapsed() >= 1400 && timer.elapsed() < 2500,
                 qPrintable(QString::number(timer.elapsed())));
}

// One engine queries three servers in turn. Each check replaces the previous list instead of
// adding to it, and an answer whose only request is <latest/> leaves the list empty.
void TestUpdateQuery::secondCheckReplacesDescriptors()
{
    MivoTest::writeFakeMessenger(MivoTest::root(), "<s><update/></s>");
    MivoUpdaterEngine engine(MivoTest::options());
    {
        MivoTestUpdateServer server({{0, oneUpdate}});
        useServer(engine, server);
        QVERIFY(engine.checkForUpdates());
        QCOMPARE(describe(engine.updateList()), QStringLiteral("core|7.1|0|0"));
    }
    {
        MivoTestUpdateServer server({{0,
                                      "<a><request name='x'><version>1</version></request>"
                                      "<request name='y'><version>2</version></request></a>"}});
        useServer(engine, server);
        QVERIFY(engine.checkForUpdates());
        QCOMPARE(describe(engine.updateList()), QStringLiteral("x|1|0|0;y|2|0|0"));
    }
    {
        MivoTestUpdateServer server({{0, "<a><request name='x'><latest/></request></a>"}});
        useServer(engine, server);
        QVERIFY(engine.checkForUpdates());
        QVERIFY(!engine.hasUpdates());
    }
}

void TestUpdateQuery::endlessMessengerIsStopped()
{
    // The messenger prints "<s>line</s>\n" forever, with the answer cap set to 64 KiB.
    MivoTest::writeEndlessMessenger(MivoTest::root(), "<s>line</s>\n");
    MivoTestUpdateServer server({{300, oneUpdate}});
    MivoUpdaterEngine engine(MivoTest::options());
    useServer(engine, server);
    engine.setMaxAnswerSize(64 * 1024);
    MivoTestMessages messages;
    // The messenger is stopped once it has printed more than is ever read; the query goes on
    // with what was read.
    QVERIFY(engine.checkForUpdates());
    const QByteArray sent = server.received();
    // The payload still starts and ends on markers, so the cut falls on a block boundary and stays
    // within the 64 KiB cap.
    QVERIFY(sent.startsWith("<s>line</s>"));
    QVERIFY(sent.endsWith("</s>"));
    QVERIFY2(sent.size() <= 64 * 1024, qPrintable(QString::number(sent.size())));
}

namespace {
// Sets the proxy variables of the environment for as long as it lives.
struct ProxyEnvironment
{
    // Saves all six variables, then clears them, so machine settings such as HTTPS_PROXY or
    // no_proxy cannot alter the route. Only http_proxy is then set.
    explicit ProxyEnvironment(const QByteArray &proxy)
    {
        for (const char *name : names)
            saved.append(qgetenv(name));
        for (const char *name : names)
            qunsetenv(name);
        qputenv("http_proxy", proxy);
    }
    // A null saved value means the variable was unset, so it is removed again instead of being set
    // to an empty string.
    ~ProxyEnvironment()
    {
        for (int i = 0; i < 6; ++i) {
            if (saved.at(i).isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], saved.at(i));
        }
    }
    // Index-aligned with saved, so the constructor's loops and the destructor's loop of six must
    // keep this order and count.
    const char *const names[6]
        = {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
    QList<QByteArray> saved;
};
} // namespace

void TestUpdateQuery::proxy_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("through the proxy") << "tunnel";
    QTest::newRow("proxy refuses the tunnel") << "refuse";
    QTest::newRow("proxy not listening") << "closed";
}

void TestUpdateQuery::proxy()
{
    // The query follows the system proxy (a tunnel to the server's port), and goes straight to
    // the server when the proxy will not or cannot help.
    QFETCH(QString, mode);
    MivoTest::writeFakeMessenger(MivoTest::root(), "<s><update/></s>");
    // The proxy host runs in refuse mode for the "closed" row as well. That row then replaces its
    // port with one that was just opened and closed, so nothing listens there.
    MivoTestPackageHost proxy("connect_proxy.py", {mode == "closed" ? "refuse" : mode});
    MIVO_VERIFY_HOST(proxy);
    quint16 port = proxy.port();
    QTcpServer closed;
    if (mode == QLatin1String("closed")) {
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
        closed.close();
    }
    ProxyEnvironment environment("http://127.0.0.1:" + QByteArray::number(port));
    MivoTestUpdateServer server({{100, oneUpdate}});
    MivoUpdaterEngine engine(MivoTest::options());
    useServer(engine, server);
    MivoTestMessages messages;
    // In every mode the query must succeed, with the same payload and answer as a direct
    // connection.
    QVERIFY(engine.checkForUpdates());
    QVERIFY(messages.boxes.isEmpty());
    QCOMPARE(describe(engine.updateList()), QStringLiteral("core|7.1|0|0"));
    QCOMPARE(server.received(), QByteArray("<s><update/></s>"));
    // When the proxy was reached, its first log line is the CONNECT to the update server's port.
    // In tunnel mode it is the only one, so the query used one connection.
    if (mode != QLatin1String("closed"))
        QCOMPARE(proxy.log().value(0), "CONNECT 127.0.0.1:" + QByteArray::number(server.port()));
    if (mode == QLatin1String("tunnel"))
        QCOMPARE(proxy.log().size(), 1);
}

// An offer of the core written as "7.3" (a full package), "7.3<-7.2" (a delta built on 7.2), with
// ":bytes" for the size it declares.
static UpdateDescriptor coreOffer(const QString &spec)
{
    // For example, "7.3<-7.2:50" gives release "7.3<-7.2", size "50", base "7.2" and version
    // "7.3". "7.3" alone gives an empty base and an empty size.
    const QString release = spec.section(QLatin1Char(':'), 0, 0);
    UpdateDescriptor::Package package;
    package.link = "http://packages.invalid/core-" + release.toLatin1() + ".zip";
    package.size = spec.contains(QLatin1Char(':')) ? spec.section(QLatin1Char(':'), 1).toLatin1()
                                                   : QByteArray();
    package.base = release.section(QLatin1String("<-"), 1).toLatin1();
    return UpdateDescriptor({"mivo",
                             "core",
                             "app",
                             release.section(QLatin1String("<-"), 0, 0).toLatin1(),
                             {},
                             {},
                             {},
                             {},
                             {}},
                            package);
}

// What was chosen: each package as its spec without the size, "+full" where it brings the full
// package of its release to fall back on.
static QStringList chosenOffers(const MivoPackageChoice &choice)
{
    QStringList taken;
    // Spec is rebuilt from version and base, so "7.3<-7.2" with fullPackage set reads
    // "7.3<-7.2+full".
    for (const MivoPackageChoice::Choice &chosen : choice.choices()) {
        QString spec = QString::fromLatin1(chosen.update.version());
        if (!chosen.update.base().isEmpty())
            spec += QLatin1String("<-") + QString::fromLatin1(chosen.update.base());
        if (chosen.fullPackage)
            spec += QLatin1String("+full");
        taken << spec;
    }
    return taken;
}

void TestUpdateQuery::packageChoice_data()
{
    QTest::addColumn<QByteArray>("installed"); // empty: the query does not list the core
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QString>("refused"); // "base/installed"

    // A delta counts only when its base equals the installed version, compared as versions, so
    // "7.2.0" matches "7.02". With installed 7.1 and offers 7.3:900, 7.3<-7.2:50 and 7.2<-7.1:60,
    // the chain costs 110 against 900 and wins. Against 7.3:100 the full package wins. Equal cost
    // prefers fewer packages with the delta first, and a declared size beats an undeclared one.
    QTest::newRow("delta on the installed version, and the full package")
        << QByteArray("7.2") << QStringList {"7.3:900", "7.3<-7.2:50"}
        << QStringList {"7.3<-7.2+full"} << "";
    QTest::newRow("delta on another version: the full package")
        << QByteArray("7.1") << QStringList {"7.3<-7.2:50", "7.3:900"} << QStringList {"7.3"} << "";
    QTest::newRow("versions written differently")
        << QByteArray("7.2.0") << QStringList {"7.3:900", "7.3<-7.02:50"}
        << QStringList {"7.3<-7.02+full"} << "";
    QTest::newRow("only deltas on other versions: refused")
        << QByteArray("7.1") << QStringList {"7.3<-7.2:50", "7.2<-7.0:50"} << QStringList {}
        << "7.2/7.1";
    QTest::newRow("two deltas cost less than the full package")
        << QByteArray("7.1") << QStringList {"7.3:900", "7.3<-7.2:50", "7.2<-7.1:60"}
        << QStringList {"7.2<-7.1", "7.3<-7.2+full"} << "";
    QTest::newRow("the full package costs less than two deltas")
        << QByteArray("7.1") << QStringList {"7.3:100", "7.3<-7.2:50", "7.2<-7.1:60"}
        << QStringList {"7.3"} << "";
    QTest::newRow("equal cost: fewer packages, the delta first")
        << QByteArray("7.1") << QStringList {"7.3:50", "7.3<-7.1:50"}
        << QStringList {"7.3<-7.1+full"} << "";
    QTest::newRow("sizes not declared: fewer packages")
        << QByteArray("7.1") << QStringList {"7.3", "7.3<-7.2", "7.2<-7.1"} << QStringList {"7.3"}
        << "";
    QTest::newRow("a declared size beats an undeclared one")
        << QByteArray("7.1") << QStringList {"7.3", "7.3<-7.1:5000"}
        << QStringList {"7.3<-7.1+full"} << "";
    QTest::newRow("the newest version that can be reached")
        << QByteArray("7.1") << QStringList {"7.2:100", "7.3<-7.2.5:10"} << QStringList {"7.2"}
        << "";
    // These rows are passed through unchanged: no request names a base, the query does not list
    // the core, or nothing is newer than the installed version.
    QTest::newRow("no request names a base: as offered")
        << QByteArray("7.1") << QStringList {"7.3", "7.2"} << QStringList {"7.3", "7.2"} << "";
    QTest::newRow("not listed by the query: as offered")
        << QByteArray() << QStringList {"7.3<-7.2", "7.3"} << QStringList {"7.3<-7.2", "7.3"} << "";
    QTest::newRow("nothing newer: as offered, for the checks to refuse")
        << QByteArray("7.3") << QStringList {"7.3<-7.2", "7.2"} << QStringList {"7.3<-7.2", "7.2"}
        << "";
}

void TestUpdateQuery::packageChoice()
{
    QFETCH(QByteArray, installed);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, chosen);
    QFETCH(QString, refused);
    QVector<UpdateDescriptor> offers;
    for (const QString &spec : std::as_const(offered))
        offers.append(coreOffer(spec));
    QVector<ComponentDescriptor> components;
    if (!installed.isEmpty())
        components.append(ComponentDescriptor({{}, "core", {}, installed, {}, {}, {}, {}, {}}));
    const MivoPackageChoice choice(offers, components);
    QCOMPARE(chosenOffers(choice), chosen);
    QStringList refusals;
    for (const MivoPackageChoice::Refusal &refusal : choice.refusals())
        refusals << QString::fromLatin1(refusal.base + '/' + refusal.installed);
    // Refusals are compared as "base/installed". Only the row where no delta can apply expects
    // one.
    QCOMPARE(refusals, refused.isEmpty() ? QStringList() : QStringList {refused});
}

void TestUpdateQuery::packageChoiceOfManyRequests()
{
    // A hostile answer of 65,536 requests for one component, a chain of deltas each built on
    // the one before: every request is looked at a bounded number of times (a choice that
    // compared every request with every other would not end within the test's time limit).
    QVector<UpdateDescriptor> offers;
    // Builds 65,536 deltas from 1.65536<-1.65535 down to 1.1<-1.0, each of size 10. The whole
    // chain costs 655,360 against 100 for the full 1.65536 package, so the full package alone must
    // be chosen.
    for (int i = 65536; i >= 1; --i)
        offers.append(coreOffer(QStringLiteral("1.%1<-1.%2:10").arg(i).arg(i - 1)));
    offers.append(coreOffer(QStringLiteral("1.65536:100")));
    const MivoPackageChoice choice(
        offers, {ComponentDescriptor({{}, "core", {}, "1.0", {}, {}, {}, {}, {}})});
    QCOMPARE(chosenOffers(choice), QStringList {"1.65536"});
}

MIVO_TEST_MAIN(TestUpdateQuery)
#include "tst_updatequery.moc"
