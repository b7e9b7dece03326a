#pragma once

#include <QFileDevice>
#include <QSet>
#include <QString>
#include <QStringList>

class UpdateDescriptor;

// Installs the package of one update: finds the folder the component lives in, extracts the
// archive, checks its manifest against the update, backs up every file it replaces or removes,
// and carries out the manifest. rollback() undoes what install() did.
class MivoPackageInstaller
{
public:
    // index is the update's place in the run; it names the package's own folders in tempDir.
    MivoPackageInstaller(const UpdateDescriptor &descriptor, int index, const QString &tempDir);

    bool install(const QString &tempDir, QString &errorText, QStringList &fileList);
    bool rollback(const QString &tempDir);

    // Deletes every file below dir at every depth and leaves the folders. Follows no symbolic
    // link and never deletes the running program or its libraries.
    static void clearDirectoryTree(const QString &dir);

    // The most that the entries of one archive may hold together.
    void setMaxExtractedSize(qint64 bytes) { maxExtractedSize = bytes; }

    QString rootDirectory() const { return root; }
    QString workDirectory() const { return workDir; }
    QString unwindDirectory() const { return unwindDir; }
    QStringList backedUpDirectories() const { return backupDirs; }
    QStringList backedUpFiles() const { return backupFiles; }
    QStringList createdFiles() const { return newFiles; }

private:
    bool extract(QString &errorText, QStringList &fileList);
    bool applyManifest();
    bool applyFile(const QString &name, const QString &path, const QString &action);
    bool placeFile(const QString &source, const QString &target, bool mayLink, QString *error);
    void recordNewDirectories(const QString &directory);
    void showError(const QString &text) const;

    const UpdateDescriptor &descriptor;
    QString unwindDir;
    QString root;
    QString packageName;
    QString archiveBase;
    QStringList backupDirs;
    QStringList backupFiles;
    QFileDevice::Permissions permissions;

    int index;
    QString workDir;
    QString archiveFile;
    QString archiveError;
    QStringList newFiles;
    QStringList newDirectories;
    QSet<QString> linkedSources;
    qint64 maxExtractedSize = qint64(8) * 1024 * 1024 * 1024;
};
