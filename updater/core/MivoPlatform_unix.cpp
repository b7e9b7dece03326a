/*
 * Gives the POSIX side of the platform layer: wrappers over stat, rename, unlink, mkdir, fsync and
 * chmod that turn errno into a message, plus a per-user temporary folder. Its signal handling only
 * notes a request to end while catching is on; the run reads it with pendingInterrupt between
 * steps and finishes with endByInterrupt.
 */
#include "MivoPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MivoPlatform {

void prepareProcess()
{
    // A write to a closed pipe then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

QString executableName(const QString &baseName)
{
    return baseName;
}

QStringList runtimeFiles()
{
    return {executableName(QStringLiteral("updater"))};
}

QString userTempLocation(QString *error)
{
    // The system temporary folder is shared by every user, and the updater runs a copy of
    // itself from below it: only a folder that nobody else can write is safe for that.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // For effective user 1000 this gives "<temp>/mivo-updater-1000", one folder per user.
    const QString path = QStringLiteral("%1/mivo-updater-%2").arg(base).arg(geteuid());
    const QByteArray native = QFile::encodeName(path);

    // An existing folder is accepted here only to be checked below, since another user may have
    // made it first.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QCoreApplication::translate("translation",
                                             "Cannot create temporary folder %1 (%2)", "nc")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    struct stat st;
    // lstat is used, so a symbolic link at this name is seen as a link and not followed.
    if (::lstat(native.constData(), &st) != 0) {
        *error = QCoreApplication::translate("translation", "Cannot use temporary folder %1 (%2)",
                                             "nc")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    QString reason;
    if (S_ISLNK(st.st_mode))
        reason = QCoreApplication::translate("translation", "it is a symbolic link", "reason");
    else if (!S_ISDIR(st.st_mode))
        reason = QCoreApplication::translate("translation", "it is not a folder", "reason");
    else if (st.st_uid != geteuid())
        reason = QCoreApplication::translate("translation", "it belongs to another user", "reason");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        reason
            = QCoreApplication::translate("translation", "other users can write to it", "reason");
    if (!reason.isEmpty()) {
        *error = QCoreApplication::translate("translation",
                                             "Refusing to use temporary folder %1: %2", "nc")
                     .arg(path, reason);
        return QString();
    }
    return path;
}

QString fallbackAppDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

bool linkFile(const QString &existing, const QString &newName)
{
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(newName).constData())
        == 0;
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

QString nameProblem(const QString &)
{
    // A name holds any byte but "/" and NUL, which the package reader refuses for every system.
    return QString();
}

FileStatus fileStatus(const QString &path)
{
    FileStatus status;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return status;
    status.exists = true;
    status.isDirectory = S_ISDIR(st.st_mode);
    status.isLink = S_ISLNK(st.st_mode);
    status.device = quint64(st.st_dev);
    status.inode = quint64(st.st_ino);
    // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    status.mode = uint(st.st_mode & 07777);
    return status;
}

QString linkTarget(const QString &path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n
        = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink writes no terminating NUL, so only the n bytes it reports are decoded.
    return n < 0 ? QString() : QFile::decodeName(buffer.left(int(n)));
}

uint fileMode(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return uint(st.st_mode & 07777);
}

bool setFileMode(const QString &path, uint mode, QString *error)
{
    if (::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0)
        return true;
    *error = lastErrorText();
    return false;
}

RenameResult renameEntry(const QString &from, const QString &to, QString *error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return RenameResult::Renamed;
    const int code = errno;
    *error = lastErrorText();
    // EXDEV means the two names lie on different file systems, which the caller can tell apart
    // from a plain failure.
    return code == EXDEV ? RenameResult::CrossDevice : RenameResult::Failed;
}

bool removeEntry(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) == 0 || errno == ENOENT)
        return true;
    // unlink on a folder fails with EISDIR on Linux and with EPERM on other POSIX systems, so both
    // lead to rmdir, which removes only an empty folder.
    if ((errno == EISDIR || errno == EPERM) && ::rmdir(native.constData()) == 0)
        return true;
    *error = lastErrorText();
    return false;
}

bool makeFolder(const QString &path, QString *error)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return true;
    const int code = errno;
    struct stat st;
    // stat follows links, so a link to an existing folder also counts as that folder.
    if (code == EEXIST && ::stat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISDIR(st.st_mode))
        return true;
    // The saved code is put back because stat may have changed errno, and lastErrorText reads
    // errno.
    errno = code;
    *error = lastErrorText();
    return false;
}

bool syncHandle(int handle)
{
    return ::fsync(handle) == 0;
}

bool syncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void syncFileSystem(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ::sync();
        return;
    }
    // When syncfs fails, or the path could not be opened above, sync() writes every file system
    // instead.
    if (::syncfs(fd) != 0)
        ::sync();
    ::close(fd);
}

QString openToOthers(int handle)
{
    struct stat st = {};
    if (::fstat(handle, &st) != 0)
        return QStringLiteral("its mode cannot be read: ") + lastErrorText();
    // 077 selects the group and other bits. Mode 0600 gives an empty text; mode 0644 gives "mode
    // 0644", in octal padded to four digits.
    if ((st.st_mode & 077) == 0)
        return QString();
    return QStringLiteral("mode %1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

QString makePrivateCommand(const QString &path)
{
    return QStringLiteral("chmod 600 ") + path;
}

QString lastErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

namespace {
// Written from the signal handler, hence volatile sig_atomic_t; 0 means no request is noted.
volatile std::sig_atomic_t noted = 0;

void noteInterrupt(int signalNumber)
{
    // Only the first request is kept, and later signals do not replace it.
    if (!noted)
        noted = signalNumber;
}

constexpr int interruptSignals[] = {SIGTERM, SIGINT, SIGHUP};
} // namespace

void catchInterrupts(bool on)
{
    // Cleared only when catching starts. Switching off keeps a noted request for pendingInterrupt.
    if (on)
        noted = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    // Turning catching off restores the default action, which ends the process, for all three
    // signals.
    action.sa_handler = on ? noteInterrupt : SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : interruptSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

int pendingInterrupt()
{
    return noted;
}

void raiseSignal(int signalNumber)
{
    std::raise(signalNumber);
}

void endByInterrupt(int signalNumber)
{
    // The default action is restored first, so the raised signal ends the process as it would have
    // and a parent sees it ended by that signal.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

} // namespace MivoPlatform
