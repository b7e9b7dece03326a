// mivo-package: the publisher's tool. Builds update packages from two trees of a component and
// makes the keys that sign them.
#include "MivoPackageBuilder.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoUpdateQuery.h"
#include "MivoUpdateVerifier.h"
#include "UpdateDescriptor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <sys/stat.h>

namespace {

// Exit codes a script can rely on.
enum ExitCode {
    Success = 0,
    Failed = 1, // the command could not do its work; the message says why
    Usage = 2, // wrong command line
};

void printLine(FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", qPrintable(line));
    std::fflush(stream);
}

int failWith(const QString &message, int code = Failed)
{
    printLine(stderr, QStringLiteral("mivo-package: ") + message);
    return code;
}

const char Commands[] = "Commands:\n"
                        "  keygen SECRET_KEY_FILE   make a key pair for signing updates\n"
                        "  build ...                write a package from an old and a new tree\n"
                        "  sign PACKAGE.zip ...     print the package's signed catalogue entry\n"
                        "  verify PACKAGE.zip ...   check a package against a catalogue entry\n"
                        "Run \"mivo-package COMMAND --help\" for a command's options.\n"
                        "Exit codes: 0 done, 1 failed (the message says why), 2 wrong command "
                        "line.";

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
    parser.process(arguments);
    if (parser.positionalArguments().size() != 1)
        return failWith(QStringLiteral("keygen takes one SECRET_KEY_FILE"), Usage);
    const QString path = parser.positionalArguments().constFirst();

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const QByteArray secret
        = QByteArray(reinterpret_cast<const char *>(secretKey), sizeof secretKey).toBase64() + '\n';
    sodium_memzero(secretKey, sizeof secretKey);
    // NewOnly: a key that signed releases must never be replaced by accident. The file is made
    // private as it is created, so that no other user can open it before the key is in it.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failWith(QStringLiteral("cannot create %1 (%2); an existing key is never "
                                       "overwritten")
                            .arg(path, file.errorString()));
    const bool written = file.write(secret) == secret.size() && file.flush()
        && MivoPlatform::syncHandle(file.handle());
    file.close();
    if (!written) {
        file.remove();
        return failWith(QStringLiteral("cannot write %1").arg(path));
    }
    const QByteArray publicBase64
        = QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toBase64();
    printLine(stdout,
              QStringLiteral("-DMIVO_UPDATE_PUBLIC_KEYS=") + QString::fromLatin1(publicBase64));
    return Success;
}

// The options that name the component, which build and sign both take.
struct ComponentOptions
{
    const QCommandLineOption project {QStringLiteral("project"), QStringLiteral("Project."),
                                      QStringLiteral("P")};
    const QCommandLineOption name {QStringLiteral("name"), QStringLiteral("Component name."),
                                   QStringLiteral("N")};
    const QCommandLineOption type {QStringLiteral("type"),
                                   QStringLiteral("Component type: app or plugin."),
                                   QStringLiteral("app|plugin")};

    QList<QCommandLineOption> all() const { return {project, name, type}; }

