#include "MivoPackageInstaller.h"

#include "MivoMessageBox.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoZipReader.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QXmlStreamReader>

#include <memory>

namespace {

// Large enough that copying a big file is not dominated by calls into the file system, small
// enough that a file is never held in memory whole.
constexpr unsigned ChunkSize = 256 * 1024;

QString translated(const char *text, const char *comment = "nc")
{
    return QCoreApplication::translate("translation", text, comment);
}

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

QString folderOf(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

bool existsOrLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Copies source to target, which must not exist. Unlike QFile::copy this does not force every
// file to disk on its own; the run syncs once at its end.
bool copyFile(const QString &source, const QString &target, QString *error)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = out.errorString();
        return false;
    }
    const std::unique_ptr<char[]> buffer(new char[ChunkSize]);
    for (;;) {
        const qint64 n = in.read(buffer.get(), ChunkSize);
        if (n < 0) {
            *error = in.errorString();
            out.remove();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer.get(), n) != n) {
            *error = out.errorString();
            out.remove();
            return false;
        }
    }
    if (!out.flush()) {
        *error = out.errorString();
        out.remove();
        return false;
    }
    out.setPermissions(in.permissions());
    return true;
}

// A second name for source at target: a hard link where the file system allows it, since it
// costs no copying and the original keeps its place, or else a copy.
bool linkOrCopy(const QString &source, const QString &target, QString *error)
{
    return MivoPlatform::linkFile(source, target) || copyFile(source, target, error);
}

} // namespace

MivoPackageInstaller::MivoPackageInstaller(const UpdateDescriptor &descriptor, int index,
                                           const QString &tempDir)
    : descriptor(descriptor)
    , packageName(QString::fromLatin1(descriptor.name()))
    , permissions()
    , index(index)
{
    archiveFile
        = MivoPackagePaths::localPackageFile(tempDir, descriptor.link(), index, &archiveError);
    archiveBase = QLatin1Char('/') + MivoPackagePaths::linkFileName(descriptor.link(), nullptr);
    archiveBase.chop(4);

    if (descriptor.type() == "app") {
        const QStringList arguments = QCoreApplication::arguments();
        const qsizetype rootIndex = arguments.indexOf(QLatin1String("-root"));
        if (rootIndex >= 0 && rootIndex + 1 < arguments.size())
            root = arguments.at(rootIndex + 1);
        if (root.isEmpty()
            || !QFile::exists(root + QLatin1Char('/')
                              + MivoPlatform::executableName(QStringLiteral("mivo7")))) {
            root.clear();
            MivoMessageBox::critical(translated("Update", "program update"),
                                     translated("Cannot run update!"));
            QCoreApplication::quit();
            return;
        }
    } else if (descriptor.type() == "plugin") {
        const QString appData = MivoPlatform::appDataLocation();
        if (!appData.isEmpty())
            root = appData + QLatin1String("/MivoNet/plugins/");
    }
    if (!root.isEmpty()) {
        // One form of the root for every comparison: absolute, "/" separators, no trailing one.
        root = QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(root).absoluteFilePath()));
        permissions = QFileInfo(root).permissions();
    }
}

void MivoPackageInstaller::showError(const QString &text) const
{
    MivoMessageBox::critical(translated("Update", "program update"), text);
}

bool MivoPackageInstaller::install(const QString &tempDir, QString &errorText,
                                   QStringList &fileList)
{
    workDir = MivoPackagePaths::workDirectory(tempDir, index);
    unwindDir = MivoPackagePaths::unwindDirectory(tempDir, index);
    if (root.isEmpty()) {
        // Without a root every target would land relative to the top of the file system.
        showError(translated("Cannot install package %1: no installation folder for type \"%2\"")
                      .arg(packageName, QString::fromLatin1(descriptor.type())));
        return false;
    }
    // Whatever an earlier, interrupted run left in this package's folders is not ours to restore.
    QDir(MivoPackagePaths::slotDirectory(tempDir, index)).removeRecursively();
    QDir().mkpath(workDir);
    QDir().mkpath(unwindDir);

    if (!extract(errorText, fileList))
        return false;
    return applyManifest();
}

