#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// What the updater needs from the operating system beyond what Qt offers the same way everywhere.
// The functions marked "per platform" live in MivoPlatform_unix.cpp or MivoPlatform_win.cpp.
namespace MivoPlatform {

// Called first thing in main (per platform). The updater is started by other programs that may
// close its output channels at any time (the launcher's copy inherits the launcher's): writing to
// them then must not end the process.
void prepareProcess();

// "updater" -> "updater.exe" on Windows, unchanged elsewhere (per platform).
QString executableName(const QString &baseName);

// The files launcher mode copies into the temporary folder so that the copy can run from there
// (per platform). On Windows the program and the libraries it ships; elsewhere Qt comes from the
// system and the program alone is enough.
QStringList runtimeFiles();

// A temporary folder that belongs to the current user alone, without trailing slash. Returns an
// empty string and sets *error when no such folder can be had (per platform).
QString userTempLocation(QString *error);

// The value of the first environment entry that begins with "APPDATA=" (case-sensitive), or,
// where there is none, the folder in which this platform keeps per-user settings (empty on
// Windows, the generic configuration folder elsewhere).
QString appDataLocation();

// The per-platform part of appDataLocation().
QString fallbackAppDataLocation();

// Makes newName a second name of the file existing (a hard link) where the file system allows
// it. Returns false without side effects otherwise (per platform).
bool linkFile(const QString &existing, const QString &newName);

// Renames from to to, replacing an existing file at to in one step (per platform).
bool replaceFile(const QString &from, const QString &to, QString *error);

// Asks the system to write everything written so far to disk (per platform).
void flushFileSystems();

// Runs program with arguments, standard error merged into standard output, and waits for it to
// end without a time limit. At most maxOutput bytes are kept: a program that prints more is
// killed. *started tells whether it could be started.
QByteArray runMerged(const QString &program, const QStringList &arguments, qint64 maxOutput,
                     bool *started);

// Starts program detached with arguments. Tests replace the starter to see what would start.
using DetachedStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
bool startDetached(const QString &program, const QStringList &arguments);
DetachedStarter setDetachedStarter(DetachedStarter starter);

} // namespace MivoPlatform
