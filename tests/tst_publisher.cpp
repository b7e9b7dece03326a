#include "MivoPackageBuilder.h"
#include "MivoTestHttpServer.h"
#include "MivoTestSupport.h"
#include "MivoUpdateServer.h"

#include <QProcess>

#include <QSignalSpy>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <tuple>

#include <csignal>
#include <sys/stat.h>
#include <unzip.h>

using Tree = QMap<QString, QPair<QByteArray, int>>; // relative path -> content, mode

// The publisher's side: packages built from two trees, the keys, the answer service, and a
// whole release from trees to an updated installation.
class TestPublisher : public QObject
{
    Q_OBJECT
private slots:
    void buildWritesWhatChanged();
    void buildIsReproducible();
    void buildRefuses_data();
    void buildRefuses();
    void keygenNeverOverwrites();
    void signedPackageVerifies();
    void usageErrors_data();
    void usageErrors();
    void answerOffersNewerVersionsOnly_data();
    void answerOffersNewerVersionsOnly();
    void serverDropsEndlessAndSilentClients();
    void serverReloadsOnHangUpKeepingConnections();
    void releaseFromTreesToInstallation();

private:
    static QString folder(const QString &name);
};

namespace {

void writeTree(const QString &root, const Tree &tree)
{
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        MivoTest::writeFile(root + QLatin1Char('/') + it.key(), it->first);
        QVERIFY(::chmod(QFile::encodeName(root + QLatin1Char('/') + it.key()).constData(),
                        mode_t(it->second))
                == 0);
    }
}

// Every regular file below root with its content and mode.
Tree readTree(const QString &root)
{
    Tree tree;
    const QMap<QString, QByteArray> files = MivoTest::snapshot(root);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        struct stat st = {};
        ::stat(QFile::encodeName(root + QLatin1Char('/') + it.key()).constData(), &st);
        tree.insert(it.key(), {it.value(), int(st.st_mode & 07777)});
    }
    return tree;
}

struct ZipItem
{
    QByteArray name;
    QByteArray data;
    int mode = 0;
    bool utf8Flag = false;
};

QList<ZipItem> readZip(const QString &path)
{
    QList<ZipItem> items;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return items;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[512];
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        ZipItem item {name, {}, int((info.external_fa >> 16) & 07777), (info.flag & 0x800) != 0};
        unzOpenCurrentFile(zip);
        char buffer[4096];
        int n;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            item.data.append(buffer, n);
        unzCloseCurrentFile(zip);
        items.append(item);
    }
    unzClose(zip);
    return items;
}

// "action path/name" for each "file" element of a manifest.
QStringList manifestLines(const QByteArray &manifest)
{
    QStringList lines;
    QXmlStreamReader xml(manifest);
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == QLatin1String("file")) {
            const QString path = xml.attributes().value(QLatin1String("path")).toString();
            lines << xml.attributes().value(QLatin1String("action")).toString() + QLatin1Char(' ')
                    + (path.isEmpty() ? QString() : path + QLatin1Char('/'))
                    + xml.attributes().value(QLatin1String("name")).toString();
        }
        if (!xml.isStartElement())
            xml.readNext();
    }
    return lines;
}

QString binary(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/../tools/")
        + QLatin1String(name);
}

// Sends a query and reads the answer until the service closes the connection. The service may
// run in this process, so the wait keeps the event loop turning.
QByteArray ask(quint16 port, const QByteArray &query)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(query);
    QByteArray answer;
    const QDeadlineTimer deadline(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QTest::qWait(5);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

const Tree OldApp = {{"mivo7", {"messenger 7.0", 0755}},
                     {"core.dll", {"core 7.0", 0644}},
                     {"same.dll", {"unchanged", 0644}},
                     {"private.cfg", {"old settings", 0600}},
                     {"legacy/old.dll", {"from 6.x", 0644}}};
const Tree NewApp = {{"mivo7", {"messenger 7.1", 0755}},
                     {"core.dll", {"core 7.1", 0644}},
                     {"same.dll", {"unchanged", 0644}},
                     {"private.cfg", {"old settings", 0600}},
                     {"tools/helper", {"#!/bin/sh\necho help\n", 0755}},
                     {"docs/zażółć.txt", {"utf-8 name", 0644}}};

} // namespace

