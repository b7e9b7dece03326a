#include "MivoPlatform.h"

#include "MivoRuntimeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace MivoPlatform {

void prepareProcess() { }

QString executableName(const QString &baseName)
{
    return baseName + QLatin1String(".exe");
}

QStringList runtimeFiles()
{
    QStringList files;
    for (const char16_t *name : mivoWindowsRuntimeFiles)
        files.append(QString::fromUtf16(name));
    return files;
}

namespace {
LPCWSTR native(const QString &path, std::wstring *buffer)
{
    *buffer = QDir::toNativeSeparators(path).toStdWString();
    return buffer->c_str();
}

QString systemText(DWORD code)
{
    return qt_error_string(int(code));
}

// The security identifier of the user this process runs as; empty when it cannot be read.
QByteArray currentUser()
{
    QByteArray sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), '\0');
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        sid = QByteArray(static_cast<const char *>(user), int(GetLengthSid(user)));
    }
    CloseHandle(token);
    return sid;
}

// Accounts that may do anything on the machine anyway, as root may on Unix: the system itself
// and the administrators. Windows gives them access to every user's profile.
bool isSystemAccount(PSID sid)
{
    return IsWellKnownSid(sid, WinLocalSystemSid)
        || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)
        || IsWellKnownSid(sid, WinCreatorOwnerSid);
}

QString accountName(PSID sid)
{
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const QString account = QString::fromWCharArray(name, int(nameSize));
        return domainSize
            ? QString::fromWCharArray(domain, int(domainSize)) + QLatin1Char('\\') + account
            : account;
    }
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("an unknown account");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// What an object's owner and access list let others do. The owner may change the list, so an
// owner other than the user (or the system) counts as such an other.
struct Exposure
{
    bool readable = false; // a security descriptor could be read
    bool foreignOwner = false;
    QString reader; // an account beside the user's that may read or write
    QString writer; // an account beside the user's that may write
};

Exposure exposureOf(PSID owner, PACL dacl)
{
    Exposure e;
    e.readable = true;
    const QByteArray user = currentUser();
    const auto isUser = [&user](PSID sid) {
        return !user.isEmpty() && EqualSid(sid, const_cast<char *>(user.constData()));
    };
    if (!owner || (!isUser(owner) && !isSystemAccount(owner)))
        e.foreignOwner = true;
    if (!dacl) {
        // No access list at all: everybody may do everything.
        e.reader = e.writer = QStringLiteral("Everyone");
        return e;
    }
    constexpr ACCESS_MASK writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD
        | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    constexpr ACCESS_MASK readRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER *header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&header))
            || header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
        const PSID sid = PSID(const_cast<DWORD *>(&ace->SidStart));
        if (isUser(sid) || isSystemAccount(sid))
            continue;
        if (e.writer.isEmpty() && (ace->Mask & writeRights))
            e.writer = accountName(sid);
        if (e.reader.isEmpty() && (ace->Mask & (readRights | writeRights)))
            e.reader = accountName(sid);
    }
    return e;
}
} // namespace

