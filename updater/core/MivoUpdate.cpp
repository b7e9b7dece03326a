/*
 * Builds a MivoUpdate from a descriptor by parsing its link, asking MivoPackagePaths for the
 * package's local file and deriving the manifest entry's name.
 */
#include "MivoUpdate.h"

#include "MivoPackagePaths.h"

MivoUpdate MivoUpdate::make(const UpdateDescriptor &descriptor, int index, const QString &tempDir,
                            const QString &tempDirError)
{
    MivoUpdate update;
    update.descriptor = descriptor;
    update.index = index;
    update.link = MivoPackageLink::parse(descriptor.link());
    update.packageFile = MivoPackagePaths::localPackageFile(tempDir, descriptor.link(), index,
                                                            &update.packageError);
    // The paths helper gave neither a file nor a reason of its own, so the temporary folder's
    // reason stands in.
    if (update.packageFile.isEmpty() && update.packageError.isEmpty())
        update.packageError = tempDirError;
    QString fileName = MivoPackagePaths::linkFileName(descriptor.link(), nullptr);
    fileName.chop(4);
    update.manifestName = fileName + QLatin1String(".xml");
    return update;
}