QString TestPublisher::folder(const QString &name)
{
    return MivoTest::scratch() + QLatin1String("/publisher/") + name;
}

void TestPublisher::buildWritesWhatChanged()
{
    writeTree(folder("old"), OldApp);
    writeTree(folder("new"), NewApp);
    MivoPackageBuilder builder("mivo", "core", "app");
    const QString package = folder("core-7.1.zip");
    QVERIFY2(builder.build(folder("old"), folder("new"), package),
             qPrintable(builder.errorString()));

    const QList<ZipItem> items = readZip(package);
    QVERIFY(!items.isEmpty());
    QCOMPARE(items.constFirst().name, QByteArray("core-7.1.xml"));
    QCOMPARE(manifestLines(items.constFirst().data),
             QStringList({"remove legacy/old.dll", "add core.dll", "add docs/zażółć.txt",
                          "add mivo7", "add tools/helper"}));
    QStringList names;
    for (const ZipItem &item : items.mid(1)) {
        names << QString::fromUtf8(item.name);
        const auto expected = NewApp.value(QString::fromUtf8(item.name));
        QCOMPARE(item.data, expected.first);
        QCOMPARE(item.mode, expected.second);
        QCOMPARE(item.utf8Flag, item.name == "docs/zażółć.txt");
    }
    QCOMPARE(names, QStringList({"core.dll", "docs/zażółć.txt", "mivo7", "tools/helper"}));
    const MivoPackageBuilder::Summary s = builder.summary();
    QCOMPARE(s.added, 2);
    QCOMPARE(s.changed, 2);
    QCOMPARE(s.removed, 1);
}

void TestPublisher::buildIsReproducible()
{
    writeTree(folder("old"), OldApp);
    writeTree(folder("new"), NewApp);
    MivoPackageBuilder builder("mivo", "core", "app");
    QVERIFY(builder.build(folder("old"), folder("new"), folder("first/core.zip")));
    // The same trees written again, with other times.
    writeTree(folder("new"), NewApp);
    QVERIFY(builder.build(folder("old"), folder("new"), folder("second/core.zip")));
    QCOMPARE(MivoTest::readFile(folder("second/core.zip")),
             MivoTest::readFile(folder("first/core.zip")));
    // Built again over itself: replaced whole, nothing left beside it.
    MivoTest::writeFile(folder("second/core.zip"), "an older package");
    QVERIFY(builder.build(folder("old"), folder("new"), folder("second/core.zip")));
    QCOMPARE(MivoTest::snapshot(folder("second")),
             (QMap<QString, QByteArray> {
                 {QStringLiteral("core.zip"), MivoTest::readFile(folder("first/core.zip"))}}));
}

void TestPublisher::buildRefuses_data()
{
    QTest::addColumn<QString>("file"); // a file of the new tree
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");

    const QString longName = QString(250, QLatin1Char('n'));
    QTest::newRow("name over 255 bytes") << "folder/" + longName + ".dll"
                                         << "core.zip"
                                         << "longer than 255 bytes";
    QTest::newRow("backslash") << "a\\b.dll"
                               << "core.zip"
                               << "backslash";
    QTest::newRow("control character") << "a\tb.dll"
                                       << "core.zip"
                                       << "control character";
    QTest::newRow("marker name") << "mivo_core_app.cfg"
                                 << "core.zip"
                                 << "never installs";
    QTest::newRow("manifest's name") << "core.xml"
                                     << "core.zip"
                                     << "manifest";
    QTest::newRow("names differing in case") << "OK.dll"
                                             << "core.zip"
                                             << "differ only in case";
    QTest::newRow("symbolic link") << "link"
                                   << "core.zip"
                                   << "symbolic links";
    QTest::newRow("not a .zip") << "ok.dll"
                                << "core.tar"
                                << "must end with .zip";
}

