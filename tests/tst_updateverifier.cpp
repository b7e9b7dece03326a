/*
 * Exercises the update verifier at three levels: answer parsing and the signed statement it
 * yields, the verifier's checks on their own, and the updater engine running a whole check,
 * download and install. Keys are made fresh with libsodium in initTestCase and shared by every
 * test through keyPairs. Release builds a package's statement, size, digest and signature the way
 * the publisher does, and request renders it into answer XML. The engine tests point the engine at
 * a test update server through query(), then write the package bytes into the files the engine
 * names, and only then call installUpdates.
 */
#include "MivoInstallTransaction.h"
#include "MivoPackagePaths.h"
#include "MivoTestHttpServer.h"
#include "MivoTestMessages.h"
#include "MivoTestSupport.h"
#include "MivoTestUpdateServer.h"
#include "MivoUpdateQuery.h"
#include "MivoUpdateVerifier.h"
#include "MivoUpdaterEngine.h"
#include "UpdateDescriptor.h"

#include <QCryptographicHash>
#include <QTranslator>

#include <memory>

#include <sodium.h>

using Files = QMap<QString, QByteArray>;

// Keys and signatures are made here with libsodium, as the publisher's tool would make them; the
// statement is written out here too, so that its format cannot drift unnoticed.
class TestUpdateVerifier : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void statement();
    void statementWithControlCharacter_data();
    void statementWithControlCharacter();
    void versions_data();
    void versions();
    void installedComponents_data();
    void installedComponents();
    void sizeText_data();
    void sizeText();
    void keyLists();
    void builtInKeysFollowConfiguration();
    void installedMatching_data();
    void installedMatching();
    void installRun_data();
    void installRun();
    void downloadedPackage_data();
    void downloadedPackage();
    void refusalInPolish();

private:
    // Runs one update check against a test server whose only reply is answer, with installed as
    // the listing of installed components; returns what checkForUpdates returns.
    bool query(MivoUpdaterEngine &engine, const QByteArray &installed, const QByteArray &answer);
};

namespace {

// A libsodium signing pair as raw bytes: the public half is what a verifier or engine is given,
// and the secret half is only used here to sign.
struct KeyPair
{
    QByteArray publicKey;
    QByteArray secretKey;
};

// K1 and K2 are the publisher's; the third is a stranger's.
QList<KeyPair> keyPairs;

// Both arrays are sized to libsodium's fixed lengths before crypto_sign_keypair fills them in
// place, so each call yields a new random pair.
KeyPair makeKeyPair()
{
    KeyPair pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

// Makes a detached signature over the exact bytes of text and returns it base64-encoded, as the
// answer's signature element carries it.
QByteArray signText(const KeyPair &pair, const QByteArray &text)
{
    // Uninitialized is enough because crypto_sign_detached writes all crypto_sign_BYTES; its
    // length out-parameter is null since that length is fixed.
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(text.constData()),
                         quint64(text.size()),
                         reinterpret_cast<const unsigned char *>(pair.secretKey.constData()));
    return signature.toBase64();
}

// One update as the publisher releases it, and as the answer then describes it.
struct Release
{
    // Only the identifying fields are given; size, digest and signature stay empty until seal
    // fills them.
    Release(const QByteArray &name, const QByteArray &version, const QByteArray &package,
            const QByteArray &fileName)
        : name(name)
        , version(version)
        , package(package)
        , fileName(fileName)
    { }

    QByteArray name;
    QByteArray version;
    QByteArray package;
    QByteArray fileName;
    // The defaults match what pluginPackage writes into the package's manifest and what
    // queryListing lists as installed.
    QByteArray project = "mivo";
    QByteArray type = "plugin";
    // Kept as text, because the statement signs the timestamp's text and not its number.
    QByteArray timestamp = "1700000000";
    QByteArray size;
    QByteArray sha256;
    QByteArray signature;
    QByteArray base; // empty: a full package
    // Picks the statement layout: 1 gives the first format, and any other value gives format 2.
    int format = 2;