QString userTempLocation(QString *error)
{
    // The per-user %TEMP% is the user's own on a normal installation; the updater runs a copy
    // of itself from below it, so it checks that, as the Unix side checks owner and mode.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (path.isEmpty()) {
        *error = QCoreApplication::translate("translation", "No temporary folder", "nc");
        return path;
    }
    std::wstring buffer;
    // Made where it is missing, as the Unix side makes its folder: it then inherits the access
    // list of the user's profile folder above it.
    DWORD attributes = GetFileAttributesW(native(path, &buffer));
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND
        && CreateDirectoryW(buffer.c_str(), nullptr))
        attributes = GetFileAttributesW(buffer.c_str());
    QString reason;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = QCoreApplication::translate("translation", "Cannot use temporary folder %1 (%2)",
                                             "nc")
                     .arg(path, lastErrorText());
        return QString();
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    Exposure exposure;
    DWORD code = ERROR_SUCCESS;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        reason = QCoreApplication::translate("translation", "it is a symbolic link", "reason");
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        reason = QCoreApplication::translate("translation", "it is not a folder", "reason");
    else if ((code = GetNamedSecurityInfoW(buffer.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor))
             == ERROR_SUCCESS) {
        exposure = exposureOf(owner, dacl);
        LocalFree(descriptor);
    }
    if (!reason.isEmpty()) {
        // Refused for what it is, whoever owns it.
    } else if (!exposure.readable) {
        *error = QCoreApplication::translate("translation", "Cannot use temporary folder %1 (%2)",
                                             "nc")
                     .arg(path, systemText(code));
        return QString();
    } else if (exposure.foreignOwner) {
        reason = QCoreApplication::translate("translation", "it belongs to another user", "reason");
    } else if (!exposure.writer.isEmpty()) {
        reason
            = QCoreApplication::translate("translation", "other users can write to it", "reason");
    }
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
    return QString();
}

