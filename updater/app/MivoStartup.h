#pragma once

#include <QString>

#include <functional>

class QLockFile;
struct MivoOptions;

// The updater's main function: application, settings, language, switches, and then launcher
// mode or update mode.
class MivoStartup
{
public:
    static int run(int argc, char **argv);

    // Update mode for the installation folder options.root: the query, then the first window
    // and the event loop.
    static int runUpdateMode(const MivoOptions &options);

    // Undoes an update that an earlier process left unfinished (and removes its downloads from
    // tempDir), in a small window unless nobody watches; tells the user once.
    static bool recoverInterrupted(const QString &root, const QString &tempDir);

    // One run at a time per user: the lock file in the user's own temporary folder.
    static QString lockFilePath(const QString &userTemp);
    // Takes the lock, waiting up to waitMsecs; when another run holds it, says so and fails.
    static bool takeLock(QLockFile &lock, int waitMsecs);

    // Runs body; an exception that escapes it is shown (when it carries a message) and ends
    // the run with exit code 1.
    static int guarded(const std::function<int()> &body);
};