    // Lines are joined by line feeds with none at the end; in format 2 an empty base still adds
    // its line, so a full package's statement ends in a line feed, e.g.
    // "mivo-update-2\nmivo\nchat\nplugin\n1.1\n1700000000\n13\n<digest>\nchat.zip\n".
    QByteArray statement() const
    {
        // The first format had no base line: what a package applies to was not signed.
        if (format == 1)
            return "mivo-update-1\n" + project + "\n" + name + "\n" + type + "\n" + version + "\n"
                + timestamp + "\n" + size + "\n" + sha256 + "\n" + fileName;
        return "mivo-update-2\n" + project + "\n" + name + "\n" + type + "\n" + version + "\n"
            + timestamp + "\n" + size + "\n" + sha256 + "\n" + fileName + "\n" + base;
    }
    // What the publisher's tool does: size and digest of the package, then the signature.
    void seal(const KeyPair *signer, bool withDigest = true)
    {
        // The decimal byte count as text; for the 13 bytes of "package bytes" this is "13".
        size = QByteArray::number(package.size());
        // Lowercase hex of the SHA-256, 64 characters; with withDigest false the digest stays
        // empty and the statement is signed with an empty digest line.
        sha256 = withDigest ? QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()
                            : QByteArray();
        // Signed last, because the statement includes the size and digest just set; with no signer
        // the signature stays empty and request leaves the element out.
        signature = signer ? signText(*signer, statement()) : QByteArray();
    }
    // Values go into the XML verbatim, with no escaping, so statementWithControlCharacter can swap
    // in character references afterwards; each optional element is written only when its value is
    // non-empty, and the link is linkBase followed by the file name.
    QByteArray request(const QByteArray &linkBase) const
    {
        QByteArray xml = "<request project='" + project + "' name='" + name + "' type='" + type
            + "'><version>" + version + "</version><timestamp>" + timestamp + "</timestamp><link>"
            + linkBase + fileName + "</link>";
        if (!size.isEmpty())
            xml += "<size>" + size + "</size>";
        if (!sha256.isEmpty())
            xml += "<sha256>" + sha256 + "</sha256>";
        if (!signature.isEmpty())
            xml += "<signature>" + signature + "</signature>";
        if (!base.isEmpty())
            xml += "<base>" + base + "</base>";
        return xml + "</request>";
    }
};

// Every call writes the same scratch file, so callers must keep the returned bytes rather than the
// path; the file is removed first so the bytes come only from this call's writeZip.
QByteArray zipBytes(const QList<MivoTest::ZipEntry> &entries)
{
    const QString file = MivoTest::scratch() + QLatin1String("/built.zip");
    QFile::remove(file);
    MivoTest::writeZip(file, entries);
    return MivoTest::readFile(file);
}

// A zip holding the payload file and a name.xml manifest that declares a mivo plug-in package
// adding that one file.
QByteArray pluginPackage(const QByteArray &name, const QByteArray &file, const QByteArray &data)
{
    return zipBytes({{file, data},
                     {name + ".xml",
                      "<update><package project='mivo' name='" + name
                          + "' type='plugin'/><file name='" + file + "' action='add'/></update>"}});
}

// Stands for the output of the installed-components query: a log line before the <s><update>
// payload and a line feed after, which payloadFromOutput has to look past. Every component is
// listed as a mivo plug-in.
QByteArray queryListing(const QList<QPair<QByteArray, QByteArray>> &components)
{
    QByteArray text = "log line\n<s><update>";
    for (const auto &component : components)
        text += "<component project='mivo' name='" + component.first + "' type='plugin' version='"
            + component.second + "' />";
    return text + "</update></s>\n";
}

// Bit i selects key pair i: 1 gives K1, 3 gives K1 and K2, 4 the stranger's, and 0 an empty list,
// which keyLists shows turns the signature requirement off.
QList<QByteArray> publicKeys(int mask)
{
    QList<QByteArray> keys;
    for (int i = 0; i < keyPairs.size(); ++i)
        if (mask & (1 << i))
            keys.append(keyPairs.at(i).publicKey);
    return keys;
}

} // namespace

void TestUpdateVerifier::initTestCase()
{
    Q_INIT_RESOURCE(updater);
    // sodium_init returns 0, or 1 when already initialised, and -1 only on failure; key generation
    // must come after it.
    QVERIFY(sodium_init() >= 0);
    // Index 0 and 1 are the publisher's keys K1 and K2, index 2 the stranger's; tests refer to
    // them by these indexes.
    keyPairs = {makeKeyPair(), makeKeyPair(), makeKeyPair()};
}

void TestUpdateVerifier::init()
{
    // Qt Test calls init before each test function and once per data row, so every row starts from
    // the same plug-in and temporary folders.
    MivoTest::freshPluginsAndTemp();
}

bool TestUpdateVerifier::query(MivoUpdaterEngine &engine, const QByteArray &installed,
                               const QByteArray &answer)
{
    // The installed listing is given in the form queryListing builds, and is handed to the fake
    // messenger under the test root.
    MivoTest::writeFakeMessenger(MivoTest::root(), installed);
    MivoTestUpdateServer server({{0, answer}});
    engine.setUpdateServer(server.address());
    // All three query timeouts are set to 5000, bounding how long any stage of the check can wait.
    engine.setQueryTimeouts(5000, 5000, 5000);
    return engine.checkForUpdates();
}

