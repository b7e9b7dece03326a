/*
 * Splits a package link into scheme, host, port and decoded path for the download. Any link that
 * is not http or https, names no host, or has a file name that linkFileName rejects gets a
 * translated message in error.
 */
#include "MivoPackageLink.h"

#include "MivoPackagePaths.h"

#include <QCoreApplication>
#include <QUrl>

MivoPackageLink MivoPackageLink::parse(const QByteArray &link)
{
    MivoPackageLink result;
    const QUrl url(QString::fromLatin1(link));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        result.port = quint16(url.port(80));
    } else if (scheme == QLatin1String("https")) {
        result.https = true;
        result.port = quint16(url.port(443));
    } else {
        result.error = QCoreApplication::translate(
                           "translation",
                           "Cannot download %1: only http and https links are supported", "nc")
                           .arg(QString::fromLatin1(link));
        return result;
    }
    result.host = url.host();
    if (result.host.isEmpty()) {
        result.error = QCoreApplication::translate(
                           "translation", "Cannot download %1: the link names no host", "nc")
                           .arg(QString::fromLatin1(link));
        return result;
    }
    if (MivoPackagePaths::linkFileName(link, &result.error).isEmpty())
        return result;
    result.path = url.path(QUrl::FullyDecoded);
    return result;
}
