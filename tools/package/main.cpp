// mivo-package: the publisher's tool. Builds update packages from two trees of a component and
// makes the keys that sign them.
#include "MivoPackageBuilder.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoUpdateQuery.h"
#include "MivoUpdateVerifier.h"
#include "MivoZipReader.h"
#include "UpdateDescriptor.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QXmlStreamWriter>

#include <cstdio>
#include <cstring>
#include <sodium.h>

namespace {

// Exit codes a script can rely on.
enum ExitCode {
    // These values are what main returns, so they become the process exit status that scripts
    // test.
    Success = 0,
    Failed = 1, // the command could not do its work; the message says why
    Usage = 2, // wrong command line
};

// Flushing after every line keeps stdout and stderr in the order they were written, even when both
// go to a pipe or a file; qPrintable converts the text to the local 8-bit encoding.
void printLine(FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", qPrintable(line));
    std::fflush(stream);
}

// Prints the message to stderr with the tool's name in front and hands the code back, so a command
// can end with "return failWith(...)"; the code is Failed unless a caller passes Usage.
int failWith(const QString &message, int code = Failed)
{
    printLine(stderr, QStringLiteral("mivo-package: ") + message);
    return code;
}

// main prints this text for "--help" at the top level and after an unknown or missing command.
const char Commands[]
    = "Commands:\n"
      "  keygen SECRET_KEY_FILE   make a key pair for signing updates\n"
      "  build ...                write a package from an old and a new tree, or a full one\n"
      "  sign PACKAGE.zip ...     print the package's signed catalogue entry\n"
      "  verify PACKAGE.zip ...   check a package against a catalogue entry\n"
      "  release ...              build and sign a release (full package, deltas) and its "
      "catalogue\n"
      "Run \"mivo-package COMMAND --help\" for a command's options.\n"
      "Exit codes: 0 done, 1 failed (the message says why), 2 wrong command "
      "line.";

// The secret key is written as base64 with a trailing newline, which readSecretKey trims before
// decoding; only the public key reaches stdout.
int keygen(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes an Ed25519 key pair for signing updates. The secret key goes into "
        "SECRET_KEY_FILE, created with mode 0600; an existing file is never overwritten. The "
        "public key is printed as the CMake option that builds it into the updater."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SECRET_KEY_FILE"),
                                 QStringLiteral("Where the secret key is written."));
    // process() ends the program by itself for --help and for unknown options, so the checks below
    // see only a parsed command line.
    parser.process(arguments);
    if (parser.positionalArguments().size() != 1)
        return failWith(QStringLiteral("keygen takes one SECRET_KEY_FILE"), Usage);
    const QString path = parser.positionalArguments().constFirst();

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    // libsodium fills both buffers with a fresh random Ed25519 pair; sodium_init in main must have
    // succeeded first.
    crypto_sign_keypair(publicKey, secretKey);
    const QByteArray secret
        = QByteArray(reinterpret_cast<const char *>(secretKey), sizeof secretKey).toBase64() + '\n';
    // The raw secret bytes are wiped as soon as their base64 copy exists, so the stack buffer no
    // longer holds the key.
    sodium_memzero(secretKey, sizeof secretKey);
    // NewOnly: a key that signed releases must never be replaced by accident. The file is made
    // private as it is created, so that no other user can open it before the key is in it.
    QFile file(path);
    // NewOnly makes open fail when the file already exists, which is how an existing key is never
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failWith(QStringLiteral("cannot create %1 (%2); an existing key is never "
                                       "overwritten")
                            .arg(path, file.errorString()));
    // The key counts as written only if every byte went out, Qt's buffer was flushed and the data
    // was synced to disk; the && chain stops at the first step that fails.
    const bool written = file.write(secret) == secret.size() && file.flush()
        && MivoPlatform::syncHandle(file.handle());
    file.close();
    if (!written) {
        // The unfinished file is removed so that a second run, which NewOnly would otherwise
        // refuse, can create the key again.
        file.remove();
        return failWith(QStringLiteral("cannot write %1").arg(path));
    }
    const QByteArray publicBase64
        = QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toBase64();
    // The public key comes out as a ready-made CMake option, so it can be pasted into the
    // updater's build.
    printLine(stdout,
              QStringLiteral("-DMIVO_UPDATE_PUBLIC_KEYS=") + QString::fromLatin1(publicBase64));
    return Success;
}

// The options that name the component, which build and sign both take.
struct ComponentOptions
{
    // Each option takes a value; the third argument is the value's name shown in --help.
    const QCommandLineOption project {QStringLiteral("project"), QStringLiteral("Project."),
                                      QStringLiteral("P")};
    const QCommandLineOption name {QStringLiteral("name"), QStringLiteral("Component name."),
                                   QStringLiteral("N")};
    const QCommandLineOption type {QStringLiteral("type"),
                                   QStringLiteral("Component type: app or plugin."),
                                   QStringLiteral("app|plugin")};

    // Returns the options in the order check tests them, so a missing --project is reported before
    // a missing --name.
    QList<QCommandLineOption> all() const { return {project, name, type}; }