void TestPublisher::buildRefuses()
{
    QFETCH(QString, file);
    QFETCH(QString, output);
    QFETCH(QString, reason);
    writeTree(folder("new"), {{"ok.dll", {"fine", 0644}}});
    if (file == QLatin1String("link"))
        QVERIFY(QFile::link(folder("new/ok.dll"), folder("new/link")));
    else
        MivoTest::writeFile(folder("new/") + file, "x");
    // The package an earlier build left stays as it was.
    QDir(folder("out")).removeRecursively();
    MivoTest::writeFile(folder("out/") + output, "earlier package");
    MivoPackageBuilder builder("mivo", "core", "app");
    QVERIFY(!builder.build(QString(), folder("new"), folder("out/") + output));
    QVERIFY2(builder.errorString().contains(reason), qPrintable(builder.errorString()));
    QCOMPARE(MivoTest::snapshot(folder("out")),
             (QMap<QString, QByteArray> {{output, "earlier package"}}));
}

void TestPublisher::keygenNeverOverwrites()
{
    const QString key = folder("keys/secret.key");
    QDir().mkpath(folder("keys"));
    QFile::remove(key);
    QProcess keygen;
    keygen.start(binary("mivo-package"), {QStringLiteral("keygen"), key});
    QVERIFY(keygen.waitForFinished(10000));
    QCOMPARE(keygen.exitCode(), 0);
    const QByteArray printed = keygen.readAllStandardOutput();
    QVERIFY2(printed.startsWith("-DMIVO_UPDATE_PUBLIC_KEYS="), printed.constData());
    QCOMPARE(QByteArray::fromBase64(printed.mid(printed.indexOf('=') + 1).trimmed()).size(), 32);
    const QByteArray secret = MivoTest::readFile(key);
    QCOMPARE(QByteArray::fromBase64(secret.trimmed()).size(), 64);
    QCOMPARE(QFile::permissions(key),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    keygen.start(binary("mivo-package"), {QStringLiteral("keygen"), key});
    QVERIFY(keygen.waitForFinished(10000));
    QCOMPARE(keygen.exitCode(), 1);
    QVERIFY(keygen.readAllStandardError().contains("never overwritten"));
    QCOMPARE(MivoTest::readFile(key), secret);
}

// Runs mivo-package with arguments; returns its exit code, with what it printed in *out.
static int tool(const QStringList &arguments, QByteArray *out = nullptr, QByteArray *err = nullptr)
{
    QProcess process;
    process.start(binary("mivo-package"), arguments);
    if (!process.waitForFinished(20000))
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitCode();
}

// A new key pair: the secret key's file, and the public key in base64.
static QString makeKey(const QString &path, QByteArray *publicKey)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QByteArray printed;
    if (tool({"keygen", path}, &printed) != 0)
        return QString();
    *publicKey = printed.mid(printed.indexOf('=') + 1).trimmed();
    return path;
}

void TestPublisher::signedPackageVerifies()
{
    writeTree(folder("new"), NewApp);
    const QString package = folder("signing/core-7.1.zip");
    QCOMPARE(tool({"build", "--project", "mivo", "--name", "core", "--type", "app", "--new",
                   folder("new"), "-o", package}),
             0);
    QByteArray publicKey, otherKey;
    const QString key = makeKey(folder("signing/publisher.key"), &publicKey);
    makeKey(folder("signing/other.key"), &otherKey);
    QByteArray element, err;
    QCOMPARE(tool({"sign", package, "--key", key, "--project", "mivo", "--name", "core", "--type",
                   "app", "--version", "7.1", "--timestamp", "1765500000", "--link",
                   "https://packages.example/core-7.1.zip", "--description", "Core & more"},
                  &element, &err),
             0);
    QVERIFY(element.contains("<size>" + QByteArray::number(QFileInfo(package).size()) + "</size>"));
    QVERIFY(element.contains("<description>Core &amp; more</description>"));
    MivoTest::writeFile(folder("signing/core.xml"), element);

    QStringList verify = {"verify",       package,
                          "--request",    folder("signing/core.xml"),
                          "--public-key", QString::fromLatin1(publicKey)};
    QCOMPARE(tool(verify, nullptr, &err), 0);
    // An older installed version is fine, the same one is a downgrade.
    QCOMPARE(tool(verify + QStringList {"--installed", "7.0.9"}), 0);
    QCOMPARE(tool(verify + QStringList {"--installed", "7.1"}, nullptr, &err), 1);
    QVERIFY2(err.contains("older than the installed version"), err.constData());
    // Another publisher's key.
    verify[5] = QString::fromLatin1(otherKey);
    QCOMPARE(tool(verify, nullptr, &err), 1);
    QVERIFY2(err.contains("not signed by the publisher"), err.constData());
    verify[5] = QString::fromLatin1(publicKey);
    // One byte of the package changed.
    QByteArray bytes = MivoTest::readFile(package);
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 1);
    MivoTest::writeFile(package, bytes);
    QCOMPARE(tool(verify, nullptr, &err), 1);
    QVERIFY2(err.contains("does not match its signature"), err.constData());
    // A link whose file name is not the package's: the updater would not find the manifest.
    QCOMPARE(tool({"sign", package, "--key", key, "--project", "mivo", "--name", "core", "--type",
                   "app", "--version", "7.1", "--timestamp", "1", "--link",
                   "https://packages.example/other.zip"},
                  nullptr, &err),
             2);
    QVERIFY2(err.contains("is not the package's"), err.constData());
}

