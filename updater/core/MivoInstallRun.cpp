#include "MivoInstallRun.h"

#include "MivoInstallTransaction.h"
#include "MivoMessageBox.h"
#include "MivoPackageInstaller.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoTr.h"
#include "MivoUpdateVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace {

QString rollbackAlarm(const QStringList &notRestored)
{
    return MivoTr::tr("An error occured while rolling back update progress. Software may not "
                      "work properly. Try reinstalling whole application",
                      "nc")
        + QLatin1Char('\n') + notRestored.join(QLatin1Char('\n'));
}
} // namespace

MivoInstallRun::MivoInstallRun(const MivoInstallContext &context,
                               const QVector<MivoUpdate> &updates, const QString &report)
    : context(context)
    , updates(updates)
    , report(report)
{ }

MivoInstallRun::~MivoInstallRun() = default;

void MivoInstallRun::setVerifier(MivoUpdateVerifier *packageVerifier,
                                 const QVector<ComponentDescriptor> &installed)
{
    verifier = packageVerifier;
    installedComponents = installed;
}

QString MivoInstallRun::pluginFolder()
{
    const QString appData = MivoPlatform::appDataLocation();
    return appData.isEmpty() ? QString() : appData + QLatin1String("/MivoNet/plugins");
}

QStringList MivoInstallRun::runFolders(const QString &installationRoot, const QString &plugins)
{
    QStringList folders;
    if (!installationRoot.isEmpty())
        folders << MivoInstallTransaction::runFolderFor(
            QDir::cleanPath(QDir(installationRoot).absolutePath()), false);
    if (!plugins.isEmpty())
        folders << MivoInstallTransaction::runFolderFor(
            QDir::cleanPath(QDir(plugins).absolutePath()), true);
    return folders;
}

bool MivoInstallRun::recoverInterrupted(const QString &installationRoot, const QString &plugins,
                                        const QString &tempDir,
                                        const MivoInstallTransaction::Progress &progress)
{
    removeFetched(tempDir);
    QStringList notRestored;
    const bool restored = MivoInstallTransaction::recover(runFolders(installationRoot, plugins),
                                                          &notRestored, progress);
    if (!notRestored.isEmpty())
        MivoMessageBox::critical(MivoTr::tr("Update", "nc"), rollbackAlarm(notRestored));
    else if (restored)
        MivoMessageBox::information(
            MivoTr::tr("Update", "program update"),
            MivoTr::tr("The previous update was interrupted; the installation was restored.",
                       "nc"));
    return restored;
}

// Every message of the run's own steps, the installers' and the transaction's alike, is shown
// here: a critical box with the title "Update".
void MivoInstallRun::showCritical(const QString &text) const
{
    MivoMessageBox::critical(MivoTr::tr("Update", "program update"), text);
}

bool MivoInstallRun::approve(int index)
{
    if (!verifier)
        return true;
    const UpdateDescriptor &update = updates.at(index).descriptor;
    if (verifier->check(update, updates.at(index).packageFile, installedComponents)) {
        // A later package of the run for the same component is installed over this one: two
        // releases in one answer apply in order, and only in order.
        for (ComponentDescriptor &component : installedComponents) {
            if (!MivoUpdateVerifier::mayBeComponent(component, update))
                continue;
            ComponentDescriptor::Fields fields {component.project(),
                                                component.name(),
                                                component.type(),
                                                update.version(),
                                                {},
                                                {},
                                                {},
                                                {},
                                                {}};
            component = ComponentDescriptor(fields);
        }
        return true;
    }
    if (verifier->refusal() == MivoUpdateVerifier::WrongBase) {
        //: %1 = component name, %2 = the version its package was built on, %3 = the installed one
        showCritical(MivoTr::tr("The update of %1 was refused: it was built for version %2, and "
                                "version %3 is installed.",
                                "refused update")
                         .arg(QString::fromLatin1(update.name()),
                              QString::fromUtf8(verifier->refusedBase()),
                              QString::fromUtf8(verifier->installedVersion())));
        return false;
    }
    //: %1 = component name, %2 = the reason, e.g. "not signed by the publisher"
    showCritical(MivoTr::tr("The update of %1 was refused: %2", "refused update")
                     .arg(QString::fromLatin1(update.name()), verifier->errorString()));
    return false;
}

