#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// The changes of one install run as a transaction that no interruption can leave half done.
//
// Every folder the run changes (the installation, the plug-in folder) gets a run folder on its
// own file system: "<installation>/.mivo-update/" and, beside the plug-in folder,
// ".mivo-update-plugins/". The packages are extracted and staged there under short generated
// names. Before the first target changes, the whole plan of the run goes into a journal in the
// first run folder and is made durable. Backing a file up is a rename into the run folder,
// putting a new file in place a rename over the target, and undoing both a rename back; only
// where the target lies on another file system below the root are files copied (and synced
// before they are used), which the journal notes. A "committed" record ends the run; then the
// run folders go.
//
// Undoing needs no record of how far the run came: a backup present in the run folder is put
// back, and a target that did not exist before the run is removed. So recover() can undo any
// run that was cut off at any moment, any number of times.
class MivoInstallTransaction
{
public:
    enum Action { Add, Remove };

    MivoInstallTransaction();
    ~MivoInstallTransaction();
    MivoInstallTransaction(const MivoInstallTransaction &) = delete;
    MivoInstallTransaction &operator=(const MivoInstallTransaction &) = delete;

    // The run folder for a root; plug-ins keep theirs beside the plug-in folder, where the
    // messenger never looks for plug-ins.
    static QString runFolderFor(const QString &root, bool besideRoot);

    // Every step below that fails says why in errorString().
    QString errorString() const { return errorText; }

    // The folder into which a package of this root is extracted; empty when the run folder
    // cannot be made.
    QString stagingFolder(const QString &root, bool besideRoot, int package);

    // Plans one change of the target root + "/" + relative. For Add the extracted file
    // stagingFolder + relative is taken as the new file; it keeps its own mode where the target
    // is new, and gets the target's mode where it replaces one. Changes nothing outside the run
    // folder.
    [[nodiscard]] bool plan(int package, const QString &root, Action action,
                            const QString &relative);

    // What an earlier change of the plan leaves at root + "/" + relative: true when one is
    // planned, with *staged the file it puts there (empty when it removes the target).
    bool plannedFile(const QString &root, const QString &relative, QString *staged) const;

    // Makes the staged files and the plan durable.
    [[nodiscard]] bool writePlan();
    // Carries the plan out. On failure failedPackage() and failedTarget() name the package and
    // the file whose step failed, errorString() the system's reason; interrupted() tells
    // whether a request to end the process stopped the run instead.
    [[nodiscard]] bool apply();
    int failedPackage() const { return failedStepPackage; }
    QString failedTarget() const { return failedStepTarget; }
    bool interrupted() const { return stopSignal != 0; }
    int interruptSignal() const { return stopSignal; }
    // Marks the run done and drops the backups.
    [[nodiscard]] bool commit();

    // Undoes the changes of one package (its steps in reverse order); returns false and names
    // every target that could not be restored, with the reason, in *notRestored.
    bool rollbackPackage(int package, QStringList *notRestored);
    // Drops the run folders after every package has been rolled back.
    void finishRollback();

    // What the plan of one package backs up and creates, as paths relative to its root.
    QStringList backedUp(int package) const;
    QStringList created(int package) const;

    // How far an undo has come: done of total; done equals total once it is over.
    using Progress = std::function<void(int done, int total)>;

    // Finishes whatever run an earlier process left in these run folders: a run cut off before
    // its "committed" record is undone (reporting its progress to progress), a committed one
    // cleaned up. Returns true when files were restored; *notRestored names what could not be.
    static bool recover(const QStringList &runFolders, QStringList *notRestored,
                        const Progress &progress = Progress());

    // Called after each entry extracted into a staging folder (and by plan() after each change):
    // a test can end the process at such a step.
    static void noteStagingStep();

private:
    struct Area
    {
        QString root;
        QString runFolder;
        QStringList madeFolders; // made to hold the run folder, from the top down
    };
    struct Step
    {
        enum Kind { MakeFolder, Add, Remove };
        Kind kind = Add;
        int package = 0;
        int area = 0;
        QString relative;
        bool existed = false; // something was at the target before the run
        bool owner = false; // the first step of the run on this target: it holds the undo
        uint oldMode = 0; // the mode of the target before the run, 0 when there was none
    };

    int areaFor(const QString &root, bool besideRoot, QString *error);
    QString target(const Step &step) const;
    QString backupName(int index) const;
    QString stagedName(int index) const;
    bool appendRecord(const QByteArray &record);
    bool runStep(int index, QString *error);
    bool placeStaged(int index, QString *error);
    bool undoStep(int index, QString *error);
    // Moves a file the run put at path back into the run folder; false where it cannot.
    bool moveAside(int index, const QString &path);
    void noteStep();
    void removeRunFolders();
    int folderId(const QString &folder);
    int ownerOf(quint64 key, QStringView name) const;

    QList<Area> areas;
    QList<Step> steps;
    QSet<QString> plannedFolders;
    QSet<QString> madeFolders; // folders of staged files made so far
    // The first step on each target, by the identity of the folder entry that it names: the
    // folder's number in folderIds and a hash of the name (steps tell the names apart).
    QMultiHash<quint64, int> owners;
    // Extracted files of the package in hand (by path below its root) -> the step that took it.
    QHash<QString, int> stagedOfSource;
    int stagingPackage = -1;
    QHash<QString, int> folderIds; // folder path -> number of the folder it is
    QHash<QString, int> folderIdentities; // device and inode (or path below one) -> number
    QString journalPath;
    Progress undoProgress;
    int undone = 0;
    int undoTotal = 0;
    bool planned = false;
    bool finished = false;
    int stopSignal = 0;
    QString errorText;
    int failedStepPackage = 0;
    QString failedStepTarget;
};
