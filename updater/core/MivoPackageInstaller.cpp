#include "MivoPackageInstaller.h"

#include "MivoFilePatch.h"
#include "MivoInstallTransaction.h"
#include "MivoPlatform.h"
#include "MivoTr.h"
#include "MivoZipReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QXmlStreamReader>

#include <memory>

namespace {

// Resolves path + "/" + name below a folder: "." and empty segments go, ".." takes the segment
// before it away. Returns false when the result would leave the folder or be the folder itself.
bool resolveInside(const QString &path, const QString &name, QString *relative)
{
    QStringList kept;
    const QStringList segments = (path + QLatin1Char('/') + name).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (kept.isEmpty())
                return false;
            kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    if (kept.isEmpty())
        return false;
    *relative = kept.join(QLatin1Char('/'));
    return true;
}

// The failure's own text with the reason found for it on a second line.
QString withReason(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

} // namespace

MivoPackageInstaller::MivoPackageInstaller(const MivoUpdate &update,
                                           const MivoInstallContext &context,
                                           MivoInstallTransaction &transaction)
    : update(update)
    , packageName(QString::fromLatin1(update.descriptor.name()))
    , transaction(transaction)
{
    if (update.descriptor.type() == "app") {
        root = context.installationRoot;
        if (root.isEmpty()
            || !QFile::exists(root + QLatin1Char('/')
                              + MivoPlatform::executableName(QStringLiteral("mivo7")))) {
            // Reported by install(), so that the run fails this package and rolls back.
            root.clear();
            rootConfirmed = false;
            return;
        }
    } else if (update.descriptor.type() == "plugin") {
        root = context.pluginFolder;
    }
    if (!root.isEmpty()) {
        // One form of the root for every comparison: absolute, "/" separators, no trailing one.
        root = QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(root).absoluteFilePath()));
        permissions = MivoPlatform::fileMode(root);
    }
}

bool MivoPackageInstaller::fail(const QString &text)
{
    errorText = text;
    return false;
}

bool MivoPackageInstaller::failFile(const QString &name, const QString &reason)
{
    fileErrorText = reason;
    return fail(MivoTr::tr("Cannot create file %1 (%2)", "nc").arg(name, reason));
}

bool MivoPackageInstaller::install()
{
    errorText.clear();
    fileErrorText.clear();
    extractedFiles.clear();
    storedEntries.clear();
    patchedFiles.clear();
    patchFailed = false;
    if (!rootConfirmed)
        return fail(MivoTr::tr("Cannot run update!", "nc"));
    if (root.isEmpty()) {
        // Without a root every target would land relative to the top of the file system.
        return fail(
            MivoTr::tr("Cannot install package %1: no installation folder for type \"%2\"", "nc")
                .arg(packageName, QString::fromLatin1(update.descriptor.type())));
    }
    // The package is extracted on the file system of its root, so that its files can be renamed
    // into place.
    workDir = transaction.stagingFolder(root, update.descriptor.type() == "plugin", update.index);
    if (workDir.isEmpty())
        return failFile(packageName, transaction.errorString());
    return extract() && applyManifest();
}

bool MivoPackageInstaller::extract()
{
    const QString archiveFile = update.packageFile;
    MivoZipReader zip(archiveFile);
    zip.setSizeLimits(quint64(maxExtractedSize), quint64(QStorageInfo(workDir).bytesAvailable()));
    // Every entry is looked at before the first byte is written, so a hostile archive leaves
    // nothing behind.
    if (archiveFile.isEmpty() || !zip.open()) {
        if (zip.errorEntry().isEmpty())
            return fail(
                withReason(MivoTr::tr("Unable to open update archive", "nc"), zip.errorString()));
        return fail(
            withReason(MivoTr::tr("Cannot extract update file (%1)!", "nc").arg(zip.errorEntry()),
                       zip.errorString()));
    }

    const QString manifestEntry = packageName + QLatin1String(".xml");
    QSet<QString> madeFolders; // most entries share their folder with the one before
    for (const MivoZipReader::Entry &entry : zip.entries()) {
        const QString &name = entry.name;
        if (entry.isDirectory) {
            QDir().mkpath(workDir + name);
            continue;
        }
        const QString target = workDir + name;
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !madeFolders.contains(name.left(slash))) {
            QDir().mkpath(workDir + name.left(slash));
            madeFolders.insert(name.left(slash));
        }
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return failFile(name, out.errorString());
        // The last piece reaches the file only at the flush, which can still fail (a full disk).
        if (!zip.extract(entry, &out) || !out.flush()) {
            if (out.error() != QFileDevice::NoError)
                return failFile(name, out.errorString());
            return fail(withReason(MivoTr::tr("Cannot read file from archive!", "nc"),
                                   zip.errorEntry() + QLatin1String(": ") + zip.errorString()));
        }
        // A new file takes the mode its entry records (executable bits kept, writable by nobody
        // else), or the root folder's mode when the entry records none; the file is extracted
        // with that mode.
        const uint newMode = (entry.unixMode & 0777) ? (entry.unixMode & 0755) : permissions;
        if (newMode) {
            QString ignored;
            MivoPlatform::setFileMode(target, newMode, &ignored);
        }
        if (name != manifestEntry)
            extractedFiles.append(QLatin1String(" - ") + name);
        if (entry.method == 0)
            storedEntries.insert(QDir::cleanPath(name));
        MivoInstallTransaction::noteStagingStep();
        // Asked to end, the run stops here; the caller undoes what was staged.
        if (MivoPlatform::pendingInterrupt())
            return false;
    }
    return true;
}