    // The usage error of a command: the first of these options, or of the command's own required
    // ones, that has no value, or a type other than app and plugin. Empty when there is none.
    QString check(const QCommandLineParser &parser, const QString &command,
                  const QList<QCommandLineOption> &required) const
    {
        // Each of the three component options and then each required option is tested in turn; an
        // option that was not given has an empty value, as does one given as "--name=". For
        // build's output option, whose names are "o" and "output", constLast yields "output", so
        // the message reads "build needs --output".
        for (const QCommandLineOption &option : all() + required) {
            if (parser.value(option).isEmpty())
                return QStringLiteral("%1 needs --%2").arg(command, option.names().constLast());
        }
        // Runs only after every required option has a value, so an empty --type has already been
        // reported as missing.
        const QString value = parser.value(type);
        if (value != QLatin1String("app") && value != QLatin1String("plugin"))
            return QStringLiteral("--type must be app or plugin");
        return QString();
    }
};

int build(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the update package of a release: a manifest that names the version it installs "
        "and the one it was built on, and says which files to add and to remove, and the files "
        "it adds, deflated, with their Unix modes. With --old and --base it compares the "
        "installed tree with the new one by content and mode, adds the new and changed files "
        "and removes the deleted ones: the package installs over that version only. With "
        "--full (or without --old) it adds every file of the new tree and removes every file "
        "that one of the --previous trees had and the new one has not: it installs over any of "
        "those releases. The same trees give the same bytes. Prints one line: files added, "
        "changed (and of those, how many as patches), removed, bytes."));
    parser.addHelpOption();
    const ComponentOptions component;
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("The version the package installs."),
                                     QStringLiteral("V"));
    const QCommandLineOption oldDir(QStringLiteral("old"),
                                    QStringLiteral("The installed tree the package is built on."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption base(QStringLiteral("base"),
                                  QStringLiteral("The version of the --old tree."),
                                  QStringLiteral("V"));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("A full package, for any of the --previous "
                                                 "releases (and for a first release)."));
    const QCommandLineOption previous(QStringLiteral("previous"),
                                      QStringLiteral("The tree of an earlier release a full "
                                                     "package installs over; may be repeated."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption newDir(QStringLiteral("new"), QStringLiteral("The new tree."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption output(QStringList {QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The package file, ending with .zip; the "
                                                   "link to it must end with the same name."),
                                    QStringLiteral("PACKAGE.zip"));
    parser.addOptions(
        component.all()
        + QList<QCommandLineOption> {version, oldDir, base, full, previous, newDir, output});
    // From here on the parser holds the values, and --help or a bad option has already ended the
    // program.
    parser.process(arguments);
    // build needs --version, --new and -o on top of the component options; --old, --base, --full
    // and --previous are checked for their combinations below.
    const QString usageError
        = component.check(parser, QStringLiteral("build"), {version, newDir, output});
    if (!usageError.isEmpty())
        return failWith(usageError, Usage);
    // Comparing the text with itself serves only as a format check: a false return is reported as
    // not numbers joined by dots, and the order is not used.
    int order = 0;
    const QByteArray versionText = parser.value(version).toUtf8();
    if (!MivoUpdateVerifier::compareVersions(versionText, versionText, &order))
        return failWith(QStringLiteral("--version must be numbers joined by dots"), Usage);
    // --old alone decides between a delta and a full package; --full only permits --previous, and
    // leaving out both --old and --full still builds a full package.
    const bool delta = parser.isSet(oldDir);
    // A delta builds on one tree, so combining --old with --full or --previous is refused rather
    // than letting one of them win.
    if (delta && (parser.isSet(full) || parser.isSet(previous)))
        return failWith(QStringLiteral("--old builds on one release; --full and --previous make "
                                       "a full package"),
                        Usage);
    if (!delta && parser.isSet(base))
        return failWith(QStringLiteral("--base names the version of the --old tree"), Usage);
    if (parser.isSet(previous) && !parser.isSet(full))
        return failWith(QStringLiteral("--previous needs --full"), Usage);
    // baseText stays empty for a full package, and setVersions receives it that way.
    const QByteArray baseText = parser.value(base).toUtf8();
    // Without its base a package built on one release would pass for a full one.
    if (delta && !MivoUpdateVerifier::compareVersions(baseText, baseText, &order))
        return failWith(QStringLiteral("--old needs --base, the version of that tree, numbers "
                                       "joined by dots"),
                        Usage);

    // The builder is named by project, name and type; the version and base come next through
    // setVersions, before either build call.
    MivoPackageBuilder builder(parser.value(component.project).toUtf8(),
                               parser.value(component.name).toUtf8(),
                               parser.value(component.type).toUtf8());
    builder.setVersions(versionText, baseText);
    // For a full package, values(previous) may be empty, as it is for a first release, in which
    // case nothing is listed for removal.
    const bool built = delta
        ? builder.build(parser.value(oldDir), parser.value(newDir), parser.value(output))
        : builder.buildFull(parser.values(previous), parser.value(newDir), parser.value(output));
    if (!built)
        return failWith(builder.errorString());
    // The summary counts the work of the build that just succeeded; patched is a part of changed,
    // not a separate count.
    const MivoPackageBuilder::Summary s = builder.summary();
    printLine(stdout,
              QStringLiteral("%1: %2 added, %3 changed (%4 as patches), %5 removed, %6 bytes")
                  .arg(parser.value(output))
                  .arg(s.added)
                  .arg(s.changed)
                  .arg(s.patched)
                  .arg(s.removed)
                  .arg(s.bytes));
    return Success;
}

// Reads a secret key file that keygen wrote.
bool readSecretKey(const QString &path, QByteArray *key, QString *error)
{
    // A key file that cannot be opened is reported with Qt's reason, such as a missing file or
    // missing permission.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the key %1 (%2)").arg(path, file.errorString());
        return false;
    }
    // As ssh does with its keys: a secret key that other users can read may already be theirs,
    // and signing with it would go on unnoticed. The permissions of the open file are what count.
    if (const QString open = MivoPlatform::openToOthers(file.handle()); !open.isEmpty()) {
        *error = QStringLiteral("the key %1 is open to other users (%2); make it private "
                                "with \"%3\", and make a new key if others may have "
                                "read it")
                     .arg(path, open, MivoPlatform::makePrivateCommand(path));
        return false;
    }
    *key = QByteArray::fromBase64(file.read(1024).trimmed());
    if (key->size() != crypto_sign_SECRETKEYBYTES) {
        *error = QStringLiteral("%1 is not a secret key made by \"mivo-package keygen\"").arg(path);
        return false;
    }
    return true;
}

// The "version" and "base" attributes of the package's manifest. *recorded is false for a
// package whose manifest records no version (made by an older build or by hand).
bool manifestVersions(const QString &package, QByteArray *version, QByteArray *base, bool *recorded,
                      QString *error)
{
    *recorded = false;
    // The package is opened as a zip archive only to read its manifest; the package's digest is
    // taken separately in signedElement.
    MivoZipReader zip(package);
    if (!zip.open()) {
        *error = QStringLiteral("cannot read %1 (%2)").arg(package, zip.errorString());
        return false;
    }
    // The manifest's name follows the package's file name with its last four characters replaced:
    // "app-2.0-from-1.2.zip" gives "app-2.0-from-1.2.xml". The caller's link check makes sure the
    // name ends in ".zip".
    const QString manifestName = QFileInfo(package).fileName().chopped(4) + QLatin1String(".xml");
    // Only the entry with exactly the manifest's name is read; every other file in the package is
    // skipped.
    for (const MivoZipReader::Entry &entry : zip.entries()) {
        if (entry.name != manifestName)
            continue;
        // A manifest names each file once; a few MiB is far more than any release needs.
        if (entry.size > 64 * 1024 * 1024) {
            *error = QStringLiteral("%1: the manifest is larger than 64 MiB").arg(package);
            return false;
        }
        // The manifest is unpacked into memory, which the 64 MiB limit above keeps bounded.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!zip.extract(entry, &buffer)) {
            *error = QStringLiteral("cannot read %1 (%2)").arg(package, zip.errorString());
            return false;
        }
        QXmlStreamReader xml(buffer.data());
        // Only the first "package" start element counts. A missing "version" attribute leaves
        // recorded false, and a missing "base" attribute gives an empty base, which the caller
        // reads as a full package.
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement
                && xml.name() == QLatin1String("package")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                *recorded = attributes.hasAttribute(QLatin1String("version"));
                *version = attributes.value(QLatin1String("version")).toUtf8();
                *base = attributes.value(QLatin1String("base")).toUtf8();
                return true;
            }
        }
        // The manifest was found but has no "package" element, so the search ends and the error
        // below says there is no manifest.
        break;
    }
    *error = QStringLiteral("%1 holds no manifest %2").arg(package, manifestName);
    return false;
}