bool linkFile(const QString &existing, const QString &newName)
{
    return CreateHardLinkW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(newName).utf16()),
                           reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(existing).utf16()),
                           nullptr);
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    std::wstring a, b;
    if (MoveFileExW(native(from, &a), native(to, &b),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = QCoreApplication::translate("translation", "error %1", "reason").arg(GetLastError());
    return false;
}

QString nameProblem(const QString &name)
{
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QCoreApplication::translate("translation", "name ending in a dot or a space", "nc");
    for (const QChar c : name) {
        // A backslash separates folders here: "..\x" would climb out of the folder.
        if (c == QLatin1Char('\\'))
            return QCoreApplication::translate("translation", "backslash in name", "nc");
        if (c.unicode() < 0x20)
            return QCoreApplication::translate("translation", "control character in name", "nc");
        if (QStringView(u"<>:\"|?*").contains(c))
            return QCoreApplication::translate("translation", "\"%1\" in name", "nc").arg(c);
    }
    // A device's name stays the device's with any extension, and with spaces before it.
    const QString device = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QRegularExpression devices(
        QStringLiteral("^(CON|CONIN\\$|CONOUT\\$|PRN|AUX|NUL|(COM|LPT)[1-9])$"));
    if (devices.match(device).hasMatch())
        return QCoreApplication::translate("translation", "device name %1 in name", "nc")
            .arg(device);
    return QString();
}

FileStatus fileStatus(const QString &path)
{
    FileStatus status;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return status;
    status.exists = true;
    status.isDirectory = info.isDir() && !info.isSymLink();
    status.isLink = info.isSymLink();
    // The file index stands in for the inode; the volume serial number for the device.
    std::wstring buffer;
    HANDLE handle = CreateFileW(
        native(path, &buffer), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION data;
        if (GetFileInformationByHandle(handle, &data)) {
            status.device = data.dwVolumeSerialNumber;
            status.inode = (quint64(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
        }
        CloseHandle(handle);
    }
    status.mode = fileMode(path);
    return status;
}

QString linkTarget(const QString &path)
{
    return QFileInfo(path).symLinkTarget();
}

uint fileMode(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return 0;
    return info.isWritable() ? 0644u : 0444u;
}

bool setFileMode(const QString &path, uint mode, QString *error)
{
    if (QFile::setPermissions(
            path, (mode & 0200) ? QFile::ReadOwner | QFile::WriteOwner : QFile::ReadOwner))
        return true;
    *error = QCoreApplication::translate("translation", "cannot change the permissions", "reason");
    return false;
}

RenameResult renameEntry(const QString &from, const QString &to, QString *error)
{
    // Write-through: the call returns once the rename is on disk, which is what a flush of the
    // folder gives on Unix. A file in use (a running program, a loaded library) cannot be
    // overwritten or removed but can be renamed: the transaction moves such a file to its backup
    // before the new one takes its name.
    std::wstring a, b;
    if (MoveFileExW(native(from, &a), native(to, &b),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return RenameResult::Renamed;
    const DWORD code = GetLastError();
    *error = systemText(code);
    return code == ERROR_NOT_SAME_DEVICE ? RenameResult::CrossDevice : RenameResult::Failed;
}

bool removeEntry(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    std::wstring buffer;
    if (info.isDir() ? RemoveDirectoryW(native(path, &buffer)) : DeleteFileW(native(path, &buffer)))
        return true;
    *error = systemText(GetLastError());
    return false;
}

bool makeFolder(const QString &path, QString *error)
{
    std::wstring buffer;
    if (CreateDirectoryW(native(path, &buffer), nullptr) || QFileInfo(path).isDir())
        return true;
    *error = systemText(GetLastError());
    return false;
}

bool syncHandle(int handle)
{
    const intptr_t osHandle = _get_osfhandle(handle);
    return osHandle != -1 && FlushFileBuffers(HANDLE(osHandle));
}

bool syncPath(const QString &path)
{
    // FlushFileBuffers needs a handle with write access; a folder opens as one only with backup
    // semantics, and only NTFS (not every file system, nor Wine) flushes it. Where that fails,
    // the folder's entries are on disk anyway: renames write through (renameEntry) and NTFS
    // journals every change to a folder.
    std::wstring buffer;
    const bool isFolder = QFileInfo(path).isDir();
    HANDLE handle = CreateFileW(native(path, &buffer), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return isFolder;
    const bool flushed = FlushFileBuffers(handle);
    CloseHandle(handle);
    return flushed || isFolder;
}

void syncFileSystem(const QString &path)
{
    // Flushing a whole volume takes administrator rights; without them this does nothing, and
    // what the transaction relies on was flushed file by file and renamed with write-through.
    wchar_t volume[MAX_PATH];
    std::wstring buffer;
    if (!GetVolumePathNameW(native(path, &buffer), volume, MAX_PATH))
        return;
    std::wstring device = L"\\\\.\\" + std::wstring(volume);
    if (device.size() > 4 && device.back() == L'\\')
        device.pop_back();
    HANDLE handle = CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    FlushFileBuffers(handle);
    CloseHandle(handle);
}

QString openToOthers(int handle)
{
    const intptr_t osHandle = _get_osfhandle(handle);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = osHandle == -1
        ? DWORD(ERROR_INVALID_HANDLE)
        : GetSecurityInfo(HANDLE(osHandle), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS)
        return QStringLiteral("its access list cannot be read: ") + systemText(code);
    const Exposure exposure = exposureOf(owner, dacl);
    const QString ownerName = owner ? accountName(owner) : QString();
    LocalFree(descriptor);
    if (exposure.foreignOwner)
        return QStringLiteral("it belongs to %1").arg(ownerName);
    if (!exposure.reader.isEmpty())
        return QStringLiteral("its access list lets %1 open it").arg(exposure.reader);
    return QString();
}

QString makePrivateCommand(const QString &path)
{
    return QStringLiteral("icacls %1 /inheritance:r /grant:r %USERNAME%:F")
        .arg(QDir::toNativeSeparators(path));
}

QString lastErrorText()
{
    return systemText(GetLastError());
}

namespace {
// Windows has no SIGHUP of its own: a closed console stands in for it, as a closed terminal does.
constexpr int closedConsole = 1;

std::atomic<int> noted {0};
// Set while no run is going on (or after it); a console event that ends the process once its
// handler returns waits for it.
HANDLE runOver = CreateEventW(nullptr, TRUE, TRUE, nullptr);

void note(int signalNumber)
{
    int none = 0;
    noted.compare_exchange_strong(none, signalNumber);
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        note(SIGINT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        note(closedConsole);
        break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        note(SIGTERM);
        break;
    default:
        return FALSE;
    }
    // After this handler returns Windows ends the process (after 5 s for a closed console, 20 s
    // at log-off and shut-down it does not wait any longer): the run finishes its step, undoes it
    // and ends the process itself meanwhile, on its own thread.
    WaitForSingleObject(runOver, INFINITE);
    return TRUE;
}

// Log-off and shut-down come to a program as session-end messages to each of its top-level
// windows, shown or not. While a run is going on, a hidden window of the updater's own, served by
// a thread of its own, answers them at once: whether the run shows windows (a quiet run shows
// none) and however long the thread that runs the install is busy with a step. The run is asked
// to end (as SIGTERM asks on Unix), the session end is held up with a reason for the user, and
// when the session ends all the same the answer waits until the run has undone its work and
// ended the process itself.
constexpr wchar_t sessionWindowClass[] = L"MivoUpdaterSession";
std::atomic<HWND> sessionWindow {nullptr};
HANDLE sessionThread = nullptr;

LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        note(SIGTERM);
        ShutdownBlockReasonCreate(window, L"Undoing an unfinished update");
        return FALSE;
    case WM_ENDSESSION:
        if (wParam) {
            note(SIGTERM);
            // Once this returns, Windows may end the process at any moment.
            WaitForSingleObject(runOver, INFINITE);
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

DWORD WINAPI serveSessionWindow(void *ready)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = sessionWindowClass;
    RegisterClassW(&windowClass); // fails harmlessly when an earlier run registered it
    sessionWindow = CreateWindowExW(0, sessionWindowClass, L"Mivo updater", WS_OVERLAPPEDWINDOW, 0,
                                    0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
    SetEvent(static_cast<HANDLE>(ready));
    // Without a window (no desktop to make one on) there is nothing to serve.
    if (!sessionWindow)
        return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    sessionWindow = nullptr;
    return 0;
}

void watchSessionEnd(bool on)
{
    if (on && !sessionThread) {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        sessionThread = CreateThread(nullptr, 0, serveSessionWindow, ready, 0, nullptr);
        if (sessionThread)
            WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    } else if (!on && sessionThread) {
        if (const HWND window = sessionWindow)
            PostMessageW(window, WM_CLOSE, 0, 0);
        WaitForSingleObject(sessionThread, INFINITE);
        CloseHandle(sessionThread);
        sessionThread = nullptr;
    }
}
} // namespace

void catchInterrupts(bool on)
{
    if (on) {
        noted = 0;
        ResetEvent(runOver);
    } else {
        SetEvent(runOver);
    }
    SetConsoleCtrlHandler(onConsoleEvent, on);
    watchSessionEnd(on);
}

int pendingInterrupt()
{
    return noted;
}

void raiseSignal(int signalNumber)
{
    if (signalNumber == 9) {
        // What a kill or a power cut does: no code of the process runs any more. The exit code is
        // the one tests give a process they end so (and Unix shells give a killed one).
        std::fflush(nullptr);
        TerminateProcess(GetCurrentProcess(), 128 + 9);
        // Termination may complete after the call returns: nothing more may happen meanwhile.
        for (;;)
            Sleep(INFINITE);
    }
    if (WaitForSingleObject(runOver, 0) == WAIT_OBJECT_0)
        endByInterrupt(signalNumber); // not caught: ends the process as the event would
    // Windows asks a program to end at log-off: the message takes the way Windows' own does.
    if (const HWND window = sessionWindow; signalNumber == SIGTERM && window)
        SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    else
        note(signalNumber);
}

void endByInterrupt(int signalNumber)
{
    // What Windows' own handler of a console event does, so that whoever waits for the process
    // sees it ended by an interruption (QProcess: a crash), as Unix reports a signal.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    // Termination may complete after the call returns: nothing more may happen meanwhile.
    Q_UNUSED(signalNumber);
    for (;;)
        Sleep(INFINITE);
}

} // namespace MivoPlatform