void TestPublisher::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QStringList component = {"--project", "mivo", "--name", "core", "--type", "app"};
    const QStringList signing
        = {"--version", "7.1", "--timestamp", "1", "--link", "https://packages.example/core.zip",
           "--key",     "k"};
    QTest::newRow("build without output")
        << QStringList {"build"} + component + QStringList {"--new", "n"} << "build needs --output";
    QTest::newRow("build without name")
        << QStringList {"build", "--project", "mivo", "--type", "app", "--new", "n", "-o", "p.zip"}
        << "build needs --name";
    QTest::newRow("build of another type")
        << QStringList {"build", "--project", "mivo", "--name", "core", "--type",
                        "skin",  "--new",     "n",    "-o",     "p.zip"}
        << "--type must be app or plugin";
    QTest::newRow("sign without key")
        << QStringList {"sign", "core.zip"} + component + signing.mid(0, 6) << "sign needs --key";
    QTest::newRow("sign of another type") << QStringList {"sign",   "core.zip", "--project", "mivo",
                                                          "--name", "core",     "--type",    "skin"}
            + signing << "--type must be app or plugin";
}

void TestPublisher::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QByteArray err;
    QCOMPARE(tool(arguments, nullptr, &err), 2);
    QCOMPARE(QString::fromUtf8(err).trimmed(), QStringLiteral("mivo-package: ") + message);
}

static QByteArray request(const QByteArray &name, const QByteArray &type, const QByteArray &version,
                          const QByteArray &link = "x.zip")
{
    return "<request project='mivo' name='" + name + "' type='" + type + "'><version>" + version
        + "</version><link>" + link + "</link></request>";
}

void TestPublisher::answerOffersNewerVersionsOnly_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray core = request("core", "app", "7.10");
    const auto query = [](const QByteArray &components) {
        return "<s><update>" + components + "</update></s>";
    };
    QTest::newRow("newer") << query("<component project='mivo' name='core' type='app' "
                                    "version='7.9' />")
                           << "<answer>" + core + "</answer>";
    QTest::newRow("same") << query("<component project='mivo' name='core' type='app' "
                                   "version='7.10' />")
                          << QByteArray("<answer></answer>");
    QTest::newRow("installed is newer") << query("<component project='mivo' name='core' "
                                                 "type='app' version='8' />")
                                        << QByteArray("<answer></answer>");
    QTest::newRow("unknown component")
        << query("<component project='mivo' name='gg' type='plugin' version='1' />")
        << QByteArray("<answer></answer>");
    QTest::newRow("other type") << query("<component project='mivo' name='core' type='plugin' "
                                         "version='1' />")
                                << QByteArray("<answer></answer>");
    QTest::newRow("two components")
        << query("<component project='mivo' name='chat' type='plugin' version='1.0' />"
                 "<component project='mivo' name='core' type='app' version='7.0' />")
        << "<answer>" + request("chat", "plugin", "1.1") + core + "</answer>";
}

