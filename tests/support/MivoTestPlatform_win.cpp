#include "MivoTestPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cwchar>
#include <vector>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <psapi.h>
#include <tlhelp32.h>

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

QProcess::ExitStatus exitStatus(const QProcess &process)
{
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 128 + SIGKILL)
        return QProcess::CrashExit;
    return process.exitStatus();
}

bool openToEveryone(const QString &path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PACL old = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &old, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    wchar_t everyone[] = L"Everyone";
    EXPLICIT_ACCESSW entry = {};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = everyone;
    PACL opened = nullptr;
    bool ok = SetEntriesInAclW(1, &entry, old, &opened) == ERROR_SUCCESS;
    ok = ok
        && SetNamedSecurityInfoW(const_cast<wchar_t *>(name.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION, nullptr, nullptr, opened, nullptr)
            == ERROR_SUCCESS;
    LocalFree(opened);
    LocalFree(descriptor);
    return ok;
}

QString loadLibraryCopy(const QString &path, void **handle)
{
    *handle = nullptr;
    const QString library
        = QCoreApplication::applicationDirPath() + QLatin1String("/mivo_test_library.dll");
    if (!QFile::copy(library, path))
        return QStringLiteral("cannot copy %1 to %2").arg(library, path);
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    *handle = LoadLibraryW(name.c_str());
    if (!*handle)
        return QStringLiteral("cannot load %1 (%2)")
            .arg(path, qt_error_string(int(GetLastError())));
    return QString();
}

void unloadLibrary(void *handle)
{
    if (handle)
        FreeLibrary(HMODULE(handle));
}

QString endSession(bool *heldUp)
{
    // What Windows does at log-off: it asks each top-level window of the process, shown or not,
    // whether the session may end, then tells it that it ends.
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // Not the input-method window the system gives each thread with windows: Wine's
            // answers the question with 0, whatever the program's own windows say.
            wchar_t name[8] = {};
            GetClassNameW(window, name, 8);
            if (process == GetCurrentProcessId() && std::wcscmp(name, L"IME") != 0)
                reinterpret_cast<std::vector<HWND> *>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    if (windows.empty())
        return QStringLiteral("this process has no window to tell that the session ends");
    *heldUp = false;
    for (HWND window : windows) {
        DWORD_PTR answer = TRUE;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                            &answer);
        *heldUp = *heldUp || !answer;
        // The answer to the end itself may wait until the run is over: it is not waited for.
        SendNotifyMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    }
    return QString();
}

uint storedMode(uint mode)
{
    // Writable or read-only, and that for the owner alone: MivoPlatform_win.cpp's fileMode().
    return (mode & 0200) ? 0644 : 0444;
}

bool programRunning(const QString &path)
{
    const QString wanted = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &size))
            found = QString::fromWCharArray(image, int(size)).compare(wanted, Qt::CaseInsensitive)
                == 0;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

QString cannotStartHostTools()
{
    return QStringLiteral("the test host is a python3 script with an openssl certificate, "
                          "programs of the Linux machine that a Windows program cannot start");
}

QString pressCtrlC()
{
    // A console of the test's own, whichever it was started with (Wine's stand-in for a
    // terminal takes no console events).
    FreeConsole();
    if (!AllocConsole())
        return QStringLiteral("no console to press Ctrl-C in (%1)")
            .arg(qt_error_string(int(GetLastError())));
    // A process started without Ctrl-C processing ignores the event unless this turns it on.
    SetConsoleCtrlHandler(nullptr, FALSE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return QStringLiteral("Ctrl-C cannot be sent (%1)")
            .arg(qt_error_string(int(GetLastError())));
    return QString();
}

} // namespace MivoTestPlatform
