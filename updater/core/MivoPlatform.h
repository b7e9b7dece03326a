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

// What the install transaction needs to know about one name in the file system, without
// following a link in its last part (per platform).
struct FileStatus
{
    bool exists = false;
    bool isDirectory = false;
    bool isLink = false;
    quint64 device = 0;
    quint64 inode = 0;
    uint mode = 0; // permission bits
};
FileStatus fileStatus(const QString &path);
// What a symbolic link holds, as written (a relative target stays relative).
QString linkTarget(const QString &path);
// The permission bits of the file that path names, following links; 0 when there is none.
uint fileMode(const QString &path);
bool setFileMode(const QString &path, uint mode, QString *error);

// The outcome of a rename that may have to cross from one file system to another.
enum class RenameResult { Renamed, CrossDevice, Failed };
// Why the folders of this system cannot hold a file or folder of this name (one part of a path,
// as a package names it), or an empty string when they can (per platform). Windows drops a dot
// or a space at the end of a name (so "core.dll." would be core.dll), takes ":" for a stream of
// another file, "\" for a separator and "NUL" or "con.txt" for a device, and allows none of
// < > " | ? * nor control characters.
QString nameProblem(const QString &name);

// Renames from to to, replacing a file at to in one step; *error gets the system's reason.
RenameResult renameEntry(const QString &from, const QString &to, QString *error);
// Removes one file, link or empty folder; a missing one is no error.
bool removeEntry(const QString &path, QString *error);
// Creates one folder (its parent must exist); an existing folder is no error.
bool makeFolder(const QString &path, QString *error);

// Writes the data of one open file (a C library descriptor), or of the file or folder at path,
// to disk. Windows cannot flush a folder for a program without administrator rights: there the
// renames write through instead (renameEntry) and NTFS journals the folder's change.
bool syncHandle(int handle);
bool syncPath(const QString &path);
// Writes everything written so far on the file system that holds path to disk (on Windows only
// for an administrator; every file the run wrote is flushed on its own before).
void syncFileSystem(const QString &path);

// Who besides the current user (and the system's own accounts) may open the file behind the
// open descriptor handle, as a text for a message ("mode 0644", "Everyone may read it"); empty
// when nobody may (per platform). A file whose permissions cannot be read counts as open.
QString openToOthers(int handle);
// The command that makes the file at path the current user's alone, to quote in a message.
QString makePrivateCommand(const QString &path);

// The system's text for the last failed call in this thread.
QString lastErrorText();

// While the install run changes files, the requests to end the process (a log-out, Ctrl-C, a
// closed terminal) are only noted, so that the run can finish its step and undo what it did
// (per platform).
void catchInterrupts(bool on);
// The signal number of a noted request, or 0. Catching anew forgets an earlier request.
int pendingInterrupt();
// Makes the process receive signalNumber as if another process had sent it: how a test asks to
// be interrupted at a given step (per platform). Where there are no signals (Windows), 9 (a kill)
// ends the process at once, SIGTERM comes as the message of a log-off, and any other number is
// a request to end, noted while caught.
void raiseSignal(int signalNumber);
// Ends the process as the noted request would have ended it.
[[noreturn]] void endByInterrupt(int signalNumber);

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