void TestPublisher::answerOffersNewerVersionsOnly()
{
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, answer);
    writeTree(folder("catalogue"),
              {{"core.xml", {"<?xml version='1.0'?>\n" + request("core", "app", "7.10"), 0644}},
               {"chat.xml", {request("chat", "plugin", "1.1"), 0644}},
               {"broken.xml", {"<request name='x'>", 0644}}});
    MivoUpdateCatalogue catalogue;
    QVERIFY(catalogue.load(folder("catalogue")));
    QCOMPARE(catalogue.size(), 2);
    QCOMPARE(catalogue.problems().size(), 1);
    MivoUpdateServer server;
    server.setCatalogue(catalogue);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QCOMPARE(ask(server.port(), query), answer);
}

void TestPublisher::serverDropsEndlessAndSilentClients()
{
    MivoUpdateServer server;
    MivoUpdateServer::Limits limits;
    limits.maxQuery = 4096;
    limits.queryTimeoutMs = 500;
    server.setLimits(limits);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSignalSpy log(&server, &MivoUpdateServer::logLine);

    // One client connects and sends nothing, another never ends its query.
    QTcpSocket silent, endless;
    silent.connectToHost(QHostAddress::LocalHost, server.port());
    endless.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(silent.waitForConnected(5000) && endless.waitForConnected(5000));
    endless.write("<s><update>" + QByteArray(8192, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(endless.state() == QAbstractSocket::UnconnectedState, 5000);
    // Meanwhile the service answers everybody else.
    QCOMPARE(ask(server.port(), "<s><update></update></s>"), QByteArray("<answer></answer>"));
    QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState, 5000);

    QStringList lines;
    for (const QList<QVariant> &line : log)
        lines << line.constFirst().toString();
    const QString all = lines.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(QLatin1String("query longer than 4096 bytes")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("no complete query within 500 ms")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("0 update(s) offered")), qPrintable(all));
}

void TestPublisher::serverReloadsOnHangUpKeepingConnections()
{
    writeTree(folder("catalogue"), {{"core.xml", {request("core", "app", "7.0"), 0644}}});
    QProcess service;
    service.start(binary("mivo-update-server"),
                  {QStringLiteral("--catalogue"), folder("catalogue"), QStringLiteral("--listen"),
                   QStringLiteral("127.0.0.1:0")});
    QVERIFY(service.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 10000);
    const QByteArray listening = service.readLine().trimmed();
    QVERIFY2(listening.startsWith("listening on 127.0.0.1:"), listening.constData());
    const quint16 port = listening.mid(listening.lastIndexOf(':') + 1).toUShort();
    const QByteArray query = "<s><update><component project='mivo' name='core' type='app' "
                             "version='7.0' /></update></s>";
    QCOMPARE(ask(port, query), QByteArray("<answer></answer>"));

    // A client in the middle of its query while the catalogue is read again.
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(waiting.waitForConnected(5000));
    waiting.write(query.left(20));
    QVERIFY(waiting.waitForBytesWritten(5000));
    writeTree(folder("catalogue"),
              {{"core.xml", {request("core", "app", "7.1"), 0644}},
               {"chat.xml", {request("chat", "plugin", "1.1"), 0644}}});
    ::kill(pid_t(service.processId()), SIGHUP);
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += service.readAllStandardError()).contains("2 component(s)"),
                             10000);
    waiting.write(query.mid(20));
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += waiting.readAll()).endsWith("</answer>"), 5000);
    QCOMPARE(answer, "<answer>" + request("core", "app", "7.1") + "</answer>");
    QCOMPARE(service.state(), QProcess::Running);
    service.terminate();
    QVERIFY(service.waitForFinished(5000));
}

