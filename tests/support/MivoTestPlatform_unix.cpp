/*
 * Linux implementations of the test platform layer, each function standing alone with no shared
 * state. Operations are done directly through system calls, the /proc file system or pgrep. The
 * cannot…() queries return an empty string where the capability exists here, and a reason to skip
 * the test where it does not. limitOpenFilesOfChild() must be called before the QProcess is
 * started, because its modifier runs only at start.
 */
#include "MivoTestPlatform.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MivoTestPlatform {

QString privateTempFolder(const QString &base)
{
    // The effective user id keeps folders of different users apart under one base, e.g. euid 1000
    // gives base + "/mivo-updater-1000".
    return QStringLiteral("%1/mivo-updater-%2").arg(base).arg(geteuid());
}

QString cannotMount()
{
    // An empty string means the test may mount; any text is the reason to skip it.
    return geteuid() == 0 ? QString() : QStringLiteral("needs root to mount");
}

QString handToAnotherUser(const QString &path)
{
    if (geteuid() != 0)
        return QStringLiteral("handing a folder to another user needs root");
    // errno is read right after chown fails, so the message describes that call.
    if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
        return QStringLiteral("chown failed: %1").arg(qt_error_string(errno));
    return QString();
}

bool setImmutable(const QString &path, bool on)
{
    // The current attribute flags are read first so that only the immutable bit changes; setting
    // it needs CAP_LINUX_IMMUTABLE and a file system that keeps the flags, otherwise the result is
    // false.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // If the read failed, ok is already false and the short-circuit below skips the write.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

bool sendSignal(qint64 pid, int signalNumber)
{
    return ::kill(pid_t(pid), signalNumber) == 0;
}

QString cannotStopProcesses()
{
    return QString();
}

QString cannotLimitOpenFiles()
{
    return QString();
}

void limitOpenFilesOfChild(QProcess *process, int soft, int hard)
{
    // The modifier runs in the child after fork and before exec, so only the child gets the limit;
    // the result of setrlimit is not checked, and a failure leaves the inherited limit in place.
    process->setChildProcessModifier([soft, hard] {
        const struct rlimit limit = {rlim_t(soft), rlim_t(hard)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
}

bool limitOpenFiles(qint64 pid, int limit)
{
    const struct rlimit value = {rlim_t(limit), rlim_t(limit)};
    // Soft and hard limits are both set to limit on another running process; lowering them needs
    // permission over that process.
    return ::prlimit(pid_t(pid), RLIMIT_NOFILE, &value, nullptr) == 0;
}

bool hasModeBits()
{
    return true;
}

QString cannotMakeSpecialFiles()
{
    return QString();
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

qint64 memoryKiB(qint64 pid, Memory which)
{
    // Both fields are in kB, as in "VmRSS:\t  12345 kB": after the field name and trimming, the
    // text is "12345 kB", and its first space-separated word gives 12345.
    const QByteArray field = which == Memory::Peak ? "VmHWM:" : "VmRSS:";
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    // A process that has ended has no status file, so the result is -1.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

int openDescriptors(qint64 pid)
{
    // Each entry of /proc/<pid>/fd is one open descriptor; an unreadable or missing folder counts
    // 0.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

QProcess::ExitStatus exitStatus(const QProcess &process)
{
    // A process killed by a signal is already reported as CrashExit here, so nothing is adjusted.
    return process.exitStatus();
}

bool openToEveryone(const QString &path)
{
    // chmod is not masked by the umask, so the mode becomes exactly 0777.
    return ::chmod(QFile::encodeName(path).constData(), 0777) == 0;
}

QString loadLibraryCopy(const QString &path, void **handle)
{
    Q_UNUSED(path);
    *handle = nullptr;
    return QStringLiteral("Unix lets a file in use be overwritten and removed (a loaded library "
                          "keeps its old content); only Windows refuses to");
}

void unloadLibrary(void *handle)
{
    Q_UNUSED(handle);
}

QString endSession(bool *)
{
    return QStringLiteral("a session end is a signal (SIGTERM, SIGHUP) on Unix");
}

uint storedMode(uint mode)
{
    return mode;
}

bool programRunning(const QString &path)
{
    // pgrep -f matches the whole command line, and "^" makes path match only at its start; exit
    // code 0 means at least one process matched.
    return QProcess::execute(QStringLiteral("pgrep"),
                             {QStringLiteral("-f"), QLatin1Char('^') + path})
        == 0;
}

QString cannotStartHostTools()
{
    return QString();
}

QString pressCtrlC()
{
    return QStringLiteral("Ctrl-C is SIGINT on Unix");
}

} // namespace MivoTestPlatform