bool MivoPackageInstaller::extract(QString &errorText, QStringList &fileList)
{
    MivoZipReader zip(archiveFile);
    zip.setSizeLimits(quint64(maxExtractedSize), quint64(QStorageInfo(workDir).bytesAvailable()));
    // Every entry is looked at before the first byte is written, so a hostile archive leaves
    // nothing behind.
    if (archiveFile.isEmpty() || !zip.open()) {
        if (zip.errorEntry().isEmpty())
            showError(withReason(translated("Unable to open update archive"), zip.errorString()));
        else
            showError(
                withReason(translated("Cannot extract update file (%1)!").arg(zip.errorEntry()),
                           zip.errorString()));
        return false;
    }

    const QString manifestEntry = packageName + QLatin1String(".xml");
    for (const MivoZipReader::Entry &entry : zip.entries()) {
        const QString &name = entry.name;
        if (entry.isDirectory) {
            QDir().mkpath(workDir + name);
            continue;
        }
        const QString target = workDir + name;
        if (name.contains(QLatin1Char('/')))
            QDir().mkpath(QFileInfo(target).absolutePath());
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            errorText = out.errorString();
            showError(translated("Cannot create file %1 (%2)").arg(name, errorText));
            return false;
        }
        // The last piece reaches the file only at the flush, which can still fail (a full disk).
        if (!zip.extract(entry, &out) || !out.flush()) {
            if (out.error() != QFileDevice::NoError) {
                errorText = out.errorString();
                showError(translated("Cannot create file %1 (%2)").arg(name, errorText));
            } else {
                showError(withReason(translated("Cannot read file from archive!"),
                                     zip.errorEntry() + QLatin1String(": ") + zip.errorString()));
            }
            return false;
        }
        if (name != manifestEntry)
            fileList.append(QLatin1String(" - ") + name);
    }
    return true;
}

bool MivoPackageInstaller::applyManifest()
{
    const QString manifest = workDir + archiveBase.mid(1) + QLatin1String(".xml");
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly)) {
        showError(
            translated("Cannot read package manifest %1 (%2)").arg(manifest, file.errorString()));
        return false;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("package")) {
            for (const QXmlStreamAttribute &attribute : attributes) {
                const QByteArray value = attribute.value().toUtf8();
                if (attribute.name() == QLatin1String("project") && value != descriptor.project()) {
                    showError(translated("Wrong project!"));
                    return false;
                }
                if (attribute.name() == QLatin1String("name") && value != descriptor.name()) {
                    showError(translated("Wrong name!"));
                    return false;
                }
                if (attribute.name() == QLatin1String("type") && value != descriptor.type()) {
                    showError(translated("Wrong type!"));
                    return false;
                }
            }
        } else if (xml.name() == QLatin1String("file")) {
            if (!applyFile(attributes.value(QLatin1String("name")).toString(),
                           attributes.value(QLatin1String("path")).toString(),
                           attributes.value(QLatin1String("action")).toString().toLower()))
                return false;
        }
    }
    if (xml.hasError()) {
        // Half a manifest is not an installed package.
        showError(
            translated("Cannot read package manifest %1 (%2)").arg(manifest, xml.errorString()));
        return false;
    }
    return true;
}

void MivoPackageInstaller::recordNewDirectories(const QString &directory)
{
    QStringList missing;
    for (QString dir = directory; dir.size() > root.size() && !existsOrLink(dir);
         dir = QFileInfo(dir).path())
        missing.prepend(dir);
    newDirectories += missing;
}