void TestPublisher::releaseFromTreesToInstallation()
{
    // The installation and the plug-in folder as they stand, and as the release makes them.
    const QString install = folder("installation");
    MivoTest::freshPluginsAndTemp();
    // A plug-in's files lie below the plug-in folder, in a folder of its own.
    const QString plugins = MivoTest::pluginRoot();
    const Tree oldChat
        = {{"chat/chat.dll", {"chat 1.0", 0644}}, {"chat/smileys/old.png", {"old", 0644}}};
    const Tree newChat
        = {{"chat/chat.dll", {"chat 1.1", 0644}}, {"chat/smileys/new.png", {"new", 0644}}};
    Tree oldApp = OldApp, newApp = NewApp;
    oldApp.remove(QStringLiteral("mivo7"));
    newApp.remove(QStringLiteral("mivo7"));
    writeTree(install, oldApp);
    writeTree(plugins, oldChat);
    MivoTest::writeFakeMessenger(
        install,
        "<s><update>"
        "<component project='mivo' name='core' type='app' version='7.0' />"
        "<component project='mivo' name='chat' type='plugin' version='1.0' />"
        "</update></s>");
    QVERIFY(QFile::copy(qEnvironmentVariable("MIVO_UPDATER_BINARY"), install + "/updater"));
    // The trees the publisher builds from: the installed one and the new one (the messenger and
    // the updater are not part of the component's files here).
    writeTree(folder("release/old-core"), oldApp);
    writeTree(folder("release/new-core"), newApp);
    writeTree(folder("release/old-chat"), oldChat);
    writeTree(folder("release/new-chat"), newChat);

    QMap<QByteArray, QByteArray> served;
    for (const char *component : {"core", "chat"}) {
        const QString name = QString::fromLatin1(component);
        const QString package = folder("release/") + name + QLatin1String("-next.zip");
        QProcess build;
        build.start(binary("mivo-package"),
                    {"build", "--project", "mivo", "--name", name, "--type",
                     name == QLatin1String("core") ? "app" : "plugin", "--old",
                     folder("release/old-") + name, "--new", folder("release/new-") + name, "-o",
                     package});
        QVERIFY(build.waitForFinished(20000));
        QVERIFY2(build.exitCode() == 0, build.readAllStandardError().constData());
        QVERIFY(build.readAllStandardOutput().contains("added"));
        served.insert("/" + name.toLatin1() + "-next.zip", MivoTest::readFile(package));
    }
    MivoTestHttpServer host;
    host.setHandler(MivoTestHttpServer::files(served));
    // Signed catalogue entries, as the publisher makes them; this build of the updater holds no
    // key, so it checks the size and digest they carry.
    QByteArray publicKey;
    const QString key = makeKey(folder("release/publisher.key"), &publicKey);
    QDir(folder("catalogue")).removeRecursively();
    for (const auto &[name, type, version] :
         {std::tuple {"core", "app", "7.1"}, std::tuple {"chat", "plugin", "1.1"}}) {
        const QString link = QString::fromLatin1(host.url("/" + QByteArray(name) + "-next.zip"));
        QByteArray element;
        QCOMPARE(tool({"sign", folder("release/") + name + "-next.zip", "--key", key, "--project",
                       "mivo", "--name", name, "--type", type, "--version", version, "--timestamp",
                       "1765500000", "--link", link},
                      &element),
                 0);
        MivoTest::writeFile(folder("catalogue/") + name + ".xml", element);
    }
    MivoUpdateCatalogue catalogue;
    QVERIFY(catalogue.load(folder("catalogue")));
    MivoUpdateServer service;
    service.setCatalogue(catalogue);
    QVERIFY(service.listen(QHostAddress::LocalHost, 0));

    QProcess updater;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIVO_UPDATER_UNATTENDED", "1");
    env.insert("MIVO_UPDATE_SERVER", "127.0.0.1:" + QString::number(service.port()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    updater.setProcessEnvironment(env);
    updater.start(install + "/updater", {QStringLiteral("-q")});
    QVERIFY(updater.waitForStarted(5000));
    // The copy ends by starting the messenger again, as "Close" does.
    QTRY_VERIFY_WITH_TIMEOUT(MivoTest::readFile(install + "/started.log").contains("args:\n"),
                             60000);

    Tree installed = readTree(install);
    for (const char *own : {"updater", "mivo7", "query.out", "started.log"})
        installed.remove(QString::fromLatin1(own));
    if (installed != newApp)
        qWarning("%s\n%s", updater.readAllStandardError().constData(),
                 MivoTest::readFile(install + "/started.log").constData());
    QCOMPARE(installed, newApp);
    QCOMPARE(readTree(plugins), newChat);
}

MIVO_TEST_MAIN(TestPublisher)
#include "tst_publisher.moc"
