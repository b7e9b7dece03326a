#pragma once

#include "MivoInstallContext.h"

#include <QString>
#include <QStringList>

class MivoInstallTransaction;
class UpdateDescriptor;

// Installs the package of one update: finds the folder the component lives in, extracts the
// archive, checks its manifest against the update, and plans every change of the manifest in the
// run's transaction, which backs up what is replaced or removed and carries the changes out.
// rollback() undoes what the package changed.
class MivoPackageInstaller
{
public:
    // index is the update's place in the run; it names the package's own folders.
    MivoPackageInstaller(const UpdateDescriptor &descriptor, int index,
                         const MivoInstallContext &context, MivoInstallTransaction &transaction);

    // Extracts the package into its staging folder and plans its manifest; no file of the
    // installation changes yet. A request to end the process stops it after the entry or change
    // in hand and makes it return false without a message.
    bool install(const QString &tempDir, QString &errorText, QStringList &fileList);
    // Puts back what the package changed; names every file that could not be restored.
    bool rollback(QStringList *notRestored);

    // Deletes every file below dir at every depth and leaves the folders. Follows no symbolic
    // link and never deletes the running program or its libraries.
    static void clearDirectoryTree(const QString &dir);

    // The most that the entries of one archive may hold together.
    void setMaxExtractedSize(qint64 bytes) { maxExtractedSize = bytes; }

    QString rootDirectory() const { return root; }
    QString workDirectory() const { return workDir; }
    // The targets (relative to the root) that the package backs up, and those it creates.
    QStringList backedUpFiles() const;
    QStringList createdFiles() const;

private:
    bool extract(QString &errorText, QStringList &fileList);
    bool applyManifest();
    bool applyFile(const QString &name, const QString &path, const QString &action);
    void showError(const QString &text) const;

    const UpdateDescriptor &descriptor;
    QString root;
    QString packageName;
    QString archiveBase;
    // The mode of the root folder, which a new file gets when its entry records none.
    uint permissions = 0;

    int index;
    MivoInstallTransaction &transaction;
    bool rootConfirmed = true;
    QString workDir;
    QString archiveFile;
    QString archiveError;
    qint64 maxExtractedSize = qint64(8) * 1024 * 1024 * 1024;
};
