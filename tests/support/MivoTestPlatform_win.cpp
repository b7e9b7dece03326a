#include "MivoTestPlatform.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace MivoTestPlatform {

QString privateTempFolder(const QString &base)
{
    // The Windows temporary folder (%TEMP%) is already the user's own.
    return base;
}

QString cannotMount()
{
    return QStringLiteral("Windows has no mount command to put a small or read-only file system "
                          "on a folder");
}

QString handToAnotherUser(const QString &path)
{
    Q_UNUSED(path);
    return QStringLiteral("Windows has no Unix owner to hand a folder to");
}

bool setImmutable(const QString &path, bool on)
{
    // Windows has no immutable flag; callers skip what needs one.
    Q_UNUSED(path);
    Q_UNUSED(on);
    return false;
}

bool sendSignal(qint64 pid, int signalNumber)
{
    // SIGKILL's counterpart: the process ends at once, without running any of its own code.
    if (signalNumber != SIGKILL)
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool ok = TerminateProcess(process, 128 + SIGKILL);
    CloseHandle(process);
    return ok;
}

QString cannotStopProcesses()
{
    return QStringLiteral("Windows has no SIGSTOP and SIGCONT");
}

QString cannotLimitOpenFiles()
{
    return QStringLiteral("Windows has no limit of open files per process to lower");
}

void limitOpenFilesOfChild(QProcess *process, int soft, int hard)
{
    Q_UNUSED(process);
    Q_UNUSED(soft);
    Q_UNUSED(hard);
}

bool limitOpenFiles(qint64 pid, int limit)
{
    Q_UNUSED(pid);
    Q_UNUSED(limit);
    return false;
}

bool hasModeBits()
{
    return false;
}

QString cannotMakeSpecialFiles()
{
    return QStringLiteral("Windows has no FIFOs and no device files in its file system");
}

bool makeFifo(const QString &path)
{
    Q_UNUSED(path);
    return false;
}

qint64 memoryKiB(qint64 pid, Memory which)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return -1;
    PROCESS_MEMORY_COUNTERS counters = {};
    const bool ok = GetProcessMemoryInfo(process, &counters, sizeof counters);
    CloseHandle(process);
    if (!ok)
        return -1;
    return qint64(which == Memory::Peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize)
        / 1024;
}

int openDescriptors(qint64 pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return -1;
    DWORD count = 0;
    const bool ok = GetProcessHandleCount(process, &count);
    CloseHandle(process);
    return ok ? int(count) : -1;
}

} // namespace MivoTestPlatform