bool MivoPackageInstaller::applyManifest()
{
    // The manifest is read whole before anything is planned: every patch of the package is
    // applied first, so that a package whose patches do not fit the installation plans nothing.
    QList<FileAction> actions;
    if (!readManifest(&actions))
        return false;
    for (const FileAction &action : std::as_const(actions)) {
        if (action.action == QLatin1String("patch") && !applyPatch(action))
            return false;
        if (MivoPlatform::pendingInterrupt())
            return false;
    }
    for (const FileAction &action : std::as_const(actions)) {
        if (!applyFile(action.name, action.path, action.action) || MivoPlatform::pendingInterrupt())
            return false;
    }
    return true;
}

bool MivoPackageInstaller::readManifest(QList<FileAction> *actions)
{
    // The user is told the manifest's name in the package, not where it was extracted to.
    const QString &manifestName = update.manifestName;
    const QString cannotRead = MivoTr::tr("Cannot read package manifest %1 (%2)", "nc");
    QFile file(workDir + manifestName);
    if (!MivoPlatform::fileStatus(file.fileName()).exists)
        return fail(cannotRead.arg(
            manifestName,
            MivoTr::tr("the package holds no manifest %1", "reason").arg(manifestName)));
    if (!file.open(QIODevice::ReadOnly))
        return fail(cannotRead.arg(manifestName, file.errorString()));
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("package")) {
            for (const QXmlStreamAttribute &attribute : attributes) {
                const QByteArray value = attribute.value().toUtf8();
                if (attribute.name() == QLatin1String("project")
                    && value != update.descriptor.project())
                    return fail(MivoTr::tr("Wrong project!", "nc"));
                if (attribute.name() == QLatin1String("name") && value != update.descriptor.name())
                    return fail(MivoTr::tr("Wrong name!", "nc"));
                if (attribute.name() == QLatin1String("type") && value != update.descriptor.type())
                    return fail(MivoTr::tr("Wrong type!", "nc"));
                // What the package was built as must be what was offered and checked: a package
                // built on another version than the answer names would be installed over a
                // tree it was never made for.
                if (attribute.name() == QLatin1String("version")
                    && value != update.descriptor.version())
                    return fail(MivoTr::tr("Wrong version!", "nc"));
                if (attribute.name() == QLatin1String("base") && value != update.descriptor.base())
                    return fail(MivoTr::tr("Wrong base version!", "nc"));
            }
        } else if (xml.name() == QLatin1String("file")) {
            FileAction action;
            action.name = attributes.value(QLatin1String("name")).toString();
            action.path = attributes.value(QLatin1String("path")).toString();
            action.action = attributes.value(QLatin1String("action")).toString().toLower();
            if (action.action == QLatin1String("patch")) {
                const auto number = [&attributes](const char *name) {
                    bool ok = false;
                    const qint64 value
                        = attributes.value(QLatin1String(name)).toString().toLongLong(&ok);
                    return ok && value >= 0 ? value : qint64(-1);
                };
                action.expected.baseSize = number("base-size");
                action.expected.baseSha256
                    = attributes.value(QLatin1String("base-sha256")).toString().toLatin1();
                action.expected.size = number("size");
                action.expected.sha256
                    = attributes.value(QLatin1String("sha256")).toString().toLatin1();
            }
            actions->append(action);
        }
    }
    // Half a manifest is not an installed package.
    if (xml.hasError())
        return fail(cannotRead.arg(manifestName, xml.errorString()));
    return true;
}