void TestUpdateVerifier::statement()
{
    // Each line as the answer gives it: entities decoded, the timestamp's text and not its
    // number, absent elements as empty lines, the link reduced to its (decoded) file name.
    const QVector<UpdateDescriptor> updates = MivoUpdateQuery::descriptorsFromAnswer(
        QByteArray("<a><request project='mi&amp;vo' name='core' type='app'><version>7.1</version>"
                   "<timestamp>0017</timestamp><size>12</size><sha256>AB</sha256>"
                   "<signature>ignored</signature><link>http://h:81/core%207.zip?x=1</link>"
                   "<base>7.0</base></request>"
                   "<request name='bare'/></a>"));
    // Both requests become descriptors, even the one with nothing but a name.
    QCOMPARE(updates.size(), 2);
    QCOMPARE(MivoUpdateVerifier::statement(updates.at(0)),
             QByteArray("mivo-update-2\nmi&vo\ncore\napp\n7.1\n0017\n12\nAB\ncore 7.zip\n7.0"));
    // The number is parsed from "0017" while the statement keeps the text, leading zeros and all.
    QCOMPARE(updates.at(0).timestamp(), 17u);
    QCOMPARE(updates.at(0).signature(), QByteArray("ignored"));
    QCOMPARE(updates.at(0).base(), QByteArray("7.0"));
    // A full package: the base line is there, empty.
    QCOMPARE(MivoUpdateVerifier::statement(updates.at(1)),
             QByteArray("mivo-update-2\n\nbare\n\n\n\n\n\n\n"));
}

void TestUpdateVerifier::statementWithControlCharacter_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("value"); // as the answer's XML gives it
    QTest::addColumn<QString>("detail"); // empty: installed
    QTest::newRow("clean") << QByteArray("name") << QByteArray("two") << QString();
    // The character reference &#10; decodes to a line feed; the expected detail names the field
    // and the code point as four lowercase hex digits.
    QTest::newRow("line break in the name") << QByteArray("name") << QByteArray("x&#10;two")
                                            << "the name holds a control character (U+000a)";
    QTest::newRow("tab in the project") << QByteArray("project") << QByteArray("mi&#9;vo")
                                        << "the project holds a control character (U+0009)";
    // The link is percent-encoded, so %7F decodes to DEL in the file name.
    QTest::newRow("DEL in the link's file name")
        << QByteArray("link") << QByteArray("two%7F.zip")
        << "the link's file name holds a control character (U+007f)";
    QTest::newRow("line break in the base") << QByteArray("base") << QByteArray("1.0&#10;")
                                            << "the base holds a control character (U+000a)";
}

void TestUpdateVerifier::statementWithControlCharacter()
{
    // Signed with a built-in key and listed as installed, so that only the control character
    // can refuse it.
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, value);
    QFETCH(QString, detail);
    Release two("two", "2.0", pluginPackage("two", "two.dll", "two 2.0"), "two.zip");
    // Project and file name are kept in locals as well, since the XML replacements below must find
    // the values request wrote.
    QByteArray project = "mivo", fileName = "two.zip";
    // Each field is given the decoded value the parser will produce, so the release's statement,
    // and therefore its signature, matches the one the verifier builds.
    if (field == "name")
        two.name = QByteArray(value).replace("&#10;", "\n");
    if (field == "project")
        project = QByteArray(value).replace("&#9;", "\t");
    if (field == "link")
        fileName = QByteArray("two\x7f.zip");
    if (field == "base")
        two.base = QByteArray(value).replace("&#10;", "\n");
    two.project = project;
    two.fileName = fileName;
    // Signed with K1, the only key the verifier is given, so the signature itself is valid in
    // every row.
    two.seal(&keyPairs.at(0));
    // The XML carries the control character as a character reference, the link percent-encoded.
    QByteArray xml = two.request("http://packages.example/");
    // request wrote the decoded value; this swaps it for the encoded form in the row's field,
    // while for any other field the value is replaced by itself.
    xml.replace("name='" + two.name + "'", "name='" + (field == "name" ? value : two.name) + "'");
    xml.replace("project='" + project + "'",
                "project='" + (field == "project" ? value : project) + "'");
    xml.replace("/" + fileName + "</link>", "/" + (field == "link" ? value : fileName) + "</link>");
    if (field == "base")
        xml.replace("<base>" + two.base + "</base>", "<base>" + value + "</base>");
    const QVector<UpdateDescriptor> updates = MivoUpdateQuery::descriptorsFromAnswer(xml);
    QCOMPARE(updates.size(), 1);
    const UpdateDescriptor *update = &updates.constFirst();
    // The parser decodes the control character into the statement rather than dropping it, so the
    // statement still equals what was signed.
    QCOMPARE(MivoUpdateVerifier::statement(*update), two.statement());
    const QString package = MivoTest::scratch() + QLatin1String("/control.zip");
    // The package is written out so that the check can reach the control-character test with size
    // and digest matching.
    MivoTest::writeFile(package, two.package);
    MivoUpdateVerifier verifier(publicKeys(1));
    // Listed as installed with the same project and name at 1.0, older than 2.0, so neither
    // NotInstalled nor Downgrade can be the refusal.
    const bool approved = verifier.check(
        *update, package,
        {ComponentDescriptor(
            {update->project(), update->name(), "plugin", "1.0", {}, {}, {}, {}, {}})});
    QCOMPARE(approved, detail.isEmpty());
    if (!approved) {
        // A validly signed statement is still refused as NotSigned, with detailText naming the
        // field that holds the control character.
        QCOMPARE(verifier.refusal(), MivoUpdateVerifier::NotSigned);
        QCOMPARE(verifier.errorString(), QStringLiteral("not signed by the publisher"));
        QCOMPARE(verifier.detailText(), detail);
    }
}