bool MivoPackageInstaller::placeFile(const QString &source, const QString &target, bool mayLink,
                                     QString *error)
{
    // The new file is written beside its target and renamed over it, so the target is never
    // missing and never half written.
    const QFileInfo info(target);
    const QString temporary
        = info.path() + QLatin1String("/.") + info.fileName() + QLatin1String(".mivo-new");
    QFile::remove(temporary);
    const bool placed
        = mayLink ? linkOrCopy(source, temporary, error) : copyFile(source, temporary, error);
    if (!placed)
        return false;
    const bool replaced = MivoPlatform::replaceFile(temporary, target, error);
    // Renaming one name of a file over another of the same file leaves both in place.
    QFile::remove(temporary);
    return replaced;
}

bool MivoPackageInstaller::applyFile(const QString &name, const QString &path,
                                     const QString &action)
{
    QString relative;
    if (!resolveInside(path, name, &relative))
        return true; // outside the root: skipped
    const QString target = root + QLatin1Char('/') + relative;
    const bool exists = existsOrLink(target);

    // A file this package put where there was none has nothing to back up.
    if (exists && !newFiles.contains(relative)) {
        const QString copy = unwindDir + relative;
        // A target named twice keeps the copy of its state before the first change.
        if (!backupFiles.contains(relative)) {
            QDir().mkpath(QFileInfo(copy).absolutePath());
            QString error;
            if (!linkOrCopy(target, copy, &error)) {
                showError(translated("Cannot back up file %1 (%2)").arg(target, error));
                return false;
            }
        }
        const QString folder = folderOf(relative);
        if (!backupDirs.contains(folder))
            backupDirs.append(folder);
        backupFiles.append(relative);
    }

    if (action == QLatin1String("remove")) {
        if (exists && !QFile::remove(target)) {
            showError(translated("Cannot remove file %1").arg(target));
            return false;
        }
    } else if (action == QLatin1String("add")) {
        const QString prefix = QStringLiteral("%1_%2_%3")
                                   .arg(QString::fromLatin1(descriptor.project()),
                                        QString::fromLatin1(descriptor.name()),
                                        QString::fromLatin1(descriptor.type()));
        if (name.startsWith(prefix)) {
            // Such a file only takes the old one away.
            if (exists && !QFile::remove(target)) {
                showError(translated("Cannot remove file %1").arg(target));
                return false;
            }
            return true;
        }
        const QString source = workDir + relative;
        const QString folder = QFileInfo(target).path();
        recordNewDirectories(folder);
        QDir().mkpath(folder);
        QString error;
        // One extracted file is linked into one place only, so that two installed files never
        // share their contents.
        const bool mayLink = !linkedSources.contains(relative);
        if (!QFileInfo(source).isFile() || !placeFile(source, target, mayLink, &error)) {
            showError(translated("Cannot copy file %1 to %2!").arg(source, target));
            return false;
        }
        linkedSources.insert(relative);
        if (permissions)
            QFile::setPermissions(target, permissions);
        if (!exists && !newFiles.contains(relative))
            newFiles.append(relative);
    }
    return true;
}

bool MivoPackageInstaller::rollback(const QString &tempDir)
{
    unwindDir = MivoPackagePaths::unwindDirectory(tempDir, index);
    bool ok = true;
    // Files the package brought where there were none go, then the folders made for them.
    for (auto it = newFiles.crbegin(); it != newFiles.crend(); ++it) {
        const QString target = root + QLatin1Char('/') + *it;
        if (existsOrLink(target) && !QFile::remove(target))
            ok = false;
    }
    for (auto it = newDirectories.crbegin(); it != newDirectories.crend(); ++it)
        QDir().rmdir(*it);

    for (const QString &folder : std::as_const(backupDirs)) {
        const QString target = root + QLatin1Char('/') + folder;
        if (!existsOrLink(target) && !QDir().mkpath(target))
            ok = false;
    }
    // Every file that can be put back is, even after one that cannot.
    for (const QString &relative : std::as_const(backupFiles)) {
        QString error;
        if (!placeFile(unwindDir + relative, root + QLatin1Char('/') + relative, true, &error))
            ok = false;
    }
    return ok;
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
