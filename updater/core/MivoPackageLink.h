#pragma once

#include <QByteArray>
#include <QString>

// A package link taken apart once: where to ask for the package.
struct MivoPackageLink
{
    bool https = false;
    QString host;
    quint16 port = 80;
    // The decoded path of the request, beginning with "/".
    QString path;
    // Why the link cannot be fetched; empty for a usable link.
    QString error;

    bool isValid() const { return error.isEmpty(); }

    // Only http and https links with a host and a plain file name (see
    // MivoPackagePaths::linkFileName) are usable.
    static MivoPackageLink parse(const QByteArray &link);
};