void TestUpdateVerifier::versions_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("comparable");
    // The expected sign of comparing a with b: 1 newer, -1 older, 0 equal.
    QTest::addColumn<int>("order");
    QTest::newRow("newer part") << QByteArray("7.1") << QByteArray("7.0") << true << 1;
    // Parts compare as numbers: 10 is above 9, though "7.10" sorts below "7.9" as text.
    QTest::newRow("numbers, not text") << QByteArray("7.10") << QByteArray("7.9") << true << 1;
    QTest::newRow("older major") << QByteArray("6.99") << QByteArray("7") << true << -1;
    QTest::newRow("equal") << QByteArray("2.0") << QByteArray("2.0") << true << 0;
    QTest::newRow("missing part is zero") << QByteArray("1.2") << QByteArray("1.2.0") << true << 0;
    QTest::newRow("extra part counts") << QByteArray("1.2") << QByteArray("1.2.0.1") << true << -1;
    QTest::newRow("leading zeros") << QByteArray("1.02") << QByteArray("1.2") << true << 0;
    // Parts longer than 64 bits still compare: the 21-digit part is above the 20-digit one.
    QTest::newRow("beyond 64 bits") << QByteArray("1.123456789012345678901")
                                    << QByteArray("1.99999999999999999999") << true << 1;
    // Any character other than digits and single dots between them, including a sign or a leading
    // blank, makes the pair not comparable.
    QTest::newRow("letters") << QByteArray("1.2rc1") << QByteArray("1.2") << false << 0;
    QTest::newRow("empty part") << QByteArray("1..2") << QByteArray("1.2") << false << 0;
    QTest::newRow("trailing dot") << QByteArray("1.") << QByteArray("1") << false << 0;
    QTest::newRow("empty") << QByteArray("") << QByteArray("1") << false << 0;
    QTest::newRow("sign") << QByteArray("2") << QByteArray("-1") << false << 0;
    QTest::newRow("blank") << QByteArray(" 2") << QByteArray("1") << false << 0;
}

void TestUpdateVerifier::versions()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, comparable);
    QFETCH(int, order);
    // Seeded with a value no comparison returns, so a row that is comparable must really set it.
    int result = 99;
    QCOMPARE(MivoUpdateVerifier::compareVersions(a, b, &result), comparable);
    if (comparable) {
        QCOMPARE(result, order);
        // Swapping the arguments must give the opposite order; for the equal rows this means 0
        // again.
        QVERIFY(MivoUpdateVerifier::compareVersions(b, a, &result));
        QCOMPARE(result, -order);
    }
}

void TestUpdateVerifier::installedComponents_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("expected");
    // Each component is expected as project|name|type|version, components joined by ';'.
    QTest::newRow("all attributes")
        << QByteArray("<s><update><component project='P' name='N' type='T' version='V' />"
                      "</update></s>")
        << "P|N|T|V";
    // Text around <s> is ignored, and attributes left out come back as empty fields.
    QTest::newRow("empty ones left out, two components")
        << QByteArray("x<s><update><component name='core' version='7.0' />"
                      "<component project='mivo' name='chat' type='plugin' version='1.1' />"
                      "</update></s>y")
        << "|core||7.0;mivo|chat|plugin|1.1";
    QTest::newRow("values unescaped")
        << QByteArray("<s><update><component name='a&b c' version='1' /></update></s>")
        << "|a&b c||1";
    // A component without a version, with an attribute outside the four, or with a tag left open
    // gives no components at all for that listing.
    QTest::newRow("no version") << QByteArray("<s><update><component name='a' /></update></s>")
                                << "";
    QTest::newRow("unknown attribute")
        << QByteArray("<s><update><component name='a' size='1' version='1' /></update></s>") << "";
    QTest::newRow("cut short") << QByteArray(
        "<s><update><component name='a' version='1' </update></s>")
                               << "";
    QTest::newRow("nothing printed") << QByteArray() << "";
}

void TestUpdateVerifier::installedComponents()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, expected);
    QStringList parts;
    const QVector<ComponentDescriptor> components
        = MivoUpdateQuery::installedComponents(MivoUpdateQuery::payloadFromOutput(output));
    for (const ComponentDescriptor &c : components)
        parts << QString::fromUtf8(c.project() + "|" + c.name() + "|" + c.type() + "|"
                                   + c.version());
    QCOMPARE(parts.join(QLatin1Char(';')), expected);
}

void TestUpdateVerifier::sizeText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("size");
    // Only plain decimal digits give a size; every other text, and no text, gives -1.
    QTest::newRow("bytes") << QByteArray("1048576") << qint64(1048576);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("absent") << QByteArray() << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("blank around") << QByteArray(" 5") << qint64(-1);
    QTest::newRow("hexadecimal") << QByteArray("0x10") << qint64(-1);
    // Nineteen nines exceed the qint64 maximum of 9223372036854775807, so the text is rejected
    // instead of overflowing.
    QTest::newRow("19 digits") << QByteArray("9999999999999999999") << qint64(-1);
}

