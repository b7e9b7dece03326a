#include "MivoPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <windows.h>

namespace MivoPlatform {

void prepareProcess() { }

QString executableName(const QString &baseName)
{
    return baseName + QLatin1String(".exe");
}

QStringList runtimeFiles()
{
    return {QStringLiteral("updater.exe"),  QStringLiteral("QtCore4.dll"),
            QStringLiteral("QtGui4.dll"),   QStringLiteral("QtNetwork4.dll"),
            QStringLiteral("QtXml4.dll"),   QStringLiteral("ssleay32.dll"),
            QStringLiteral("libeay32.dll"), QStringLiteral("msvcm80.dll"),
            QStringLiteral("msvcp80.dll"),  QStringLiteral("msvcr80.dll")};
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
    *error = QStringLiteral("error %1").arg(GetLastError());
    return false;
}

void flushFileSystems()
{
    // Windows writes files through to disk on close often enough; there is no cheap global sync.
}

} // namespace MivoPlatform
