#pragma once

#include <QByteArray>
#include <QString>

// Where the files of one update live inside the temporary folder. The download and the
// installation both find a package here, so they always agree, and nothing a server sends can
// place a file outside the temporary folder or make two updates of one run share a file.
namespace MivoPackagePaths {

// The file name of a package link ("/name.zip" gives "name.zip"). Empty, with the reason in
// *error, for a link whose decoded path is empty, has a folder part, or names "." or ".." or
// holds "/", "\" or a NUL.
QString linkFileName(const QByteArray &link, QString *error);

// The downloaded package of the update at index in the temporary folder tempDir (which ends with
// "/"). Empty, with the reason in *error, where linkFileName refuses the link.
QString localPackageFile(const QString &tempDir, const QByteArray &link, int index, QString *error);

// Where the download notes which version of the host's file a package is (beside its folder).
QString recordFile(const QString &packageFile);

// The temporary folder (ending with "/") that holds a package file of localPackageFile.
QString tempDirOf(const QString &packageFile);

// The list, in the temporary folder tempDir, of the packages the run in hand fetches, one path a
// line: a run that is cut off leaves it, and the next start takes away those packages and no
// others.
QString fetchedList(const QString &tempDir);
// Whether path is a package file of localPackageFile below tempDir.
bool isPackageFile(const QString &tempDir, const QString &path);

} // namespace MivoPackagePaths