bool MivoPackageInstaller::applyPatch(const FileAction &action)
{
    QString relative;
    if (!resolveInside(action.path, action.name, &relative)
        || relative.section(QLatin1Char('/'), 0, 0) == QLatin1String(".mivo-update"))
        return true; // skipped, as any other action there
    if (patchedFiles.contains(relative))
        return true; // named twice: made once
    const QString target = root + QLatin1Char('/') + relative;
    const QString failText = MivoTr::tr("Cannot patch file %1", "nc").arg(target);
    // A patch is the stored bytes of its entry; an entry compressed some other way is no patch
    // this updater applies.
    if (!storedEntries.contains(relative)) {
        patchFailed = true;
        return fail(withReason(
            failText, MivoTr::tr("the package holds no stored patch %1", "reason").arg(relative)));
    }
    const QString patch = workDir + relative;
    const QString result = patch + QLatin1String(".patched");
    // A package before this one in the run may change the file first (two releases in one
    // run): the patch applies to what that package leaves.
    QString base = target;
    if (QString staged; transaction.plannedFile(root, relative, &staged))
        base = staged;
    MivoFilePatch filePatch;
    if (!filePatch.apply(base, patch, result, action.expected)) {
        patchFailed = true;
        return fail(withReason(failText, filePatch.errorString()));
    }
    // The result takes the patch's place and is staged as any extracted file, with the mode of
    // the file it was made from (a file that an earlier package of the run adds has no mode in
    // the installation yet for the plan to keep).
    QString error;
    if (const uint mode = MivoPlatform::fileMode(base))
        MivoPlatform::setFileMode(result, mode, &error);
    if (MivoPlatform::renameEntry(result, patch, &error) != MivoPlatform::RenameResult::Renamed) {
        QFile::remove(result);
        return fail(withReason(failText, error));
    }
    patchedFiles.insert(relative);
    MivoInstallTransaction::noteStagingStep();
    return true;
}

bool MivoPackageInstaller::applyFile(const QString &name, const QString &path,
                                     const QString &action)
{
    QString relative;
    if (!resolveInside(path, name, &relative))
        return true; // outside the root: skipped
    // The run folder inside the installation is the updater's own.
    if (relative.section(QLatin1Char('/'), 0, 0) == QLatin1String(".mivo-update"))
        return true;
    const QString target = root + QLatin1Char('/') + relative;
    // Where the system would take the name for another one ("core.dll." for core.dll on
    // Windows), the action is refused rather than done to a file the manifest does not name.
    QString nameProblem;
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (nameProblem.isEmpty())
            nameProblem = MivoPlatform::nameProblem(part);
    const QString prefix = QStringLiteral("%1_%2_%3")
                               .arg(QString::fromLatin1(update.descriptor.project()),
                                    QString::fromLatin1(update.descriptor.name()),
                                    QString::fromLatin1(update.descriptor.type()));
    // An "add" of such a file only takes the old one away.
    const bool removes = action == QLatin1String("remove")
        || (action == QLatin1String("add") && name.startsWith(prefix));
    if (removes) {
        if (!nameProblem.isEmpty()
            || !transaction.plan(update.index, root, MivoInstallTransaction::Remove, relative))
            return fail(
                withReason(MivoTr::tr("Cannot remove file %1", "nc").arg(target),
                           nameProblem.isEmpty() ? transaction.errorString() : nameProblem));
    } else if (action == QLatin1String("add") || action == QLatin1String("patch")) {
        const QString source = workDir + relative;
        if (!nameProblem.isEmpty()
            || !transaction.plan(update.index, root, MivoInstallTransaction::Add, relative))
            return fail(
                withReason(MivoTr::tr("Cannot copy file %1 to %2!", "nc").arg(source, target),
                           nameProblem.isEmpty() ? transaction.errorString() : nameProblem));
    }
    return true;
}

bool MivoPackageInstaller::rollback(QStringList *notRestored)
{
    return transaction.rollbackPackage(update.index, notRestored);
}

QStringList MivoPackageInstaller::backedUpFiles() const
{
    return transaction.backedUp(update.index);
}

QStringList MivoPackageInstaller::createdFiles() const
{
    return transaction.created(update.index);
}

void MivoPackageInstaller::clearDirectoryTree(const QString &dir)
{
    QStringList kept;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList runtime = MivoPlatform::runtimeFiles();
    for (const QString &name : runtime)
        kept.append(QFileInfo(appDir + QLatin1Char('/') + name).canonicalFilePath());
    kept.append(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());

    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink()) {
            QFile::remove(entry.absoluteFilePath());
        } else if (entry.isDir()) {
            clearDirectoryTree(entry.absoluteFilePath());
        } else if (!kept.contains(entry.canonicalFilePath())) {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}
