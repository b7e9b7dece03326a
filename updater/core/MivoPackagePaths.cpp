/*
 * Builds every path of a downloaded package from the temporary folder, the update's index and the
 * link's file name, and recognises such paths again. The ".validator" record and the "fetched"
 * list are derived from these same paths.
 */
#include "MivoPackagePaths.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

namespace MivoPackagePaths {

QString linkFileName(const QByteArray &link, QString *error)
{
    const QUrl url(QString::fromLatin1(link));
    const QString path = url.path(QUrl::FullyDecoded);
    // Drops the leading "/": "/a.zip" gives "a.zip" and "/" gives an empty name. Because the path
    // is fully decoded, "%2F" or "%5C" arrive here as "/" or "\" and are refused below.
    const QString name = path.mid(1);
    QString reason;
    if (!url.isValid() || path.isEmpty() || !path.startsWith(QLatin1Char('/')) || name.isEmpty()
        || name == QLatin1String(".") || name == QLatin1String(".."))
        reason = QCoreApplication::translate("translation", "it names no file", "reason");
    else if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        reason = QCoreApplication::translate("translation", "its file name has a folder part",
                                             "reason");
    else if (name.contains(QChar(0)))
        reason = QCoreApplication::translate("translation", "its file name holds a NUL character",
                                             "reason");
    if (reason.isEmpty())
        return name;
    if (error)
        *error = QCoreApplication::translate("translation", "Cannot download %1: %2", "nc")
                     .arg(QString::fromLatin1(link), reason);
    return QString();
}

QString localPackageFile(const QString &tempDir, const QByteArray &link, int index, QString *error)
{
    const QString name = linkFileName(link, error);
    if (name.isEmpty() || tempDir.isEmpty())
        return QString();
    return QStringLiteral("%1download-%2/%3").arg(tempDir).arg(index + 1).arg(name);
}

QString recordFile(const QString &packageFile)
{
    const qsizetype slash = packageFile.lastIndexOf(QLatin1Char('/'));
    // "/t/download-1/a.zip" gives "/t/download-1.validator", beside the download folder rather
    // than inside it.
    return slash < 0 ? QString() : packageFile.left(slash) + QLatin1String(".validator");
}

QString tempDirOf(const QString &packageFile)
{
    const qsizetype folder = packageFile.lastIndexOf(QLatin1Char('/'));
    const qsizetype slash
        = folder <= 0 ? -1 : packageFile.lastIndexOf(QLatin1Char('/'), folder - 1);
    return slash < 0 ? QString() : packageFile.left(slash + 1);
}

QString fetchedList(const QString &tempDir)
{
    return tempDir.isEmpty() ? QString() : tempDir + QLatin1String("fetched");
}

bool isPackageFile(const QString &tempDir, const QString &path)
{
    const QString prefix = tempDir + QLatin1String("download-");
    if (tempDir.isEmpty() || !path.startsWith(prefix))
        return false;
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'));
    bool number = false;
    // Requires exactly one positive number and one name after "download-", so
    // "/t/download-0/a.zip" and "/t/download-1/x/a.zip" are both refused.
    return parts.size() == 2 && parts.at(0).toInt(&number) > 0 && number && !parts.at(1).isEmpty()
        && parts.at(1) != QLatin1String(".") && parts.at(1) != QLatin1String("..");
}

} // namespace MivoPackagePaths
