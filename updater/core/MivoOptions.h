#pragma once

#include <QString>
#include <QStringList>

// What the updater was started with, read once at start-up and handed to whatever needs it.
// A switch counts only as a whole argument, compared exactly: "-U", "--u" or "-ux" are not "-u".
struct MivoOptions
{
    bool update = false; // "-u": update mode; without it, launcher mode
    bool quiet = false; // "-q": no change log and no "no updates" box; the download starts at once
    // The argument after "-root": the messenger's installation folder. Empty without one.
    QString root;
    // Every argument after the program's own path, as given: a Retry starts the program again
    // with exactly these.
    QStringList arguments;

    // arguments as QCoreApplication::arguments() gives them, the program's path first (Qt has
    // taken its own options out by then).
    static MivoOptions parse(const QStringList &arguments);
    // The arguments of the update-mode copy that launcher mode starts for installationRoot.
    static QStringList updateModeArguments(bool quiet, const QString &installationRoot);
};