// What sign puts into a catalogue entry.
struct Offer
{
    // The package file, whose size and digest go into the entry and whose file name must match the
    // link's.
    QString package;
    QString keyFile; // the secret key
    // Each text field is copied into the entry as given; validity checks are left to signedElement
    // and the verifier's statementProblem.
    QByteArray project, name, type, version, base, timestamp, link, description;
    // Tells a --description given as empty text apart from no --description, because only the
    // first writes a description element.
    bool hasDescription = false;
    QString changelogFile; // none when empty
    // When true, the entry gets a "critical" element; otherwise the element is left out.
    bool critical = false;
};

// Checks the offer against its package and puts its signed "request" element into *element.
// Returns the exit code, the message printed.
int signedElement(const Offer &offer, QByteArray *element)
{
    // Each check that only needs the command line comes before any file is read, and each one
    // returns Usage, exit code 2.
    int order = 0;
    if (!MivoUpdateVerifier::compareVersions(offer.version, offer.version, &order))
        return failWith(QStringLiteral("--version must be numbers joined by dots"), Usage);
    // An empty base is allowed and marks a full package; a base that is given must be a valid
    // version.
    if (!offer.base.isEmpty()
        && !MivoUpdateVerifier::compareVersions(offer.base, offer.base, &order))
        return failWith(QStringLiteral("--base must be numbers joined by dots"), Usage);
    // toUInt accepts only a decimal number that fits in an unsigned int, so "-1", "12a" and an
    // empty value are all refused.
    bool timestampOk = false;
    const uint timestampValue = offer.timestamp.toUInt(&timestampOk);
    if (!timestampOk)
        return failWith(QStringLiteral("--timestamp must be a decimal number"), Usage);
    QString error;
    // linkFileName returns an empty name and fills error when the link cannot be used.
    const QString linkFile = MivoPackagePaths::linkFileName(offer.link, &error);
    if (linkFile.isEmpty())
        return failWith(QStringLiteral("--link: %1").arg(error), Usage);
    const QString &package = offer.package;
    // The updater stores the download under the link's file name and looks for the manifest
    // named after it.
    if (linkFile != QFileInfo(package).fileName())
        return failWith(QStringLiteral("the link's file name %1 is not the package's %2")
                            .arg(linkFile, QFileInfo(package).fileName()),
                        Usage);
    // Stays empty when no --changelog was given; a changelog file that exists but is empty is
    // still written as an empty element below.
    QByteArray changes;
    if (!offer.changelogFile.isEmpty()) {
        QFile file(offer.changelogFile);
        if (!file.open(QIODevice::ReadOnly))
            return failWith(
                QStringLiteral("cannot read %1 (%2)").arg(offer.changelogFile, file.errorString()));
        changes = file.readAll();
    }
    // What the package was built as is what it is signed as: signed without its base, a package
    // built on one release would be offered as a full one, and the updater would refuse it only
    // once it is downloaded.
    QByteArray builtVersion, builtBase;
    bool recorded = false;
    // A package that cannot be opened, or that has no manifest, is refused here, before the secret
    // key is touched.
    if (!manifestVersions(package, &builtVersion, &builtBase, &recorded, &error))
        return failWith(error);
    // These checks run only when the manifest records a version; a package without one is signed
    // with the command line's versions as given.
    if (recorded && builtVersion != offer.version)
        return failWith(QStringLiteral("the package installs version %1, not %2")
                            .arg(QString::fromUtf8(builtVersion), QString::fromUtf8(offer.version)),
                        Usage);
    // For example, a package built with --base 1.2 but signed without --base has builtBase "1.2"
    // and offer.base empty, so the message asks for "--base 1.2"; a full package signed with a
    // --base gets the other message.
    if (recorded && builtBase != offer.base)
        return failWith(builtBase.isEmpty()
                            ? QStringLiteral("the package is a full package; sign it without "
                                             "--base")
                            : QStringLiteral("the package was built on version %1; sign it with "
                                             "--base %1")
                                  .arg(QString::fromUtf8(builtBase)),
                        Usage);
    // The key is read only after every check of the offer and the package, so a mistake in the
    // command line never opens the key.
    QByteArray secretKey;
    if (!readSecretKey(offer.keyFile, &secretKey, &error))
        return failWith(error);
    // The guard wipes the decoded key on every return from here on, including each failure path
    // below.
    const auto wipeKey
        = qScopeGuard([&secretKey] { sodium_memzero(secretKey.data(), size_t(secretKey.size())); });
    QByteArray digest;
    qint64 size = 0;
    // The size and digest of the package file go into both the signed statement and the printed
    // element.
    if (!MivoUpdateVerifier::fileDigest(package, -1, &digest, &size, &error))
        return failWith(QStringLiteral("cannot read %1 (%2)").arg(package, error));

    // The component fields and the package fields together form the descriptor the updater
    // rebuilds from the catalogue, so the statement signed here is the one it checks.
    ComponentDescriptor::Fields fields;
    fields.project = offer.project;
    fields.name = offer.name;
    fields.type = offer.type;
    fields.version = offer.version;
    fields.description = offer.description;
    UpdateDescriptor::Package signedOffer;
    signedOffer.changelog = changes;
    signedOffer.link = offer.link;
    signedOffer.critical = offer.critical;
    signedOffer.timestamp = timestampValue;
    signedOffer.timestampText = offer.timestamp;
    // The size and the hex digest are kept as text, in the same form the element below writes
    // them.
    signedOffer.size = QByteArray::number(size);
    signedOffer.sha256 = digest.toHex();
    signedOffer.base = offer.base;
    // The description is set here even when no --description was given; only the element below
    // depends on hasDescription.
    const UpdateDescriptor update(fields, signedOffer);
    // The updater refuses such a statement; a package signed with one could never install.
    if (const QString problem = MivoUpdateVerifier::statementProblem(update); !problem.isEmpty())
        return failWith(QStringLiteral("cannot sign: %1").arg(problem), Usage);
    // These are the bytes that are signed; the updater verifies the signature against the
    // statement it builds from the entry.
    const QByteArray statement = MivoUpdateVerifier::statement(update);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    // A detached signature of fixed length crypto_sign_BYTES, so the length output is not needed
    // and is passed as null.
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(statement.constData()),
                         quint64(statement.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));

    // The writer appends to the array, so it is cleared first; release reuses a fresh array for
    // each package anyway.
    element->clear();
    QXmlStreamWriter xml(element);
    // Auto-formatting puts each child element on its own indented line.
    xml.setAutoFormatting(true);
    xml.writeStartElement(QStringLiteral("request"));
    xml.writeAttribute(QStringLiteral("project"), QString::fromUtf8(offer.project));
    xml.writeAttribute(QStringLiteral("name"), QString::fromUtf8(offer.name));
    xml.writeAttribute(QStringLiteral("type"), QString::fromUtf8(offer.type));
    xml.writeTextElement(QStringLiteral("version"), QString::fromUtf8(offer.version));
    // Leaving out "base" is how the entry marks a full package, which matches the empty base of
    // the signed statement.
    if (!offer.base.isEmpty())
        xml.writeTextElement(QStringLiteral("base"), QString::fromUtf8(offer.base));
    xml.writeTextElement(QStringLiteral("timestamp"), QString::fromUtf8(offer.timestamp));
    // Written whenever --description was given, even as empty text.
    if (offer.hasDescription)
        xml.writeTextElement(QStringLiteral("description"), QString::fromUtf8(offer.description));
    // Written whenever a changelog file was named, with the bytes read from it.
    if (!offer.changelogFile.isEmpty())
        xml.writeTextElement(QStringLiteral("changelog"), QString::fromUtf8(changes));
    if (offer.critical)
        xml.writeTextElement(QStringLiteral("critical"), QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("link"), QString::fromUtf8(offer.link));
    xml.writeTextElement(QStringLiteral("size"), QString::number(size));
    xml.writeTextElement(QStringLiteral("sha256"), QString::fromLatin1(digest.toHex()));
    // The signature is base64, while the digest above is hex.
    xml.writeTextElement(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
    xml.writeEndElement();
    return Success;
}

