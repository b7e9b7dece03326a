#include "MivoPackageInstaller.h"

#include "MivoInstallTransaction.h"
#include "MivoMessageBox.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <memory>
#include <unzip.h>

namespace {

// Large enough that reading a big entry is not dominated by calls into the inflater, small
// enough that an entry is never held in memory whole.
constexpr unsigned ChunkSize = 256 * 1024;
// Entry names longer than this are refused; the buffer leaves room to see that they are.
constexpr int MaxEntryName = 255;

QString translated(const char *text, const char *comment = "nc")
{
    return QCoreApplication::translate("translation", text, comment);
}

// Why an archive entry name cannot be extracted, or an empty string when it can. Entries are
// relative paths below the extraction folder, never anything that could climb out of it.
QString entryNameProblem(const QByteArray &name, bool isDirectory)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name.size() > MaxEntryName)
        return QStringLiteral("name longer than %1 bytes").arg(MaxEntryName);
    for (const char c : name) {
        const uchar u = uchar(c);
        if (u < 0x20 || u == 0x7f)
            return QStringLiteral("control character in name");
        if (c == '\\')
            return QStringLiteral("backslash in name");
    }
    if (name.startsWith('/'))
        return QStringLiteral("absolute name");
    if (name.size() >= 2 && name.at(1) == ':' && std::isalpha(uchar(name.at(0))))
        return QStringLiteral("drive letter in name");
    const QList<QByteArray> segments = name.split('/');
    for (int i = 0; i < segments.size(); ++i) {
        const QByteArray &segment = segments.at(i);
        if (segment == "..")
            return QStringLiteral("\"..\" in name");
        if (segment == ".")
            return QStringLiteral("\".\" in name");
        if (segment.isEmpty() && !(isDirectory && i == segments.size() - 1))
            return QStringLiteral("empty folder name");
    }
    return QString();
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

} // namespace

MivoPackageInstaller::MivoPackageInstaller(const UpdateDescriptor &descriptor, int index,
                                           const MivoInstallContext &context,
                                           MivoInstallTransaction &transaction)
    : descriptor(descriptor)
    , packageName(QString::fromLatin1(descriptor.name()))
    , index(index)
    , transaction(transaction)
{
    archiveFile = MivoPackagePaths::localPackageFile(context.tempDir, descriptor.link(), index,
                                                     &archiveError);
    // The link's file name with its four-character extension (".zip") taken off.
    archiveBase = QLatin1Char('/') + MivoPackagePaths::linkFileName(descriptor.link(), nullptr);
    archiveBase.chop(4);

    if (descriptor.type() == "app") {
        root = context.installationRoot;
        if (root.isEmpty()
            || !QFile::exists(root + QLatin1Char('/')
                              + MivoPlatform::executableName(QStringLiteral("mivo7")))) {
            // Reported by install(), so that the run fails this package and rolls back.
            root.clear();
            rootConfirmed = false;
            return;
        }
    } else if (descriptor.type() == "plugin") {
        root = context.pluginFolder;
    }
    if (!root.isEmpty()) {
        // One form of the root for every comparison: absolute, "/" separators, no trailing one.
        root = QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(root).absoluteFilePath()));
        permissions = MivoPlatform::fileMode(root);
    }
}

void MivoPackageInstaller::showError(const QString &text) const
{
    MivoMessageBox::critical(translated("Update", "program update"), text);
}

bool MivoPackageInstaller::install(const QString &tempDir, QString &errorText,
                                   QStringList &fileList)
{
    Q_UNUSED(tempDir);
    if (!rootConfirmed) {
        showError(translated("Cannot run update!"));
        return false;
    }
    if (root.isEmpty()) {
        // Without a root every target would land relative to the top of the file system.
        showError(translated("Cannot install package %1: no installation folder for type \"%2\"")
                      .arg(packageName, QString::fromLatin1(descriptor.type())));
        return false;
    }
    // The package is extracted on the file system of its root, so that its files can be renamed
    // into place.
    QString error;
    workDir = transaction.stagingFolder(root, descriptor.type() == "plugin", index, &error);
    if (workDir.isEmpty()) {
        errorText = error;
        showError(translated("Cannot create file %1 (%2)").arg(packageName, error));
        return false;
    }

    if (!extract(errorText, fileList))
        return false;
    return applyManifest();
}