void TestUpdateVerifier::sizeText()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, size);
    UpdateDescriptor::Package package;
    package.size = text;
    // The size text is the only thing set on the package, so expectedSize depends on it alone.
    const UpdateDescriptor d = MivoTest::update("n", "t", "1", "http://h/n.zip", package);
    QCOMPARE(d.expectedSize(), size);
}

void TestUpdateVerifier::keyLists()
{
    const QByteArray k1 = keyPairs.at(0).publicKey.toBase64();
    const QByteArray k2 = keyPairs.at(1).publicKey.toBase64();
    const QList<QByteArray> both = {keyPairs.at(0).publicKey, keyPairs.at(1).publicKey};
    // Keys are base64 and may be separated by ';' or ',' with blanks and line breaks around them;
    // a trailing separator adds no key.
    QCOMPARE(MivoUpdateVerifier::decodeKeys(k1 + ";" + k2), both);
    QCOMPARE(MivoUpdateVerifier::decodeKeys(" " + k1 + " ,\n" + k2 + ","), both);
    QVERIFY(MivoUpdateVerifier::decodeKeys("").isEmpty());
    // A broken list still demands signatures: it can never verify one, so nothing installs.
    QVERIFY(MivoUpdateVerifier(MivoUpdateVerifier::decodeKeys("not-a-key")).requiresSignature());
    // Only an empty list turns the signature requirement off.
    QVERIFY(!MivoUpdateVerifier(QList<QByteArray>()).requiresSignature());
}

void TestUpdateVerifier::builtInKeysFollowConfiguration()
{
    // The keys the build was configured with, as CMake handed them to this test.
    const QList<QByteArray> configured
        = MivoUpdateVerifier::decodeKeys(QByteArrayLiteral(MIVO_TEST_CONFIGURED_KEYS));
    QCOMPARE(MivoUpdateVerifier::builtInKeys(), configured);
    // Every configured key must decode to a full libsodium public key of
    // crypto_sign_PUBLICKEYBYTES bytes.
    for (const QByteArray &key : configured)
        QCOMPARE(key.size(), int(crypto_sign_PUBLICKEYBYTES));
    // A build configured without keys does not require signatures.
    QCOMPARE(MivoUpdateVerifier(MivoUpdateVerifier::builtInKeys()).requiresSignature(),
             !configured.isEmpty());
}

void TestUpdateVerifier::installedMatching_data()
{
    QTest::addColumn<QByteArray>("output");
    // Held as an int, since the refusal enum goes through the data table.
    QTest::addColumn<int>("refusal");
    // Each row's components are wrapped in the payload frame that installedComponents expects.
    const auto row = [](const char *name, const char *components, int refusal) {
        QTest::newRow(name) << "<s><update>" + QByteArray(components) + "</update></s>" << refusal;
    };
    row("same project, name and type",
        "<component project='mivo' name='chat' type='plugin' version='1.0' />",
        MivoUpdateVerifier::NoRefusal);
    // An installed entry without project or type matches on its name alone.
    row("project and type left out", "<component name='chat' version='1.0' />",
        MivoUpdateVerifier::NoRefusal);
    row("another type", "<component project='mivo' name='chat' type='app' version='1.0' />",
        MivoUpdateVerifier::NotInstalled);
    row("another project", "<component project='x' name='chat' version='1.0' />",
        MivoUpdateVerifier::NotInstalled);
    row("another name", "<component name='chats' version='1.0' />",
        MivoUpdateVerifier::NotInstalled);
    // Every matching entry counts, not only the first: the 1.2 entry makes the offered 1.1 a
    // downgrade even though 1.0 is also listed.
    row("listed twice, once newer",
        "<component name='chat' version='1.0' /><component name='chat' type='plugin' "
        "version='1.2' />",
        MivoUpdateVerifier::Downgrade);
    // An installed version that cannot be compared is refused as a downgrade rather than taken as
    // older.
    row("installed version not a number", "<component name='chat' version='1.0beta' />",
        MivoUpdateVerifier::Downgrade);
}

void TestUpdateVerifier::installedMatching()
{
    QFETCH(QByteArray, output);
    QFETCH(int, refusal);
    // The package is plain bytes, not a zip; its size, digest and K1 signature all match, so only
    // the installed list decides the refusal.
    Release chat("chat", "1.1", "package bytes", "chat.zip");
    chat.seal(&keyPairs.at(0));
    const QString file = MivoTest::scratch() + QLatin1String("/chat.zip");
    MivoTest::writeFile(file, chat.package);
    // The descriptor is built by hand instead of parsed; both the timestamp's number and its text
    // are set, since the statement signs the text.
    UpdateDescriptor::Package package;
    package.timestamp = 1700000000;
    package.timestampText = chat.timestamp;
    package.size = chat.size;
    package.sha256 = chat.sha256;
    package.signature = chat.signature;
    package.link = "http://h/" + chat.fileName;
    const UpdateDescriptor update(
        {chat.project, chat.name, chat.type, chat.version, {}, {}, {}, {}, {}}, package);
    MivoUpdateVerifier verifier(publicKeys(1));
    const bool approved = verifier.check(
        update, file,
        MivoUpdateQuery::installedComponents(MivoUpdateQuery::payloadFromOutput(output)));
    QCOMPARE(int(verifier.refusal()), refusal);
    QCOMPARE(approved, refusal == MivoUpdateVerifier::NoRefusal);
}