// Validates the command line, fills an Offer and prints the signed element to stdout; the checks
// against the package and the key happen in signedElement.
int sign(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the \"request\" element of a package for the update service's catalogue, with "
        "the package's size, its SHA-256 digest and the Ed25519 signature of the statement "
        "the updater checks (see the README)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("PACKAGE.zip"), QStringLiteral("The package."));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("The secret key file."),
                                 QStringLiteral("SECRET_KEY_FILE"));
    const ComponentOptions component;
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("The update's version, numbers and dots."),
                                     QStringLiteral("V"));
    const QCommandLineOption timestamp(QStringLiteral("timestamp"),
                                       QStringLiteral("Release time, seconds since 1970."),
                                       QStringLiteral("T"));
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("http or https address of the package; its "
                                                 "file name must be the package's."),
                                  QStringLiteral("URL"));
    const QCommandLineOption description(QStringLiteral("description"),
                                         QStringLiteral("Description."), QStringLiteral("TEXT"));
    const QCommandLineOption changelog(QStringLiteral("changelog"),
                                       QStringLiteral("File with the list of changes."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption critical(QStringLiteral("critical"),
                                      QStringLiteral("Mark the update critical."));
    const QCommandLineOption base(QStringLiteral("base"),
                                  QStringLiteral("The version the package was built on (build's "
                                                 "--base); omit for a full package."),
                                  QStringLiteral("V"));
    parser.addOptions(component.all()
                      + QList<QCommandLineOption> {key, version, base, timestamp, link, description,
                                                   changelog, critical});
    parser.process(arguments);
    // Exactly one package file must be named; none or several is a usage error.
    if (parser.positionalArguments().size() != 1)
        return failWith(QStringLiteral("sign takes one PACKAGE.zip"), Usage);
    const QString usageError
        = component.check(parser, QStringLiteral("sign"), {key, version, timestamp, link});
    if (!usageError.isEmpty())
        return failWith(usageError, Usage);
    // "--base=" with no value would be taken as a full package, so an explicitly empty base is
    // refused here rather than passed on.
    if (parser.isSet(base) && parser.value(base).isEmpty())
        return failWith(QStringLiteral("--base must be numbers joined by dots"), Usage);
    Offer offer;
    offer.package = parser.positionalArguments().constFirst();
    offer.keyFile = parser.value(key);
    offer.project = parser.value(component.project).toUtf8();
    offer.name = parser.value(component.name).toUtf8();
    offer.type = parser.value(component.type).toUtf8();
    offer.version = parser.value(version).toUtf8();
    // Without --base this is empty, which signs the package as a full one.
    offer.base = parser.value(base).toUtf8();
    offer.timestamp = parser.value(timestamp).toUtf8();
    offer.link = parser.value(link).toUtf8();
    offer.description = parser.value(description).toUtf8();
    offer.hasDescription = parser.isSet(description);
    offer.changelogFile = parser.value(changelog);
    offer.critical = parser.isSet(critical);
    QByteArray element;
    // signedElement has already printed the message of any failure, so only its exit code is
    // passed on.
    const int code = signedElement(offer, &element);
    if (code != Success)
        return code;
    // The element goes to stdout, followed by a newline, only after everything succeeded.
    std::fwrite(element.constData(), 1, size_t(element.size()), stdout);
    std::fputc('\n', stdout);
    // A failed flush, for example to a full disk, is reported as Failed, so a script never keeps a
    // truncated element.
    return std::fflush(stdout) == 0 ? Success : Failed;
}

// Rebuilds what an updater would see: the entry from the file, the key from the option, and an
// installed component taken from --installed or, by default, from the entry itself.
int verify(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks a package as an updater built with the given public key would: the signature of "
        "the catalogue entry, the package's size and digest, and (with --installed) that the "
        "version is newer and that the package was built on that version (or is a full "
        "package)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("PACKAGE.zip"), QStringLiteral("The package."));
    const QCommandLineOption request(QStringLiteral("request"),
                                     QStringLiteral("File holding the \"request\" element."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption publicKey(QStringLiteral("public-key"),
                                       QStringLiteral("The publisher's public key, base64."),
                                       QStringLiteral("KEY"));
    const QCommandLineOption installed(QStringLiteral("installed"),
                                       QStringLiteral("The installed version to compare with "
                                                      "(default: the package's base, or 0 for "
                                                      "a full package)."),
                                       QStringLiteral("V"));
    parser.addOptions({request, publicKey, installed});
    parser.process(arguments);
    // The package, --request and --public-key are all required; --installed is optional.
    if (parser.positionalArguments().size() != 1 || !parser.isSet(request)
        || !parser.isSet(publicKey))
        return failWith(QStringLiteral("verify takes PACKAGE.zip, --request FILE and "
                                       "--public-key KEY"),
                        Usage);
    // Exactly one key, of exactly the Ed25519 public key length, is accepted; any other decoded
    // result is a usage error.
    const QList<QByteArray> keys
        = MivoUpdateVerifier::decodeKeys(parser.value(publicKey).toLatin1());
    if (keys.size() != 1 || keys.constFirst().size() != crypto_sign_PUBLICKEYBYTES)
        return failWith(QStringLiteral("--public-key is not the base64 form of an Ed25519 public "
                                       "key"),
                        Usage);
    QFile file(parser.value(request));
    if (!file.open(QIODevice::ReadOnly))
        return failWith(
            QStringLiteral("cannot read %1 (%2)").arg(parser.value(request), file.errorString()));
    // At most 16 MiB of the file is read and parsed as a service answer; only "request" elements
    // that parse become descriptors.
    const QVector<UpdateDescriptor> found
        = MivoUpdateQuery::descriptorsFromAnswer(file.read(16 * 1024 * 1024));
    if (found.isEmpty())
        return failWith(
            QStringLiteral("%1 holds no \"request\" element").arg(parser.value(request)));
    // When the file holds several entries, only the first is checked.
    const UpdateDescriptor *update = &found.constFirst();
    QByteArray installedVersion = parser.value(installed).toUtf8();
    // Defaulting to the entry's own base makes a delta pass the "built on that version" check; a
    // full package is compared with version "0". For example, an entry with base 1.2 is checked as
    // if 1.2 were installed.
    if (!parser.isSet(installed))
        installedVersion = update->base().isEmpty() ? QByteArray("0") : update->base();
    // The installed component carries the entry's project, name and type, so it matches the entry;
    // only its version comes from --installed or the default, and the other fields stay empty.
    const QVector<ComponentDescriptor> installedComponents {ComponentDescriptor(
        {update->project(), update->name(), update->type(), installedVersion, {}, {}, {}, {}, {}})};
    MivoUpdateVerifier verifier(keys);
    const QString package = parser.positionalArguments().constFirst();
    // On refusal both the verifier's error and its detail text are printed.
    if (!verifier.check(*update, package, installedComponents))
        return failWith(QStringLiteral("%1 refused: %2 (%3)")
                            .arg(package, verifier.errorString(), verifier.detailText()));
    // Reports the size and version taken from the entry, which check has just found to match the
    // package.
    printLine(stdout,
              QStringLiteral("%1: signed by the key, %2 bytes, digest matches, version %3, %4")
                  .arg(package, QString::fromUtf8(update->size()),
                       QString::fromUtf8(update->version()),
                       update->base().isEmpty()
                           ? QStringLiteral("full package")
                           : QStringLiteral("built on %1").arg(QString::fromUtf8(update->base()))));
    return Success;
}

// Checks everything it can before building, then builds and signs the full package and each delta
// in turn, and writes the catalogue entries only after all of them succeeded.
int release(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes a release from the trees of the last few versions: the full package of the new "
        "tree (installs over any of the --previous releases, and over a first installation), "
        "a delta built on each --previous release, each signed with the key, and one catalogue "
        "entry per package for the update service. Writes OUT/packages/NAME-V-full.zip and "
        "NAME-V-from-B.zip for each earlier version B, and OUT/catalogue/ with a .xml file "
        "of the same name for each; upload the packages to the --link-prefix address and copy "
        "the catalogue entries into the service's catalogue folder. Prints one line per "
        "package."));
    parser.addHelpOption();
    const ComponentOptions component;
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("The secret key file."),
                                 QStringLiteral("SECRET_KEY_FILE"));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("The version released, numbers and dots."),
                                     QStringLiteral("V"));
    const QCommandLineOption newDir(QStringLiteral("new"),
                                    QStringLiteral("The tree of the version released."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption previous(QStringLiteral("previous"),
                                      QStringLiteral("An earlier version and its tree: a delta is "
                                                     "built on it, and the full package removes "
                                                     "what it had; may be repeated."),
                                      QStringLiteral("V=DIR"));
    const QCommandLineOption linkPrefix(QStringLiteral("link-prefix"),
                                        QStringLiteral("http or https address the packages are "
                                                       "served from; each link is it followed "
                                                       "by the package's file name."),
                                        QStringLiteral("URL"));
    const QCommandLineOption timestamp(QStringLiteral("timestamp"),
                                       QStringLiteral("Release time, seconds since 1970."),
                                       QStringLiteral("T"));
    const QCommandLineOption description(QStringLiteral("description"),
                                         QStringLiteral("Description."), QStringLiteral("TEXT"));
    const QCommandLineOption changelog(QStringLiteral("changelog"),
                                       QStringLiteral("File with the list of changes."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption critical(QStringLiteral("critical"),
                                      QStringLiteral("Mark the update critical."));
    const QCommandLineOption output(QStringLiteral("output"),
                                    QStringLiteral("Folder for packages/ and catalogue/."),
                                    QStringLiteral("OUT"));
    parser.addOptions(component.all()
                      + QList<QCommandLineOption> {key, version, newDir, previous, linkPrefix,
                                                   timestamp, description, changelog, critical,
                                                   output});
    parser.process(arguments);
    // Every input is an option; any positional argument is refused.
    if (!parser.positionalArguments().isEmpty())
        return failWith(QStringLiteral("release takes no file names; see --help"), Usage);
    // release needs --key, --version, --new, --link-prefix, --timestamp and --output besides the
    // component options; --previous may be left out, which yields only a full package.
    const QString usageError = component.check(
        parser, QStringLiteral("release"), {key, version, newDir, linkPrefix, timestamp, output});
    if (!usageError.isEmpty())
        return failWith(usageError, Usage);
    const QByteArray versionText = parser.value(version).toUtf8();
    int order = 0;
    if (!MivoUpdateVerifier::compareVersions(versionText, versionText, &order))
        return failWith(QStringLiteral("--version must be numbers joined by dots"), Usage);
    // The package files are named after the component, and their links after the files.
    const QString name = parser.value(component.name);
    // The name becomes part of every package and catalogue file name, so a slash, a backslash or a
    // leading dot is refused.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.startsWith(QLatin1Char('.')))
        return failWith(QStringLiteral("--name must be usable as a file name for release"), Usage);
    struct Earlier
    {
        QByteArray version;
        QString tree;
    };
    QList<Earlier> earlier;
    // For example, "1.2=/trees/1.2" splits at index 3 into version "1.2" and tree "/trees/1.2". A
    // value with no '=' gives -1, and one that starts with '=' gives 0; both are caught by equals
    // <= 0 below.
    for (const QString &value : parser.values(previous)) {
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        const Earlier e {value.left(equals).toUtf8(), value.mid(equals + 1)};
        // A delta built on the release itself, or on a later one, could never be installed.
        if (equals <= 0 || e.tree.isEmpty()
            || !MivoUpdateVerifier::compareVersions(versionText, e.version, &order) || order <= 0)
            return failWith(QStringLiteral("--previous takes V=DIR, V an earlier version than "
                                           "--version: %1")
                                .arg(value),
                            Usage);
        // Versions are compared with compareVersions rather than as text, and a pair that compares
        // equal is refused, so no delta is built or named twice.
        for (const Earlier &other : std::as_const(earlier)) {
            if (MivoUpdateVerifier::compareVersions(other.version, e.version, &order) && order == 0)
                return failWith(QStringLiteral("--previous names version %1 twice")
                                    .arg(QString::fromUtf8(e.version)),
                                Usage);
        }
        earlier.append(e);
    }
    // A single slash is added when the prefix lacks one, so each link is the prefix followed by a
    // file name.
    QString prefix = parser.value(linkPrefix);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    // What sign would refuse once a package is built, refused before building.
    bool timestampOk = false;
    // Only the check matters here; signedElement parses the value again for each package.
    parser.value(timestamp).toUInt(&timestampOk);
    if (!timestampOk)
        return failWith(QStringLiteral("--timestamp must be a decimal number"), Usage);
    QString error;
    // Only the full package's name is checked against the prefix; the delta names use the same
    // prefix and differ only in the suffix before ".zip".
    const QString fullName = QStringLiteral("%1-%2-full.zip").arg(name, parser.value(version));
    const QString linked = MivoPackagePaths::linkFileName((prefix + fullName).toUtf8(), &error);
    if (linked.isEmpty())
        return failWith(QStringLiteral("--link-prefix: %1").arg(error), Usage);
    if (linked != fullName)
        return failWith(QStringLiteral("--link-prefix: %1 followed by a package's file name does "
                                       "not name that file")
                            .arg(prefix),
                        Usage);
    // Checked before anything is built: an hour of building ends in nothing for a key that
    // cannot sign.
    QByteArray secretKey;
    // The key is read here only to check that it can sign; it is wiped at once, and signedElement
    // reads it again for each package.
    if (!readSecretKey(parser.value(key), &secretKey, &error))
        return failWith(error);
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));

    // packages/ and catalogue/ are paths below this folder.
    const QDir out(parser.value(output));
    struct Package
    {
        // The base becomes both the delta's setVersions base and its signed --base.
        QByteArray base; // empty for the full package
        // The suffix is the last part of both the package name and the catalogue entry name, so
        // the two stay paired.
        QString suffix;
        QString tree; // the one it is built on
    };
    // The full package comes first, so its line is printed first and its entry sits at index 0 of
    // elements.
    QList<Package> packages {{QByteArray(), QStringLiteral("full"), QString()}};
    QStringList previousTrees;
    // Each earlier version adds one delta, in command-line order, and its tree joins the list the
    // full package removes files from.
    for (const Earlier &e : std::as_const(earlier)) {
        packages.append({e.version, QLatin1String("from-") + QString::fromUtf8(e.version), e.tree});
        previousTrees.append(e.tree);
    }
    QList<QByteArray> elements;
    // A failed build or signing returns at once, leaving the packages already written but no
    // catalogue entry.
    for (const Package &p : std::as_const(packages)) {
        // For example, name "app", version "2.0" and suffix "from-1.2" give
        // "app-2.0-from-1.2.zip".
        const QString fileName
            = QStringLiteral("%1-%2-%3.zip").arg(name, QString::fromUtf8(versionText), p.suffix);
        const QString package = out.filePath(QLatin1String("packages/") + fileName);
        // Each package gets a fresh builder, so the summary printed below covers that package
        // alone.
        MivoPackageBuilder builder(parser.value(component.project).toUtf8(), name.toUtf8(),
                                   parser.value(component.type).toUtf8());
        builder.setVersions(versionText, p.base);
        // The full package is built against all earlier trees; each delta is built against its own
        // tree.
        const bool built = p.base.isEmpty()
            ? builder.buildFull(previousTrees, parser.value(newDir), package)
            : builder.build(p.tree, parser.value(newDir), package);
        if (!built)
            return failWith(builder.errorString());
        Offer offer;
        offer.package = package;
        offer.keyFile = parser.value(key);
        offer.project = parser.value(component.project).toUtf8();
        offer.name = name.toUtf8();
        offer.type = parser.value(component.type).toUtf8();
        offer.version = versionText;
        offer.base = p.base;
        offer.timestamp = parser.value(timestamp).toUtf8();
        // The link is built exactly as the prefix check above expects, so signedElement's check of
        // the link's file name against the package's is met.
        offer.link = (prefix + fileName).toUtf8();
        offer.description = parser.value(description).toUtf8();
        offer.hasDescription = parser.isSet(description);
        offer.changelogFile = parser.value(changelog);
        offer.critical = parser.isSet(critical);
        QByteArray element;
        // signedElement also checks the built manifest's version and base against the offer, and
        // prints its own message on failure.
        if (const int code = signedElement(offer, &element); code != Success)
            return code;
        // elements stays parallel to packages: entry i is written for package i below.
        elements.append(element);
        // Besides the builder's summary, the line gives the size of the package file on disk as
        // "bytes packed".
        const MivoPackageBuilder::Summary s = builder.summary();
        printLine(stdout,
                  QStringLiteral("%1: %2 added, %3 changed (%4 as patches), %5 removed, %6 "
                                 "bytes, %7 bytes packed")
                      .arg(package)
                      .arg(s.added)
                      .arg(s.changed)
                      .arg(s.patched)
                      .arg(s.removed)
                      .arg(s.bytes)
                      .arg(QFileInfo(package).size()));
    }
    // The catalogue entries last, once every package is built and signed: a release that
    // failed half-way leaves nothing the service would offer.
    for (qsizetype i = 0; i < packages.size(); ++i) {
        // Each catalogue entry has the name of its package, with ".xml" in place of ".zip".
        const QString entry
            = out.filePath(QStringLiteral("catalogue/%1-%2-%3.xml")
                               .arg(name, QString::fromUtf8(versionText), packages.at(i).suffix));
        // The catalogue folder is created when needed; mkpath succeeds when it already exists.
        QDir().mkpath(QFileInfo(entry).absolutePath());
        // QSaveFile writes to a temporary file and only commit() replaces the entry, so a failed
        // write leaves no partial entry under that name.
        QSaveFile file(entry);
        if (!file.open(QIODevice::WriteOnly) || file.write(elements.at(i) + '\n') < 0
            || !file.commit())
            return failWith(QStringLiteral("cannot write %1 (%2)").arg(entry, file.errorString()));
        // Each entry's path is printed after it has been committed.
        printLine(stdout, entry);
    }
    return Success;
}

} // namespace

