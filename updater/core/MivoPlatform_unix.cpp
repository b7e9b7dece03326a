#include "MivoPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace MivoPlatform {

void prepareProcess()
{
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
    const QString path = QStringLiteral("%1/mivo-updater-%2").arg(base).arg(geteuid());
    const QByteArray native = QFile::encodeName(path);

    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QCoreApplication::translate("translation",
                                             "Cannot create temporary folder %1 (%2)", "nc")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        *error = QCoreApplication::translate("translation", "Cannot use temporary folder %1 (%2)",
                                             "nc")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    QString reason;
    if (S_ISLNK(st.st_mode))
        reason = QStringLiteral("it is a symbolic link");
    else if (!S_ISDIR(st.st_mode))
        reason = QStringLiteral("it is not a folder");
    else if (st.st_uid != geteuid())
        reason = QStringLiteral("it belongs to another user");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        reason = QStringLiteral("other users can write to it");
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

void flushFileSystems()
{
    ::sync();
}

} // namespace MivoPlatform