bool MivoInstallRun::installFullPackage(int index, const QString &reason,
                                        const QVector<ComponentDescriptor> &installedBefore)
{
    const int n = updates.size();
    const QString name = QString::fromLatin1(updates.at(index).descriptor.name());
    //: %1 = component name
    emit installFile(MivoTr::tr("Downloading the full package of %1", "nc").arg(name));
    const MivoUpdate delta = updates.at(index);
    MivoUpdate full = MivoUpdate::make(*delta.fullPackage, delta.index, context.tempDir);
    // The delta's package is of no further use; the full one is the run's from here on, and
    // goes with the rest at the end.
    if (!delta.packageFile.isEmpty()) {
        QFile::remove(delta.packageFile);
        QFile::remove(MivoPackagePaths::recordFile(delta.packageFile));
    }
    updates[index] = full;
    QString error;
    const bool fetched = fetcher(
        full,
        [this, index, n](int percent) {
            emit installProgress((100 * index + qBound(0, percent, 100)) / n);
        },
        &error);
    if (const int signalNumber = MivoPlatform::pendingInterrupt())
        endInterrupted(index, signalNumber);
    if (!fetched) {
        showCritical(error);
        fail(index, QString());
        return false;
    }
    // Checked as any package, against what was installed before the delta was approved.
    installedComponents = installedBefore;
    if (!approve(index)) {
        fail(index, QString());
        return false;
    }
    installers.back()
        = std::make_unique<MivoPackageInstaller>(updates.at(index), context, transaction);
    MivoPackageInstaller &installer = *installers.back();
    if (!installer.install()) {
        if (const int signalNumber = MivoPlatform::pendingInterrupt())
            endInterrupted(index, signalNumber);
        showCritical(installer.errorString());
        fail(index, installer.fileErrorString());
        return false;
    }
    emit installFile(name);
    QString why = reason;
    why.replace(QLatin1Char('\n'), QLatin1String(": "));
    //: %1 = component name, %2 = why its changes could not be applied
    report += MivoTr::tr("The changes of %1 did not fit the installed files, so its full package "
                         "was installed (%2).",
                         "nc")
                  .arg(name, why)
        + QLatin1Char('\n');
    return true;
}

void MivoInstallRun::run()
{
    MivoPlatform::catchInterrupts(true);
    const int n = updates.size();
    for (int i = 0; i < n; ++i) {
        installers.push_back(
            std::make_unique<MivoPackageInstaller>(updates.at(i), context, transaction));
        MivoPackageInstaller &installer = *installers.back();
        const QString name = QString::fromLatin1(updates.at(i).descriptor.name());
        emit installFile(name);
        report += MivoTr::tr("Installing package %1:",
                             "status information about currently installed package")
                      .arg(name)
            + QLatin1Char('\n');

        const QVector<ComponentDescriptor> installedBefore = installedComponents;
        if (!approve(i)) {
            fail(i, QString());
            return;
        }
        if (!installer.install()) {
            if (const int signalNumber = MivoPlatform::pendingInterrupt())
                endInterrupted(i, signalNumber);
            if (!installer.patchDoesNotFit() || !updates.at(i).fullPackage || !fetcher) {
                showCritical(installer.errorString());
                fail(i, installer.fileErrorString());
                return;
            }
            // Nothing of the delta was planned: the full package of the release takes its place.
            if (!installFullPackage(i, installer.errorString(), installedBefore))
                return;
        }
        QStringList fileList = installers.back()->fileList();
        fileList.sort(Qt::CaseSensitive);
        report += fileList.join(QLatin1Char('\n')) + QLatin1String("\n\n");
        emit installProgress(100 * (i + 1) / n);
        if (const int signalNumber = MivoPlatform::pendingInterrupt())
            endInterrupted(i, signalNumber);
    }

    if (!transaction.writePlan()) {
        showCritical(MivoTr::tr("Cannot write the record of the update: %1", "nc")
                         .arg(transaction.errorString()));
        fail(n - 1, QString());
        return;
    }
    if (!transaction.apply()) {
        if (transaction.interrupted())
            endInterrupted(n - 1, transaction.interruptSignal());
        showCritical(MivoTr::tr("Cannot replace file %1", "nc").arg(transaction.failedTarget())
                     + QLatin1Char('\n') + transaction.errorString());
        fail(transaction.failedPackage(), QString());
        return;
    }
    if (!transaction.commit()) {
        // Every file is in place, but without the record the next start undoes the run: so
        // does this one.
        showCritical(MivoTr::tr("Cannot write the record of the update: %1", "nc")
                         .arg(transaction.errorString()));
        fail(n - 1, QString());
        return;
    }
    if (const int signalNumber = MivoPlatform::pendingInterrupt()) {
        // Done and committed: only the clean-up is left before the process ends as asked.
        clearTempDir();
        MivoPlatform::endByInterrupt(signalNumber);
    }
    MivoPlatform::catchInterrupts(false);
    installed = true;
    emit installFinished();
    clearTempDir();
}