// Dispatches on the first argument: a command name, "--help" or "-h"; anything else, including no
// argument at all, is a usage error.
int main(int argc, char **argv)
{
    // The application object comes first, since QCoreApplication::arguments below relies on it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mivo-package"));
    // sodium_init must succeed before keygen or signing use libsodium; it returns a negative value
    // on failure.
    if (sodium_init() < 0)
        return failWith(QStringLiteral("libsodium cannot start"));
    QStringList arguments = QCoreApplication::arguments();
    // An empty command, when no argument is given, matches no command and reaches the
    // unknown-command message at the end.
    const QString command = arguments.size() > 1 ? arguments.at(1) : QString();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        printLine(stdout,
                  QStringLiteral("Usage: mivo-package COMMAND [options]\n")
                      + QLatin1String(Commands));
        return Success;
    }
    // The command's own parser sees "mivo-package COMMAND" as its program name.
    if (arguments.size() > 1)
        arguments[0] += QLatin1Char(' ') + arguments.takeAt(1);
    // Each command receives the list with the command name folded into the program name, and
    // returns its exit code.
    if (command == QLatin1String("keygen"))
        return keygen(arguments);
    if (command == QLatin1String("build"))
        return build(arguments);
    if (command == QLatin1String("sign"))
        return sign(arguments);
    if (command == QLatin1String("verify"))
        return verify(arguments);
    if (command == QLatin1String("release"))
        return release(arguments);
    // The message includes the Commands text, so the user sees the valid commands.
    return failWith(
        QStringLiteral("unknown command \"%1\"\n").arg(command) + QLatin1String(Commands), Usage);
}
