#pragma once

#include "MivoPackageLink.h"
#include "UpdateDescriptor.h"

#include <QString>

#include <optional>

// One update of a run as the whole flow carries it, built once after the query: what the server
// offers, its link taken apart, where its package is stored and its place in the run. The
// download, the checks and the installation all read these instead of working them out again.
struct MivoUpdate
{
    UpdateDescriptor descriptor;
    int index = 0;
    MivoPackageLink link;
    // The package's file in the temporary folder; empty, with the reason in packageError, when
    // the link gives it no safe name there.
    QString packageFile;
    QString packageError;
    // The archive entry that holds the package's manifest: the link's file name without its
    // four-character extension (".zip"), with ".xml".
    QString manifestName;
    // For a delta: the full package of the same release, installed instead when the delta does
    // not fit the installed files.
    std::optional<UpdateDescriptor> fullPackage;

    // tempDir ends with "/"; when it is empty (the platform has no safe temporary folder),
    // tempDirError is the reason the package cannot be stored.
    static MivoUpdate make(const UpdateDescriptor &descriptor, int index, const QString &tempDir,
                           const QString &tempDirError = QString());
};