bool MivoInstallRun::rollBack(int lastIndex, QStringList *notRestored)
{
    bool ok = true;
    for (int j = lastIndex; j >= 0; --j)
        ok = installers.at(j)->rollback(notRestored) && ok;
    return ok;
}

void MivoInstallRun::endInterrupted(int lastIndex, int signalNumber)
{
    QStringList notRestored;
    if (rollBack(lastIndex, &notRestored))
        transaction.finishRollback();
    clearTempDir();
    MivoPlatform::endByInterrupt(signalNumber);
}

void MivoInstallRun::fail(int failedIndex, const QString &errorText)
{
    const int n = updates.size();
    QString text = MivoTr::tr("Failed installing package ", "nc")
        + QString::fromLatin1(updates.at(failedIndex).descriptor.name());
    if (!errorText.isEmpty())
        text += QLatin1Char('\n') + errorText;
    MivoMessageBox::Request request;
    request.icon = MivoMessageBox::Warning;
    request.title = MivoTr::tr("Update", "nc");
    request.text = text;
    request.buttons = MivoMessageBox::Abort | MivoMessageBox::Retry;
    request.defaultButton = MivoMessageBox::Retry;
    const MivoMessageBox::Button answer = MivoMessageBox::show(request);

    emit installFile(
        MivoTr::tr("Rollback update", "restoring application to state before installing update"));
    emit installProgress(0);

    // Undo from the last package touched to the first: a folder that a later package filled
    // must be emptied before the package that made it takes it away.
    QStringList notRestored;
    int step = 0;
    const int touched = qMin(failedIndex, int(installers.size()) - 1);
    for (int j = touched; j >= 0; --j) {
        QStringList missing;
        if (!installers.at(j)->rollback(&missing))
            notRestored += missing;
        emit installProgress(100 * ++step / n);
    }
    for (int j = touched + 1; j < n; ++j)
        emit installProgress(100 * ++step / n);
    if (notRestored.isEmpty())
        transaction.finishRollback();
    else
        // The backups stay in the run folder; the next start tries again.
        MivoMessageBox::critical(MivoTr::tr("Update", "nc"), rollbackAlarm(notRestored));

    report = MivoTr::tr("An error occured while installing updates", "nc");
    emit installFinished();
    // The run started by Retry uses the downloaded packages again while they are still current.
    clearTempDir(answer == MivoMessageBox::Retry);
    MivoPlatform::catchInterrupts(false);
    if (const int signalNumber = MivoPlatform::pendingInterrupt())
        MivoPlatform::endByInterrupt(signalNumber);

    if (answer == MivoMessageBox::Retry) {
        MivoPlatform::startDetached(QCoreApplication::applicationFilePath(), relaunchArguments);
        QCoreApplication::quit();
    }
}

void MivoInstallRun::removeFetched(const QString &tempDir)
{
    const QString list = MivoPackagePaths::fetchedList(tempDir);
    QFile file(list);
    if (list.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString package = QUrl::fromPercentEncoding(line);
        // Only a package file of this folder: the list is no licence to remove anything else.
        if (!MivoPackagePaths::isPackageFile(tempDir, package))
            continue;
        QFile::remove(package);
        QFile::remove(MivoPackagePaths::recordFile(package));
        QDir().rmdir(package.left(package.lastIndexOf(QLatin1Char('/'))));
    }
    file.remove();
}

void MivoInstallRun::clearTempDir(bool keepPackages)
{
    // The temporary folder is shared by every run of this user, for any installation: a run
    // takes away its own packages and nothing else. Those it keeps for the run that Retry starts
    // are no longer a cut-off run's leftovers.
    if (context.tempDir.isEmpty())
        return;
    QFile::remove(MivoPackagePaths::fetchedList(context.tempDir));
    if (keepPackages)
        return;
    for (const MivoUpdate &update : std::as_const(updates)) {
        const QString &package = update.packageFile;
        if (package.isEmpty())
            continue;
        QFile::remove(package);
        QFile::remove(MivoPackagePaths::recordFile(package));
        QDir().rmdir(package.left(package.lastIndexOf(QLatin1Char('/'))));
    }
}