void TestUpdateVerifier::installRun_data()
{
    QTest::addColumn<int>("builtIn"); // bit i: key pair i is built in
    QTest::addColumn<int>("signer"); // key pair that signs "two", -1: none
    QTest::addColumn<QString>("change"); // what the path between publisher and user changes
    QTest::addColumn<QByteArray>("installedTwo"); // installed version of "two", empty: none
    QTest::addColumn<QString>("reason"); // empty: "two" is installed

    const QString unsigned_ = QStringLiteral("not signed by the publisher");
    const QString mismatch = QStringLiteral("the downloaded file does not match its signature");
    const QString older = QStringLiteral("older than the installed version");
    const QByteArray v1 = "1.0";
    // Columns in order: built-in key mask, signer index, change, installed version of "two", and
    // expected reason.
    QTest::newRow("signed update installs") << 1 << 0 << "" << v1 << "";
    QTest::newRow("byte changed in the package") << 1 << 0 << "package byte" << v1 << mismatch;
    // The appended bytes break the size while the signed statement is untouched.
    QTest::newRow("package longer than its size") << 1 << 0 << "package longer" << v1 << mismatch;
    // A field changed in the answer after signing no longer matches the signed statement, so the
    // signature fails.
    QTest::newRow("version changed in the answer") << 1 << 0 << "version" << v1 << unsigned_;
    QTest::newRow("timestamp changed in the answer") << 1 << 0 << "timestamp" << v1 << unsigned_;
    QTest::newRow("file name changed in the answer") << 1 << 0 << "file name" << v1 << unsigned_;
    QTest::newRow("size changed in the answer") << 1 << 0 << "size" << v1 << unsigned_;
    QTest::newRow("signature by an unknown key") << 1 << 2 << "" << v1 << unsigned_;
    QTest::newRow("missing signature") << 1 << -1 << "" << v1 << unsigned_;
    QTest::newRow("signature not base64") << 1 << 0 << "garbled signature" << v1 << unsigned_;
    // The signature is valid over a statement with an empty digest line, yet the package is
    // refused as not matching it.
    QTest::newRow("signed statement without digest") << 1 << 0 << "no digest" << v1 << mismatch;
    QTest::newRow("older version replayed") << 1 << 0 << "" << QByteArray("2.5") << older;
    // An update must be strictly newer: 2.0 over an installed 2.0 is refused like an older one.
    QTest::newRow("same version again") << 1 << 0 << "" << QByteArray("2.0") << older;
    QTest::newRow("component not installed")
        << 1 << 0 << "" << QByteArray() << "not among the installed components";
    QTest::newRow("two keys, signed with the first") << 3 << 0 << "" << v1 << "";
    QTest::newRow("two keys, signed with the second") << 3 << 1 << "" << v1 << "";
    QTest::newRow("second key not built in") << 1 << 1 << "" << v1 << unsigned_;
    // With no keys built in, signatures and version order are not checked, but any size or digest
    // the answer gives still is.
    QTest::newRow("no keys: unsigned update installs") << 0 << -1 << "" << v1 << "";
    QTest::newRow("no keys: nothing to check against")
        << 0 << -1 << "no size, no digest" << v1 << "";
    QTest::newRow("no keys: older version installs") << 0 << -1 << "" << QByteArray("2.5") << "";
    QTest::newRow("no keys: sha256 enforced") << 0 << -1 << "package byte" << v1 << mismatch;
    QTest::newRow("no keys: size enforced") << 0 << -1 << "package longer" << v1 << mismatch;
    QTest::newRow("no keys: size alone enforced")
        << 0 << -1 << "size alone, package longer" << v1 << mismatch;
    // A download cut short; only the size can tell.
    QTest::newRow("no keys, package shorter than its size")
        << 0 << -1 << "size alone, package shorter" << v1 << mismatch;
    QTest::newRow("no keys: malformed digest") << 0 << -1 << "short digest" << v1 << mismatch;
    // What a package is built on is signed, and must be what is installed.
    const QString otherBase
        = QStringLiteral("it was built for version 1.5, and version 1.0 is installed.");
    QTest::newRow("built on the installed version") << 1 << 0 << "base 1.0" << v1 << "";
    // The base is matched by version comparison, so "1.0.0" counts as the installed "1.0".
    QTest::newRow("built on the installed version, written 1.0.0")
        << 1 << 0 << "base 1.0.0" << v1 << "";
    QTest::newRow("built on another version") << 1 << 0 << "base 1.5" << v1 << otherBase;
    // The base is signed as 1.5 and then changed in the answer, which breaks the signature before
    // any base check.
    QTest::newRow("base changed in the answer") << 1 << 0 << "base changed" << v1 << unsigned_;
    QTest::newRow("base taken away in the answer") << 1 << 0 << "base dropped" << v1 << unsigned_;
    // Signed in the first format, while the verifier rebuilds a format 2 statement, so the two
    // never match.
    QTest::newRow("statement in the first format") << 1 << 0 << "format 1" << v1 << unsigned_;
    QTest::newRow("no keys: built on the installed version") << 0 << -1 << "base 1.0" << v1 << "";
    QTest::newRow("no keys: built on another version") << 0 << -1 << "base 1.5" << v1 << otherBase;
    QTest::newRow("no keys: built on a version, component not installed")
        << 0 << -1 << "base 1.0" << QByteArray() << "not among the installed components";
}

