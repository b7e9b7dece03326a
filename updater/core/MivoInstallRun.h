#pragma once

#include "MivoInstallContext.h"
#include "MivoInstallTransaction.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class MivoPackageInstaller;
class UpdateDescriptor;

// The install run: every downloaded package in list order, as one transaction. The packages are
// extracted and their manifests planned first; then the plan is made durable and carried out,
// and committed. When a package fails, everything is undone and the user may start the updater
// again. Requests to end the process during the run are held until the current step is done;
// the run then undoes its changes and ends the process.
class MivoInstallRun : public QObject
{
    Q_OBJECT
public:
    MivoInstallRun(const MivoInstallContext &context, const QVector<UpdateDescriptor *> &updates,
                   const QString &report);
    ~MivoInstallRun() override;

    // Asked for each package before it is opened; a package it refuses fails the run (the
    // approval shows its own message).
    void setApproval(std::function<bool(int index)> approve) { approval = std::move(approve); }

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
    void fail(int failedIndex, const QString &errorText);
    bool rollBack(int lastIndex, QStringList *notRestored);
    [[noreturn]] void endInterrupted(int lastIndex, int signalNumber);
    void clearTempDir(bool keepPackages = false);
    // Removes the packages that the list of fetched packages in tempDir names, and the list.
    static void removeFetched(const QString &tempDir);

    MivoInstallContext context;
    QVector<UpdateDescriptor *> updates;
    QString report;
    bool installed = false;
    MivoInstallTransaction *transaction;
    QVector<MivoPackageInstaller *> installers;
    std::function<bool(int index)> approval;
};
