#pragma once

#include "MivoFilePatch.h"
#include "MivoInstallContext.h"
#include "MivoUpdate.h"

#include <QSet>
#include <QString>
#include <QStringList>

class MivoInstallTransaction;

// Installs the package of one update: finds the folder the component lives in, extracts the
// archive, checks its manifest against the update, and plans every change of the manifest in the
// run's transaction, which backs up what is replaced or removed and carries the changes out.
// rollback() undoes what the package changed.
class MivoPackageInstaller
{
public:
    // The update's index, its place in the run, names the package's own folders.
    MivoPackageInstaller(const MivoUpdate &update, const MivoInstallContext &context,
                         MivoInstallTransaction &transaction);

    // Extracts the package into its staging folder and plans its manifest; no file of the
    // installation changes yet. On failure errorString() is the message for the user; a request
    // to end the process stops it after the entry or change in hand with no message.
    [[nodiscard]] bool install();
    QString errorString() const { return errorText; }
    // Where a file could not be created: the system's reason alone, which the run's own failure
    // message repeats. Empty for every other failure.
    QString fileErrorString() const { return fileErrorText; }
    // " - " and the name of each entry extracted, the manifest's left out, in archive order.
    QStringList fileList() const { return extractedFiles; }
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

    // Whether the last failure was a patch that does not fit the installed files (edited,
    // damaged or missing) or cannot be applied; the full package of the release may then be
    // installed instead. Nothing of the package is planned then.
    bool patchDoesNotFit() const { return patchFailed; }

private:
    struct FileAction
    {
        QString name;
        QString path;
        QString action;
        MivoFilePatch::Expected expected; // of a patch
    };

    bool extract();
    bool applyManifest();
    bool readManifest(QList<FileAction> *actions);
    bool applyPatch(const FileAction &action);
    bool applyFile(const QString &name, const QString &path, const QString &action);
    bool fail(const QString &text);
    bool failFile(const QString &name, const QString &reason);

    const MivoUpdate update;
    QString root;
    QString packageName;
    // The mode of the root folder, which a new file gets when its entry records none.
    uint permissions = 0;

    MivoInstallTransaction &transaction;
    bool rootConfirmed = true;
    QString workDir;
    QString errorText;
    QString fileErrorText;
    QStringList extractedFiles;
    // Entries stored without compression, by path: the only ones that may be patches.
    QSet<QString> storedEntries;
    QSet<QString> patchedFiles;
    bool patchFailed = false;
    qint64 maxExtractedSize = qint64(8) * 1024 * 1024 * 1024;
};
