#pragma once

#include <QString>

// Where an install run works: the messenger's installation folder (the "-root" value), the
// user's plug-in folder and the updater's temporary folder (which ends with "/").
struct MivoInstallContext
{
    QString installationRoot;
    QString pluginFolder;
    QString tempDir;
};