void TestUpdateVerifier::installRun()
{
    QFETCH(int, builtIn);
    QFETCH(int, signer);
    QFETCH(QString, change);
    QFETCH(QByteArray, installedTwo);
    QFETCH(QString, reason);

    // "one" starts at version 1.0 on disk; the snapshot is what a refused run must leave behind.
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/one.dll"), "one 1.0");
    const Files before = MivoTest::snapshot(MivoTest::pluginRoot());

    // "one" is always good; "two" is the package the row is about.
    const QList<QByteArray> keys = publicKeys(builtIn);
    // The key that signs "one": K1 when bit 0 of the mask is set, otherwise K2; null when no keys
    // are built in, so "one" goes unsigned.
    const KeyPair *publisher = keys.isEmpty() ? nullptr : &keyPairs.at(builtIn & 1 ? 0 : 1);
    Release one("one", "2.0", pluginPackage("one", "one.dll", "one 2.0"), "one.zip");
    one.seal(publisher);
    Release two("two", "2.0", pluginPackage("two", "two.dll", "two 2.0"), "two.zip");
    // Base and format are set before sealing so that they are part of what is signed.
    if (change.startsWith(QLatin1String("base ")))
        two.base = change.mid(5).toLatin1();
    // These rows sign base 1.5 and then alter the base in the answer after sealing.
    if (change == QLatin1String("base changed") || change == QLatin1String("base dropped"))
        two.base = "1.5";
    if (change == QLatin1String("format 1"))
        two.format = 1;
    // Sealed by the row's signer, or unsigned when it is -1; only "no digest" signs a statement
    // with an empty digest line.
    two.seal(signer < 0 ? nullptr : &keyPairs.at(signer), change != QLatin1String("no digest"));

    // Everything from here on happens after sealing, as changes on the way from publisher to user.
    if (change.startsWith(QLatin1String("size alone")))
        two.sha256.clear();
    // Flips the lowest bit of the middle byte, so the size still matches and only the digest can
    // tell.
    if (change == QLatin1String("package byte"))
        two.package[two.package.size() / 2] = char(two.package.at(two.package.size() / 2) ^ 1);
    else if (change.endsWith(QLatin1String("package longer")))
        two.package += "appended";
    else if (change.endsWith(QLatin1String("package shorter")))
        two.package.chop(8);
    else if (change == QLatin1String("version"))
        two.version = "2.1";
    else if (change == QLatin1String("timestamp"))
        two.timestamp = "1700000001";
    else if (change == QLatin1String("file name"))
        two.fileName = "two-2.zip";
    else if (change == QLatin1String("size"))
        two.size = QByteArray::number(two.package.size() + 1);
    else if (change == QLatin1String("garbled signature"))
        two.signature = "!" + two.signature.mid(1);
    else if (change == QLatin1String("no size, no digest"))
        two.size = two.sha256 = QByteArray();
    else if (change == QLatin1String("short digest"))
        two.sha256.chop(2);
    else if (change == QLatin1String("base changed"))
        two.base = "1.0";
    else if (change == QLatin1String("base dropped"))
        two.base.clear();
    else
        QVERIFY2(change.isEmpty() || change == QLatin1String("no digest")
                     || change.startsWith(QLatin1String("base ")) || change.startsWith("format"),
                 qPrintable(change));

    QList<QPair<QByteArray, QByteArray>> installed = {{"one", "1.0"}};
    if (!installedTwo.isEmpty())
        installed.append({"two", installedTwo});
    // The link's host is never fetched, since the test writes each package where the engine
    // expects its download.
    const QByteArray link = "http://host.invalid/";
    MivoUpdaterEngine engine(MivoTest::options());
    engine.setPublicKeys(keys);
    QVERIFY(query(engine, queryListing(installed),
                  "<answer>" + one.request(link) + two.request(link) + "</answer>"));
    // A package built on another version is refused while the answer comes in, before anything is
    // downloaded.
    if (change == QLatin1String("base 1.5")) {
        // Offered nothing built on the installed version, "two" is refused as the answer comes
        // in; the rest of the answer is installed.
        QCOMPARE(engine.refusals(), QStringList({"The update of two was refused: " + reason}));
        QCOMPARE(engine.updateList().size(), 1);
        // Only "one" is left in the list, so only its package is written.
        MivoTest::writeFile(engine.updateList().at(0).packageFile, one.package);
        MivoTestMessages messages;
        engine.installUpdates();
        QCOMPARE(messages.texts(), QStringList());
        QVERIFY(engine.isInstalled());
        Files expected = before;
        expected.insert("one.dll", "one 2.0");
        QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()), expected);
        return;
    }
    // Every other refusal happens at install time, so both updates are still listed, in the
    // answer's order.
    QCOMPARE(engine.refusals(), QStringList());
    QCOMPARE(engine.updateList().size(), 2);
    // The packages lie where the download leaves them.
    MivoTest::writeFile(engine.updateList().at(0).packageFile, one.package);
    MivoTest::writeFile(engine.updateList().at(1).packageFile, two.package);

    MivoTestMessages messages;
    QSignalSpy finished(&engine, &MivoUpdaterEngine::installFinished);
    engine.installUpdates();
    // installFinished is emitted once whether or not the run succeeds.
    QCOMPARE(finished.size(), 1);

    if (reason.isEmpty()) {
        QCOMPARE(messages.texts(), QStringList());
        QVERIFY(engine.isInstalled());
        QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()),
                 (Files {{"one.dll", "one 2.0"}, {"two.dll", "two 2.0"}}));
        return;
    }
    // The refusal comes first and then the failure of the package it stopped.
    QCOMPARE(
        messages.texts(),
        QStringList({"The update of two was refused: " + reason, "Failed installing package two"}));
    QCOMPARE(messages.boxes.at(0).icon, MivoMessageBox::Critical);
    QCOMPARE(messages.boxes.at(0).title, QStringLiteral("Update"));
    QVERIFY(!engine.isInstalled());
    QCOMPARE(engine.reportText(), QStringLiteral("An error occured while installing updates"));
    // The package before it is rolled back, and nothing of the run is left beside the plug-ins.
    QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()), before);
    QVERIFY(!QFileInfo::exists(MivoInstallTransaction::runFolderFor(MivoTest::pluginRoot(), true)));
}

