// mivo-package: the publisher's tool. Builds update packages from two trees of a component and
// makes the keys that sign them.
#include "MivoPackageBuilder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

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
    // O_EXCL: a key that signed releases must never be replaced by accident.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return failWith(QStringLiteral("cannot create %1 (%2); an existing key is never "
                                       "overwritten")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const bool written = ::write(fd, secret.constData(), size_t(secret.size())) == secret.size()
        && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(QFile::encodeName(path).constData());
        return failWith(QStringLiteral("cannot write %1").arg(path));
    }
    const QByteArray publicBase64
        = QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey).toBase64();
    printLine(stdout,
              QStringLiteral("-DMIVO_UPDATE_PUBLIC_KEYS=") + QString::fromLatin1(publicBase64));
    return Success;
}

int build(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Compares the old and the new tree of a component by content and writes the update "
        "package: a manifest that adds the new and changed files and removes the deleted ones, "
        "and those files, deflated, with their Unix modes. The same trees give the same bytes. "
        "Prints one line: files added, changed, removed, bytes."));
    parser.addHelpOption();
    const QCommandLineOption project(QStringLiteral("project"), QStringLiteral("Project."),
                                     QStringLiteral("P"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Component name."),
                                  QStringLiteral("N"));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("Component type: app or plugin."),
                                  QStringLiteral("app|plugin"));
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
    parser.addOptions({project, name, type, oldDir, newDir, output});
    parser.process(arguments);
    for (const QCommandLineOption &required : {project, name, type, newDir, output}) {
        if (parser.value(required).isEmpty())
            return failWith(QStringLiteral("build needs --%1").arg(required.names().constLast()),
                            Usage);
    }
    const QString componentType = parser.value(type);
    if (componentType != QLatin1String("app") && componentType != QLatin1String("plugin"))
        return failWith(QStringLiteral("--type must be app or plugin"), Usage);

    MivoPackageBuilder builder(parser.value(project).toUtf8(), parser.value(name).toUtf8(),
                               componentType.toUtf8());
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
    return failWith(
        QStringLiteral("unknown command \"%1\"\n").arg(command) + QLatin1String(Commands), Usage);
}
