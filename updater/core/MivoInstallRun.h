#pragma once

#include "MivoInstallContext.h"
#include "MivoInstallTransaction.h"
#include "MivoUpdate.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class ComponentDescriptor;
class MivoPackageInstaller;
class MivoUpdateVerifier;

// The install run: every downloaded package in list order, as one transaction. The packages are
// extracted and their manifests planned first; then the plan is made durable and carried out,
// and committed. When a package fails, everything is undone and the user may start the updater
// again. Requests to end the process during the run are held until the current step is done;
// the run then undoes its changes and ends the process.
class MivoInstallRun : public QObject
{
    Q_OBJECT
public:
    MivoInstallRun(const MivoInstallContext &context, const QVector<MivoUpdate> &updates,
                   const QString &report);
    ~MivoInstallRun() override;

    // Each package is checked before it is opened; one that the verifier refuses fails the run.
    void setVerifier(MivoUpdateVerifier *verifier,
                     const QVector<ComponentDescriptor> &installedComponents);
    // Fetches the package of an update into its packageFile, telling progress how far it came
    // in percent; false, with the message in *error (empty when the run was asked to end),
    // when it cannot. Used for the full package of a delta that does not fit.
    using Fetcher
        = std::function<bool(const MivoUpdate &update,
                             const std::function<void(int percent)> &progress, QString *error)>;
    void setFetcher(const Fetcher &function) { fetcher = function; }
    // What the program is started with again when the user answers Retry.
    void setRelaunchArguments(const QStringList &arguments) { relaunchArguments = arguments; }

    void run();
    QString reportText() const { return report; }
    bool isInstalled() const { return installed; }

    // The user's plug-in folder, or an empty string where the platform has none.
    static QString pluginFolder();
    // The run folders that a run for this installation and plug-in folder may leave.
    static QStringList runFolders(const QString &installationRoot, const QString &plugins);
    // Undoes or finishes a run that an earlier process left unfinished, and tells the user once;
    // takes away the packages that such a run fetched into tempDir. progress hears how far an
    // undo has come, before the message. Returns true when something was restored.
    static bool recoverInterrupted(const QString &installationRoot, const QString &plugins,
                                   const QString &tempDir = QString(),
                                   const MivoInstallTransaction::Progress &progress = {});

signals:
    void installFile(QString name);
    void installProgress(int done);
    void installFinished();

private:
    void showCritical(const QString &text) const;
    bool approve(int index);
    bool installFullPackage(int index, const QString &reason,
                            const QVector<ComponentDescriptor> &installedBefore);
    void fail(int failedIndex, const QString &errorText);
    bool rollBack(int lastIndex, QStringList *notRestored);
    [[noreturn]] void endInterrupted(int lastIndex, int signalNumber);
    void clearTempDir(bool keepPackages = false);
    // Removes the packages that the list of fetched packages in tempDir names, and the list.
    static void removeFetched(const QString &tempDir);

    MivoInstallContext context;
    QVector<MivoUpdate> updates;
    QString report;
    bool installed = false;
    MivoInstallTransaction transaction;
    // One for each package begun, kept until the run ends for its rollback.
    std::vector<std::unique_ptr<MivoPackageInstaller>> installers;
    MivoUpdateVerifier *verifier = nullptr;
    QVector<ComponentDescriptor> installedComponents;
    QStringList relaunchArguments;
    Fetcher fetcher;
};
