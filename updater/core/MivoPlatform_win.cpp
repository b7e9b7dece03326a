#include "MivoPlatform.h"

#include "MivoRuntimeFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <windows.h>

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

QString userTempLocation(QString *error)
{
    // The Windows temporary folder already belongs to the user alone.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (path.isEmpty())
        *error = QCoreApplication::translate("translation", "No temporary folder", "nc");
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
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING))
        return true;
    *error = QCoreApplication::translate("translation", "error %1", "reason").arg(GetLastError());
    return false;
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
} // namespace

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
    std::wstring a, b;
    if (MoveFileExW(native(from, &a), native(to, &b), MOVEFILE_REPLACE_EXISTING))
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
    return FlushFileBuffers(HANDLE(_get_osfhandle(handle)));
}

bool syncPath(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true; // folders cannot be flushed on their own here
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && syncHandle(file.handle());
}

void syncFileSystem(const QString &path)
{
    Q_UNUSED(path);
}

QString lastErrorText()
{
    return systemText(GetLastError());
}

void catchInterrupts(bool on)
{
    Q_UNUSED(on);
}

int pendingInterrupt()
{
    return 0;
}

void endByInterrupt(int signalNumber)
{
    std::_Exit(128 + signalNumber);
}

} // namespace MivoPlatform
