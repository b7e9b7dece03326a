#pragma once

#include <QProcess>
#include <QString>

#include <csignal>

#ifdef Q_OS_WIN
// Windows' C library names only the signals it has itself. The tests pass these Unix numbers on
// (to sendSignal(), and to the updater through MIVO_TEST_SIGNAL_AT_STEP), which do what Windows
// has in their place or report that it has nothing.
#define SIGHUP 1
#define SIGKILL 9
#define SIGCONT 18
#define SIGSTOP 19
#endif

// What the tests need from the operating system beyond what Qt offers the same way everywhere,
// one file per platform (MivoTestPlatform_unix.cpp, MivoTestPlatform_win.cpp).
namespace MivoTestPlatform {

// The folder that the updater keeps as its own below the temporary folder base.
QString privateTempFolder(const QString &base);

// Why the file systems a test mounts for itself cannot be had here; empty when they can.
QString cannotMount();

// Hands path to another user. Returns why it cannot be done here, or an empty string.
QString handToAnotherUser(const QString &path);

// Sets or clears the immutable flag of a file (root only, on file systems that have it).
bool setImmutable(const QString &path, bool on);

// Sends signalNumber to the process pid, or what this system has in its place.
[[nodiscard]] bool sendSignal(qint64 pid, int signalNumber);

// Why a process cannot be stopped and continued by a signal here; empty when it can.
QString cannotStopProcesses();

// Why the open files of a process cannot be limited here; empty when they can.
QString cannotLimitOpenFiles();
// Limits the open files of the process that process will start (soft and hard limit), or of
// the running process pid.
void limitOpenFilesOfChild(QProcess *process, int soft, int hard);
[[nodiscard]] bool limitOpenFiles(qint64 pid, int limit);

// Whether the file system knows the Unix permission bits beyond "read-only".
bool hasModeBits();
// The mode MivoPlatform::fileMode() reports for a file made with the Unix mode given.
uint storedMode(uint mode);

// Why FIFOs and device files cannot be put into a folder here; empty when they can.
QString cannotMakeSpecialFiles();
[[nodiscard]] bool makeFifo(const QString &path);

// The memory the process pid holds now or held at most, in KiB; -1 when it cannot be read.
enum class Memory { Resident, Peak };
qint64 memoryKiB(qint64 pid, Memory which);

// Why the tests' helper programs of the build machine (python3, openssl) cannot be started
// here; empty when they can.
QString cannotStartHostTools();

// Whether a process runs the program at path.
bool programRunning(const QString &path);

// The count of descriptors (handles) the process pid holds open, or -1.
int openDescriptors(qint64 pid);

// How a finished process ended, told the Unix way: Windows has no signals, and a process that
// sendSignal() or the updater's own kill at a step ended (TerminateProcess with 128 + SIGKILL)
// ended as a killed Unix process does, by a crash.
QProcess::ExitStatus exitStatus(const QProcess &process);

// Opens the file or folder at path to every user for reading and writing (Unix: mode 0777;
// Windows: an entry for Everyone in its access list).
[[nodiscard]] bool openToEveryone(const QString &path);

// Loads a copy of the tests' own small library (made at path) into this process, as the running
// messenger holds its libraries: Windows then refuses to overwrite or remove the file but lets
// it be renamed. Returns why that cannot be shown here, or an empty string; *handle is for
// unloadLibrary().
QString loadLibraryCopy(const QString &path, void **handle);

// Tells this process's top-level windows that the session ends, as Windows does at log-off;
// *heldUp tells whether one of them asked to hold the end up. Returns why that cannot be done
// here, or an empty string.
QString endSession(bool *heldUp);
// Presses Ctrl-C in this process's console (Windows makes one where there is none); the
// process's handlers see it on a thread of their own. Returns why that cannot be done here, or
// an empty string.
QString pressCtrlC();
void unloadLibrary(void *handle);

} // namespace MivoTestPlatform