bool MivoPackageInstaller::extract(QString &errorText, QStringList &fileList)
{
    unzFile zip
        = archiveFile.isEmpty() ? nullptr : unzOpen64(QFile::encodeName(archiveFile).constData());
    if (!zip) {
        showError(translated("Unable to open update archive"));
        return false;
    }
    if (!checkEntries(zip, QFileInfo(archiveFile).size())) {
        unzClose(zip);
        return false;
    }

    const QString manifestEntry = packageName + QLatin1String(".xml");
    const std::unique_ptr<char[]> buffer(new char[ChunkSize]);
    int status = unzGoToFirstFile(zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char rawName[MaxEntryName + 1];
        unzGetCurrentFileInfo64(zip, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0);
        const QString name = QString::fromLatin1(rawName);
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(workDir + name);
            continue;
        }
        // Entries made on Unix carry their mode in the upper half of the external attributes.
        // A new file takes it (executable bits kept, writable by nobody else), or the root
        // folder's mode when the entry records none; the file is extracted with that mode.
        constexpr uLong MadeOnUnix = 3;
        const uint recorded = (info.version >> 8) == MadeOnUnix ? uint(info.external_fa >> 16) : 0;
        const uint newMode = (recorded & 0777) ? (recorded & 0755) : permissions;
        const QString target = workDir + name;
        if (name.contains(QLatin1Char('/')))
            QDir().mkpath(QFileInfo(target).absolutePath());
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            errorText = out.errorString();
            unzClose(zip);
            showError(translated("Cannot create file %1 (%2)").arg(name, errorText));
            return false;
        }
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            unzClose(zip);
            showError(translated("Cannot extract update file (%1)!").arg(name));
            return false;
        }
        for (;;) {
            const int n = unzReadCurrentFile(zip, buffer.get(), ChunkSize);
            if (n < 0) {
                unzCloseCurrentFile(zip);
                unzClose(zip);
                showError(translated("Cannot read file from archive!"));
                return false;
            }
            if (n == 0)
                break;
            if (out.write(buffer.get(), n) != n) {
                errorText = out.errorString();
                unzCloseCurrentFile(zip);
                unzClose(zip);
                showError(translated("Cannot create file %1 (%2)").arg(name, errorText));
                return false;
            }
        }
        // A full disk shows only when the last buffered bytes are written.
        if (!out.flush()) {
            errorText = out.errorString();
            unzCloseCurrentFile(zip);
            unzClose(zip);
            showError(translated("Cannot create file %1 (%2)").arg(name, errorText));
            return false;
        }
        if (newMode) {
            QString ignored;
            MivoPlatform::setFileMode(target, newMode, &ignored);
        }
        if (name != manifestEntry)
            fileList.append(QLatin1String(" - ") + name);
        // The checksum is known only once the whole entry has been read.
        if (unzCloseCurrentFile(zip) != UNZ_OK) {
            unzClose(zip);
            showError(translated("Cannot read file from archive!"));
            return false;
        }
    }
    unzClose(zip);
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        showError(translated("Cannot read file from archive!"));
        return false;
    }
    return true;
}

bool MivoPackageInstaller::checkEntries(void *handle, qint64 archiveSize)
{
    // Every entry is looked at before the first byte is written, so a hostile archive leaves
    // nothing behind.
    unzFile zip = static_cast<unzFile>(handle);
    struct Span
    {
        quint64 begin, end;
        QString name;
    };
    QVector<Span> spans;
    quint64 total = 0;
    const quint64 available = quint64(QStorageInfo(workDir).bytesAvailable());
    int status = unzGoToFirstFile(zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char rawName[MaxEntryName + 2];
        if (unzGetCurrentFileInfo64(zip, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0)
            != UNZ_OK)
            break;
        const QByteArray rawBytes(rawName,
                                  int(std::min<uLong>(info.size_filename, sizeof rawName)));
        QByteArray shown = rawBytes;
        for (char &c : shown)
            if (uchar(c) < 0x20 || uchar(c) == 0x7f)
                c = '?';
        const QString name = QString::fromLatin1(shown);
        const bool isDirectory = rawBytes.endsWith('/');
        QString problem = info.size_filename > MaxEntryName
            ? QStringLiteral("name longer than %1 bytes").arg(MaxEntryName)
            : entryNameProblem(rawBytes, isDirectory);
        if (problem.isEmpty() && (info.flag & 1))
            problem = QStringLiteral("encrypted entry");
        total += info.uncompressed_size;
        if (problem.isEmpty() && (total > quint64(maxExtractedSize) || total > available))
            problem = QStringLiteral("the archive holds more than fits");
        if (problem.isEmpty() && !isDirectory && info.compressed_size > 0) {
            if (unzOpenCurrentFile(zip) != UNZ_OK) {
                problem = QStringLiteral("damaged entry");
            } else {
                const quint64 begin = unzGetCurrentFileZStreamPos64(zip);
                unzCloseCurrentFile(zip);
                const quint64 end = begin + info.compressed_size;
                if (end > quint64(archiveSize) || end < begin)
                    problem = QStringLiteral("entry beyond the end of the archive");
                else
                    spans.append({begin, end, name});
            }
        }
        if (!problem.isEmpty()) {
            showError(translated("Cannot extract update file (%1)!").arg(name));
            return false;
        }
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        showError(translated("Cannot read file from archive!"));
        return false;
    }
    // Entries whose data overlap make a small archive expand without end.
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin; });
    for (int i = 1; i < spans.size(); ++i) {
        if (spans.at(i).begin < spans.at(i - 1).end) {
            showError(translated("Cannot extract update file (%1)!").arg(spans.at(i).name));
            return false;
        }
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
    QString error;

    const QString prefix
        = QStringLiteral("%1_%2_%3")
              .arg(QString::fromLatin1(descriptor.project()),
                   QString::fromLatin1(descriptor.name()), QString::fromLatin1(descriptor.type()));
    // An "add" of such a file only takes the old one away.
    const bool removes = action == QLatin1String("remove")
        || (action == QLatin1String("add") && name.startsWith(prefix));
    if (removes) {
        if (!transaction.plan(index, root, MivoInstallTransaction::Remove, relative, &error)) {
            showError(translated("Cannot remove file %1").arg(target) + QLatin1Char('\n') + error);
            return false;
        }
    } else if (action == QLatin1String("add")) {
        const QString source = workDir + relative;
        if (!transaction.plan(index, root, MivoInstallTransaction::Add, relative, &error)) {
            showError(translated("Cannot copy file %1 to %2!").arg(source, target)
                      + QLatin1Char('\n') + error);
            return false;
        }
    }
    return true;
}

bool MivoPackageInstaller::rollback(QStringList *notRestored)
{
    return transaction.rollbackPackage(index, notRestored);
}

QStringList MivoPackageInstaller::backedUpFiles() const
{
    return transaction.backedUp(index);
}

QStringList MivoPackageInstaller::createdFiles() const
{
    return transaction.created(index);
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