void TestUpdateVerifier::downloadedPackage_data()
{
    QTest::addColumn<bool>("tampered");
    QTest::newRow("as published") << false;
    QTest::newRow("changed on the way") << true;
}

void TestUpdateVerifier::downloadedPackage()
{
    // The whole path: answer, HTTP download into the temporary folder, check, installation.
    QFETCH(bool, tampered);
    Release chat("chat", "1.1", pluginPackage("chat", "chat.dll", "chat 1.1"), "chat.zip");
    // Signed with K2 while the engine holds K1 and K2, so it verifies through the second key.
    chat.seal(&keyPairs.at(1));
    QByteArray served = chat.package;
    // Only the served bytes change; the answer still describes the package as published.
    if (tampered)
        served[served.size() / 2] = char(served.at(served.size() / 2) ^ 1);
    MivoTestHttpServer host;
    host.setHandler(MivoTestHttpServer::files({{"/chat.zip", served}}));

    MivoUpdaterEngine engine(MivoTest::options());
    engine.setPublicKeys(publicKeys(3));
    engine.setTransferTimeout(5000);
    // The link is the test server's root followed by "chat.zip", which the handler serves.
    QVERIFY(query(engine, queryListing({{"chat", "1.0"}}),
                  "<answer>" + chat.request(host.url("/")) + "</answer>"));
    QSignalSpy downloaded(&engine, &MivoUpdaterEngine::downloadFinished);
    QSignalSpy error(&engine, &MivoUpdaterEngine::error);
    engine.beginDownload();
    QVERIFY(downloaded.wait(5000));
    // A tampered download raises no download error: the check comes at installation.
    QCOMPARE(error.size(), 0);

    MivoTestMessages messages;
    engine.installUpdates();
    QCOMPARE(engine.isInstalled(), !tampered);
    QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()),
             tampered ? Files() : Files({{"chat.dll", "chat 1.1"}}));
    if (tampered)
        QCOMPARE(messages.boxes.at(0).text,
                 QStringLiteral("The update of chat was refused: the downloaded file does not "
                                "match its signature"));
}

void TestUpdateVerifier::refusalInPolish()
{
    QTranslator translator;
    // Loads the Polish translation from the application's resources before the check runs.
    QVERIFY(translator.load(QStringLiteral(":/languages/mivo_pl_PL.qm")));
    QCoreApplication::installTranslator(&translator);
    const UpdateDescriptor update = MivoTest::update("chat", "plugin", "1.1", "http://h/chat.zip");
    MivoUpdateVerifier verifier(publicKeys(1));
    // No package file and no installed components; with K1 required and no signature given, the
    // check refuses.
    const bool approved = verifier.check(update, QString(), {});
    const QString reason = verifier.errorString();
    // Removed before any assertion, so a failing QVERIFY cannot leave the translator installed for
    // later tests.
    QCoreApplication::removeTranslator(&translator);
    QVERIFY(!approved);
    // The Polish text of the "not signed by the publisher" refusal.
    QCOMPARE(reason, QStringLiteral("nie jest podpisana przez wydawcę"));
}

MIVO_TEST_MAIN(TestUpdateVerifier)
#include "tst_updateverifier.moc"
