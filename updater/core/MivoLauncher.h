#pragma once

#include <QString>
#include <QStringList>

// Launcher mode: copies the updater and what it needs to run into the temporary folder and
// starts that copy in update mode, so that no file of the installation stays in use.
class MivoLauncher
{
public:
    // Returns the process exit code. tempDir ends with "/".
    static int run(bool quiet, const QString &appDir, const QString &tempDir,
                   const QStringList &files);
};