    // The usage error of a command: the first of these options, or of the command's own required
    // ones, that has no value, or a type other than app and plugin. Empty when there is none.
    QString check(const QCommandLineParser &parser, const QString &command,
                  const QList<QCommandLineOption> &required) const
    {
        for (const QCommandLineOption &option : all() + required) {
            if (parser.value(option).isEmpty())
                return QStringLiteral("%1 needs --%2").arg(command, option.names().constLast());
        }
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
        "Compares the old and the new tree of a component by content and writes the update "
        "package: a manifest that adds the new and changed files and removes the deleted ones, "
        "and those files, deflated, with their Unix modes. The same trees give the same bytes. "
        "Prints one line: files added, changed, removed, bytes."));
    parser.addHelpOption();
    const ComponentOptions component;
    const QCommandLineOption oldDir(QStringLiteral("old"),
                                    QStringLiteral("The installed tree (omit for a first "
                                                   "release: every file is added)."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption newDir(QStringLiteral("new"), QStringLiteral("The new tree."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption output(QStringList {QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The package file, ending with .zip; the "
                                                   "link to it must end with the same name."),
                                    QStringLiteral("PACKAGE.zip"));
    parser.addOptions(component.all() + QList<QCommandLineOption> {oldDir, newDir, output});
    parser.process(arguments);
    const QString usageError = component.check(parser, QStringLiteral("build"), {newDir, output});
    if (!usageError.isEmpty())
        return failWith(usageError, Usage);

    MivoPackageBuilder builder(parser.value(component.project).toUtf8(),
                               parser.value(component.name).toUtf8(),
                               parser.value(component.type).toUtf8());
    if (!builder.build(parser.value(oldDir), parser.value(newDir), parser.value(output)))
        return failWith(builder.errorString());
    const MivoPackageBuilder::Summary s = builder.summary();
    printLine(stdout,
              QStringLiteral("%1: %2 added, %3 changed, %4 removed, %5 bytes")
                  .arg(parser.value(output))
                  .arg(s.added)
                  .arg(s.changed)
                  .arg(s.removed)
                  .arg(s.bytes));
    return Success;
}

// Reads a secret key file that keygen wrote.
bool readSecretKey(const QString &path, QByteArray *key, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the key %1 (%2)").arg(path, file.errorString());
        return false;
    }
    // As ssh does with its keys: a secret key that other users can read may already be theirs,
    // and signing with it would go on unnoticed. The mode of the open file is what counts.
    struct stat st = {};
    if (::fstat(file.handle(), &st) != 0) {
        *error = QStringLiteral("cannot read the key %1 (%2)")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        *error = QStringLiteral("the key %1 is open to other users (mode %2); make it private "
                                "with \"chmod 600 %1\", and make a new key if others may have "
                                "read it")
                     .arg(path)
                     .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    *key = QByteArray::fromBase64(file.read(1024).trimmed());
    if (key->size() != crypto_sign_SECRETKEYBYTES) {
        *error = QStringLiteral("%1 is not a secret key made by \"mivo-package keygen\"").arg(path);
        return false;
    }
    return true;
}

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
    parser.addOptions(component.all()
                      + QList<QCommandLineOption> {key, version, timestamp, link, description,
                                                   changelog, critical});
    parser.process(arguments);
    if (parser.positionalArguments().size() != 1)
        return failWith(QStringLiteral("sign takes one PACKAGE.zip"), Usage);
    const QString usageError
        = component.check(parser, QStringLiteral("sign"), {key, version, timestamp, link});
    if (!usageError.isEmpty())
        return failWith(usageError, Usage);
    const QString package = parser.positionalArguments().constFirst();
    const QByteArray versionText = parser.value(version).toUtf8();
    int order = 0;
    if (!MivoUpdateVerifier::compareVersions(versionText, versionText, &order))
        return failWith(QStringLiteral("--version must be numbers joined by dots"), Usage);
    bool timestampOk = false;
    parser.value(timestamp).toUInt(&timestampOk);
    if (!timestampOk)
        return failWith(QStringLiteral("--timestamp must be a decimal number"), Usage);
    QString error;
    const QString linkFile = MivoPackagePaths::linkFileName(parser.value(link).toUtf8(), &error);
    if (linkFile.isEmpty())
        return failWith(QStringLiteral("--link: %1").arg(error), Usage);
    // The updater stores the download under the link's file name and looks for the manifest
    // named after it.
    if (linkFile != QFileInfo(package).fileName())
        return failWith(QStringLiteral("the link's file name %1 is not the package's %2")
                            .arg(linkFile, QFileInfo(package).fileName()),
                        Usage);
    QByteArray changes;
    if (parser.isSet(changelog)) {
        QFile file(parser.value(changelog));
        if (!file.open(QIODevice::ReadOnly))
            return failWith(QStringLiteral("cannot read %1 (%2)")
                                .arg(parser.value(changelog), file.errorString()));
        changes = file.readAll();
    }
    QByteArray secretKey;
    if (!readSecretKey(parser.value(key), &secretKey, &error))
        return failWith(error);
    QByteArray digest;
    qint64 size = 0;
    if (!MivoUpdateVerifier::fileDigest(package, -1, &digest, &size, &error))
        return failWith(QStringLiteral("cannot read %1 (%2)").arg(package, error));

    ComponentDescriptor::Fields fields;
    fields.project = parser.value(component.project).toUtf8();
    fields.name = parser.value(component.name).toUtf8();
    fields.type = parser.value(component.type).toUtf8();
    fields.version = versionText;
    fields.description = parser.value(description).toUtf8();
    UpdateDescriptor::Package offer;
    offer.changelog = changes;
    offer.link = parser.value(link).toUtf8();
    offer.critical = parser.isSet(critical);
    offer.timestamp = parser.value(timestamp).toUInt();
    offer.timestampText = parser.value(timestamp).toUtf8();
    offer.size = QByteArray::number(size);
    offer.sha256 = digest.toHex();
    const UpdateDescriptor update(fields, offer);
    // The updater refuses such a statement; a package signed with one could never install.
    if (const QString problem = MivoUpdateVerifier::statementProblem(update); !problem.isEmpty())
        return failWith(QStringLiteral("cannot sign: %1").arg(problem), Usage);
    const QByteArray statement = MivoUpdateVerifier::statement(update);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(statement.constData()),
                         quint64(statement.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));

    QByteArray element;
    QXmlStreamWriter xml(&element);
    xml.setAutoFormatting(true);
    xml.writeStartElement(QStringLiteral("request"));
    xml.writeAttribute(QStringLiteral("project"), parser.value(component.project));
    xml.writeAttribute(QStringLiteral("name"), parser.value(component.name));
    xml.writeAttribute(QStringLiteral("type"), parser.value(component.type));
    xml.writeTextElement(QStringLiteral("version"), parser.value(version));
    xml.writeTextElement(QStringLiteral("timestamp"), parser.value(timestamp));
    if (parser.isSet(description))
        xml.writeTextElement(QStringLiteral("description"), parser.value(description));
    if (parser.isSet(changelog))
        xml.writeTextElement(QStringLiteral("changelog"), QString::fromUtf8(changes));
    if (parser.isSet(critical))
        xml.writeTextElement(QStringLiteral("critical"), QStringLiteral("true"));
    xml.writeTextElement(QStringLiteral("link"), parser.value(link));
    xml.writeTextElement(QStringLiteral("size"), QString::number(size));
    xml.writeTextElement(QStringLiteral("sha256"), QString::fromLatin1(digest.toHex()));
    xml.writeTextElement(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
    xml.writeEndElement();
    std::fwrite(element.constData(), 1, size_t(element.size()), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? Success : Failed;
}

int verify(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks a package as an updater built with the given public key would: the signature of "
        "the catalogue entry, the package's size and digest, and (with --installed) that the "
        "version is newer."));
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
                                                      "(default 0: any version is newer)."),
                                       QStringLiteral("V"), QStringLiteral("0"));
    parser.addOptions({request, publicKey, installed});
    parser.process(arguments);
    if (parser.positionalArguments().size() != 1 || !parser.isSet(request)
        || !parser.isSet(publicKey))
        return failWith(QStringLiteral("verify takes PACKAGE.zip, --request FILE and "
                                       "--public-key KEY"),
                        Usage);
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
    const QVector<UpdateDescriptor> found
        = MivoUpdateQuery::descriptorsFromAnswer(file.read(16 * 1024 * 1024));
    if (found.isEmpty())
        return failWith(
            QStringLiteral("%1 holds no \"request\" element").arg(parser.value(request)));
    const UpdateDescriptor *update = &found.constFirst();
    const QVector<ComponentDescriptor> installedComponents {
        ComponentDescriptor({update->project(),
                             update->name(),
                             update->type(),
                             parser.value(installed).toUtf8(),
                             {},
                             {},
                             {},
                             {},
                             {}})};
    MivoUpdateVerifier verifier(keys);
    const QString package = parser.positionalArguments().constFirst();
    if (!verifier.check(*update, package, installedComponents))
        return failWith(QStringLiteral("%1 refused: %2 (%3)")
                            .arg(package, verifier.errorString(), verifier.detailText()));
    printLine(
        stdout,
        QStringLiteral("%1: signed by the key, %2 bytes, digest matches, version %3")
            .arg(package, QString::fromUtf8(update->size()), QString::fromUtf8(update->version())));
    return Success;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mivo-package"));
    if (sodium_init() < 0)
        return failWith(QStringLiteral("libsodium cannot start"));
    QStringList arguments = QCoreApplication::arguments();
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
    if (command == QLatin1String("keygen"))
        return keygen(arguments);
    if (command == QLatin1String("build"))
        return build(arguments);
    if (command == QLatin1String("sign"))
        return sign(arguments);
    if (command == QLatin1String("verify"))
        return verify(arguments);
    return failWith(
        QStringLiteral("unknown command \"%1\"\n").arg(command) + QLatin1String(Commands), Usage);
}
