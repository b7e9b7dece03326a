#include "MivoInstallTransaction.h"

#include "MivoPlatform.h"
#include "MivoTr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <memory>
#include <vector>

namespace {

const QLatin1String journalName("journal");
// In every run folder but the journal's: the path of the journal, which describes this run
// folder's files too.
const QLatin1String journalLinkName("journal-at");
// In every run folder: the folders the run made to hold it (a plug-in folder on a machine where
// the messenger never ran has no MivoNet either), one a line from the top down; undoing or ending
// the run takes them away again once they are empty.
const QLatin1String madeName("made");
const QByteArray journalMagic("mivo-install-journal 1");
constexpr qint64 CopyChunk = 256 * 1024;

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : path.left(slash);
}

QByteArray encoded(const QString &text)
{
    // Paths may hold blanks and line breaks; the journal keeps one record per line.
    return text.isEmpty() ? QByteArray("-") : QUrl::toPercentEncoding(text);
}

QString decoded(const QByteArray &field)
{
    return field == "-" ? QString() : QUrl::fromPercentEncoding(field);
}

// The journal of the run whose files a run folder holds, or an empty string when none exists:
// a run folder shared by two installations (the plug-in folder's) may hold the backups of a run
// whose journal lies in the other installation.
QString journalOf(const QString &runFolder)
{
    if (QFile::exists(runFolder + journalName))
        return runFolder + journalName;
    QFile link(runFolder + journalLinkName);
    if (!link.open(QIODevice::ReadOnly))
        return QString();
    const QString journal = QString::fromUtf8(link.readAll());
    return !journal.isEmpty() && QFile::exists(journal) ? journal : QString();
}

QStringList readMadeFolders(const QString &runFolder)
{
    QStringList folders;
    QFile file(runFolder + madeName);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                folders.append(decoded(line));
    return folders;
}

void removeMadeFolders(const QStringList &folders)
{
    // Bottom up; a folder that someone else filled meanwhile stays.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        QDir().rmdir(*it);
}

// Copies a file or a symbolic link; the copy gets mode and is on disk before this returns.
bool copySynced(const QString &from, const QString &to, uint mode, QString *error)
{
    MivoPlatform::removeEntry(to, error);
    const MivoPlatform::FileStatus status = MivoPlatform::fileStatus(from);
    if (status.isLink) {
        if (!QFile::link(MivoPlatform::linkTarget(from), to)) {
            *error = MivoTr::tr("cannot copy the link", "reason");
            return false;
        }
        return true;
    }
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = out.errorString();
        return false;
    }
    const std::unique_ptr<char[]> buffer(new char[CopyChunk]);
    for (;;) {
        const qint64 n = in.read(buffer.get(), CopyChunk);
        if (n == 0)
            break;
        if (n < 0 || out.write(buffer.get(), n) != n) {
            *error = n < 0 ? in.errorString() : out.errorString();
            out.remove();
            return false;
        }
    }
    if (!out.flush()) {
        *error = out.errorString();
        out.remove();
        return false;
    }
    if (!MivoPlatform::syncHandle(out.handle())) {
        *error = MivoPlatform::lastErrorText();
        out.remove();
        return false;
    }
    out.close();
    return MivoPlatform::setFileMode(to, mode ? mode : status.mode, error);
}

// Removes each folder with everything in it. Removing a file waits for the file system far
// longer than for the processor (freeing its blocks), so a few threads, each on folders of its
// own, take about half the time of one.
void removeFolders(const QStringList &folders)
{
    constexpr qsizetype Workers = 4;
    std::atomic<qsizetype> next {0};
    const auto work = [&folders, &next] {
        for (qsizetype i = next++; i < folders.size(); i = next++)
            QDir(folders.at(i)).removeRecursively();
    };
    std::vector<std::unique_ptr<QThread>> helpers;
    for (qsizetype i = 1; i < qMin(Workers, folders.size()); ++i) {
        helpers.emplace_back(QThread::create(work));
        helpers.back()->start();
    }
    work();
    for (const std::unique_ptr<QThread> &helper : helpers)
        helper->wait();
}

// Whether two paths hold the same bytes with the same mode (links: the same target).
bool sameContent(const QString &a, const QString &b)
{
    const MivoPlatform::FileStatus sa = MivoPlatform::fileStatus(a);
    const MivoPlatform::FileStatus sb = MivoPlatform::fileStatus(b);
    if (!sa.exists || !sb.exists || sa.isLink != sb.isLink || sa.isDirectory || sb.isDirectory)
        return false;
    if (sa.isLink)
        return MivoPlatform::linkTarget(a) == MivoPlatform::linkTarget(b);
    QFile fa(a), fb(b);
    if (sa.mode != sb.mode || fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly)
        || !fb.open(QIODevice::ReadOnly))
        return false;
    while (!fa.atEnd())
        if (fa.read(CopyChunk) != fb.read(CopyChunk))
            return false;
    return true;
}

// A test can make the process receive a signal right after its n-th durable step, to see that
// an interruption at that moment leaves the installation whole: MIVO_TEST_SIGNAL_AT_STEP=n:signal.
// With MIVO_TEST_SIGNAL_AT_STEP=staging:n:signal the n-th step of the staging counts instead: each
// extracted entry and each planned change, all before the plan is written.
struct StepSignal
{
    bool staging = false;
    int step = 0;
    int signalNumber = 0;
    int done = 0;
};

StepSignal &stepSignal()
{
    static StepSignal instance = [] {
        StepSignal s;
        QList<QByteArray> parts = qgetenv("MIVO_TEST_SIGNAL_AT_STEP").split(':');
        if (parts.size() == 3 && parts.at(0) == "staging") {
            s.staging = true;
            parts.removeFirst();
        }
        if (parts.size() == 2) {
            s.step = parts.at(0).toInt();
            s.signalNumber = parts.at(1).toInt();
        }
        return s;
    }();
    return instance;
}

void countStep(bool staging)
{
    StepSignal &s = stepSignal();
    if (s.step > 0 && s.staging == staging && ++s.done == s.step)
        MivoPlatform::raiseSignal(s.signalNumber);
}

} // namespace

MivoInstallTransaction::MivoInstallTransaction() = default;

MivoInstallTransaction::~MivoInstallTransaction()
{
    // A run that never got to write its plan changed nothing: its staged files go. A planned
    // run that was neither committed nor rolled back stays for recover().
    if (!planned && !finished)
        removeRunFolders();
}

QString MivoInstallTransaction::runFolderFor(const QString &root, bool besideRoot)
{
    QString base = QDir::cleanPath(root);
    return besideRoot ? parentOf(base) + QLatin1String("/.mivo-update-plugins/")
                      : base + QLatin1String("/.mivo-update/");
}

int MivoInstallTransaction::areaFor(const QString &root, bool besideRoot, QString *error)
{
    for (int i = 0; i < areas.size(); ++i)
        if (areas.at(i).root == root)
            return i;
    Area area {root, runFolderFor(root, besideRoot), {}};
    if (!journalOf(area.runFolder).isEmpty()) {
        *error = MivoTr::tr("%1 holds an unfinished update", "reason").arg(area.runFolder);
        return -1;
    }
    // Staged files of a run that ended before its plan was written; the folders it made are
    // still this run's to take away.
    area.madeFolders = readMadeFolders(area.runFolder);
    QDir(area.runFolder).removeRecursively();
    QStringList missing;
    const QString runFolder = area.runFolder.chopped(1);
    for (QString folder = parentOf(runFolder);
         !folder.isEmpty() && !MivoPlatform::fileStatus(folder).exists; folder = parentOf(folder))
        missing.prepend(folder);
    // The list lives in the run folder, so it is written once that folder exists; an
    // interruption in between can leave an empty folder, nothing more.
    for (const QString &folder : std::as_const(missing) + QStringList {runFolder}) {
        if (!MivoPlatform::makeFolder(folder, error)) {
            *error = QStringLiteral("%1: %2").arg(folder, *error);
            removeMadeFolders(area.madeFolders);
            return -1;
        }
        if (folder == runFolder)
            break;
        area.madeFolders.append(folder);
    }
    if (!area.madeFolders.isEmpty()) {
        QFile list(area.runFolder + madeName);
        QByteArray text;
        for (const QString &folder : std::as_const(area.madeFolders))
            text += encoded(folder) + '\n';
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || list.write(text) != text.size() || !list.flush()
            || !MivoPlatform::syncHandle(list.handle())) {
            *error = QStringLiteral("%1: %2").arg(list.fileName(), list.errorString());
            list.close();
            QDir(area.runFolder).removeRecursively();
            removeMadeFolders(area.madeFolders);
            return -1;
        }
    }
    for (const char *sub : {"b", "s"})
        QDir().mkpath(area.runFolder + QLatin1String(sub));
    areas.append(area);
    return areas.size() - 1;
}

QString MivoInstallTransaction::stagingFolder(const QString &root, bool besideRoot, int package)
{
    errorText.clear();
    const int area = areaFor(root, besideRoot, &errorText);
    if (area < 0)
        return QString();
    const QString folder = areas.at(area).runFolder + QStringLiteral("p%1/").arg(package + 1);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

QString MivoInstallTransaction::target(const Step &step) const
{
    // An empty relative path names the root itself, which the run makes where it is missing.
    if (step.relative.isEmpty())
        return areas.at(step.area).root;
    return areas.at(step.area).root + QLatin1Char('/') + step.relative;
}

// Backups and staged files by step number, a thousand to a folder: no folder grows so large
// that looking a name up in it costs more than in a small one.
constexpr int NamesPerFolder = 1000;

QString MivoInstallTransaction::backupName(int index) const
{
    return areas.at(steps.at(index).area).runFolder
        + QStringLiteral("b/%1/%2").arg(index / NamesPerFolder).arg(index);
}

QString MivoInstallTransaction::stagedName(int index) const
{
    return areas.at(steps.at(index).area).runFolder
        + QStringLiteral("s/%1/%2").arg(index / NamesPerFolder).arg(index);
}

int MivoInstallTransaction::folderId(const QString &folder)
{
    // Two names reach one directory entry when their folders are one folder (a link to a folder,
    // "lib64 -> lib"); the folder's device and inode tell. Hard links are separate entries and
    // each is backed up and restored by itself.
    const auto cached = folderIds.constFind(folder);
    if (cached != folderIds.constEnd())
        return *cached;
    const MivoPlatform::FileStatus status = MivoPlatform::fileStatus(folder + QLatin1String("/."));
    QString identity;
    if (status.exists)
        identity = QStringLiteral("%1:%2").arg(status.device).arg(status.inode);
    else if (folder.isEmpty())
        identity = QStringLiteral("?");
    else // a folder the run makes: known by its place below one that exists
        identity = QString::number(folderId(parentOf(folder))) + QLatin1Char('/')
            + folder.mid(parentOf(folder).size() + 1);
    const int id = int(folderIdentities.size());
    const int known = folderIdentities.value(identity, id);
    if (known == id)
        folderIdentities.insert(identity, id);
    folderIds.insert(folder, known);
    return known;
}

int MivoInstallTransaction::ownerOf(quint64 key, QStringView name) const
{
    for (auto it = owners.constFind(key); it != owners.constEnd() && it.key() == key; ++it) {
        const QString &relative = steps.at(*it).relative;
        if (QStringView(relative).mid(relative.lastIndexOf(QLatin1Char('/')) + 1) == name)
            return *it;
    }
    return -1;
}

bool MivoInstallTransaction::plan(int package, const QString &root, Action action,
                                  const QString &relative)
{
    errorText.clear();
    QString *error = &errorText;
    int area = -1;
    for (int i = 0; i < areas.size(); ++i)
        if (areas.at(i).root == root)
            area = i;
    if (area < 0 || planned) {
        *error = MivoTr::tr("no staging folder", "reason");
        return false;
    }
    if (package != stagingPackage) {
        stagedOfSource.clear();
        stagingPackage = package;
    }
    const QString source
        = areas.at(area).runFolder + QStringLiteral("p%1/").arg(package + 1) + relative;
    const QString path = root + QLatin1Char('/') + relative;
    const MivoPlatform::FileStatus status = MivoPlatform::fileStatus(path);
    if (action == Add && status.isDirectory) {
        *error = MivoTr::tr("%1 is a folder", "reason").arg(path);
        return false;
    }
    if (action == Add && !stagedOfSource.contains(relative)) {
        const MivoPlatform::FileStatus extracted = MivoPlatform::fileStatus(source);
        if (!extracted.exists || extracted.isDirectory || extracted.isLink) {
            *error = MivoTr::tr("the package holds no file %1", "reason").arg(relative);
            return false;
        }
    }
    const QString folder = parentOf(path);
    const QStringView name = QStringView(path).mid(folder.size() + 1);
    // The folder's number in the high half, the name's hash in the low half: qHash gives 64 bits,
    // which would cover the folder's number and make one name in two folders one target.
    const quint64 key = (quint64(uint(folderId(folder))) << 32) | quint32(qHash(name));
    const int known = ownerOf(key, name);
    const bool owner = known < 0;
    if (action == Remove && owner && !status.exists)
        return true; // nothing there and nothing to undo

    if (action == Add) {
        // Folders that do not exist yet are made by steps of their own, top down, so that the
        // undo takes them away again.
        // The root itself is one of them where it does not exist yet (the plug-in folder).
        QStringList missing;
        for (QString folder = parentOf(relative);; folder = parentOf(folder)) {
            const QString full = folder.isEmpty() ? root : root + QLatin1Char('/') + folder;
            if (plannedFolders.contains(full) || MivoPlatform::fileStatus(full).exists)
                break;
            missing.prepend(folder);
            if (folder.isEmpty())
                break;
        }
        for (const QString &folder : std::as_const(missing)) {
            Step make;
            make.kind = Step::MakeFolder;
            make.package = package;
            make.area = area;
            make.relative = folder;
            make.owner = true;
            plannedFolders.insert(folder.isEmpty() ? root : root + QLatin1Char('/') + folder);
            steps.append(make);
        }
    }

    Step step;
    step.kind = action == Add ? Step::Add : Step::Remove;
    step.package = package;
    step.area = area;
    step.relative = relative;
    step.owner = owner;
    step.existed = owner && status.exists;
    const int index = steps.size();
    steps.append(step);
    const uint oldMode = !owner ? steps.at(known).oldMode
        : status.exists         ? MivoPlatform::fileMode(path)
                                : 0u;
    steps.last().oldMode = oldMode;
    if (owner)
        owners.insert(key, index);
    if (action == Remove) {
        noteStagingStep();
        return true;
    }

    // A replaced file keeps its own mode; the staged file has its final mode before it is
    // synced and put in place.
    const QString staged = stagedName(index);
    if (index % NamesPerFolder == 0 || !madeFolders.contains(parentOf(staged))) {
        QDir().mkpath(parentOf(staged));
        madeFolders.insert(parentOf(staged));
    }
    const auto taken = stagedOfSource.constFind(relative);
    if (taken == stagedOfSource.constEnd()) {
        // A step that fails here stays planned: undoing it changes nothing.
        if (MivoPlatform::renameEntry(source, staged, error) != MivoPlatform::RenameResult::Renamed)
            return false;
        stagedOfSource.insert(steps.last().relative, index);
        if (oldMode && !MivoPlatform::setFileMode(staged, oldMode, error))
            return false;
    } else if (!copySynced(stagedName(*taken), staged, oldMode, error)) {
        // One extracted file named by two targets: each target gets its own copy.
        return false;
    }
    noteStagingStep();
    return true;
}

bool MivoInstallTransaction::plannedFile(const QString &root, const QString &relative,
                                         QString *staged) const
{
    for (qsizetype i = steps.size() - 1; i >= 0; --i) {
        const Step &step = steps.at(i);
        if (step.kind == Step::MakeFolder || step.relative != relative
            || areas.at(step.area).root != root)
            continue;
        *staged = step.kind == Step::Add ? stagedName(int(i)) : QString();
        return true;
    }
    return false;
}

bool MivoInstallTransaction::appendRecord(const QByteArray &record)
{
    QFile journal(journalPath);
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Append)
        || journal.write(record) != record.size() || !journal.flush()) {
        errorText = QStringLiteral("%1: %2").arg(journalPath, journal.errorString());
        return false;
    }
    if (!MivoPlatform::syncHandle(journal.handle())) {
        errorText = QStringLiteral("%1: %2").arg(journalPath, MivoPlatform::lastErrorText());
        return false;
    }
    return true;
}

bool MivoInstallTransaction::writePlan()
{
    errorText.clear();
    QString *error = &errorText;
    planned = true;
    if (areas.isEmpty())
        return true;
    for (const Area &area : std::as_const(areas))
        for (int i = 0; i <= steps.size() / NamesPerFolder; ++i)
            QDir().mkpath(area.runFolder + QStringLiteral("b/%1").arg(i));
    journalPath = areas.first().runFolder + journalName;
    for (int i = 1; i < areas.size(); ++i) {
        QFile link(areas.at(i).runFolder + journalLinkName);
        if (!link.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || link.write(journalPath.toUtf8()) != journalPath.toUtf8().size() || !link.flush()) {
            *error = QStringLiteral("%1: %2").arg(link.fileName(), link.errorString());
            journalPath.clear();
            planned = false;
            return false;
        }
    }
    // Every staged file and its mode, and the links to the journal, are on disk before the plan
    // that uses them.
    for (const Area &area : std::as_const(areas))
        MivoPlatform::syncFileSystem(area.runFolder);

    QFile journal(journalPath);
    bool written = journal.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    // Written in pieces: the plan of a large run never sits in memory whole.
    QByteArray text = journalMagic + '\n';
    for (int i = 0; i < areas.size(); ++i)
        text += "area " + QByteArray::number(i) + ' ' + encoded(areas.at(i).root) + ' '
            + encoded(areas.at(i).runFolder) + '\n';
    static const char *const kinds[] = {"folder", "add", "remove"};
    constexpr qsizetype JournalPiece = 64 * 1024;
    for (int i = 0; written && i <= steps.size(); ++i) {
        if (i < steps.size()) {
            const Step &s = steps.at(i);
            text += "step " + QByteArray::number(i) + ' ' + QByteArray::number(s.package) + ' '
                + kinds[s.kind] + ' ' + QByteArray::number(s.area) + ' ' + encoded(s.relative) + ' '
                + (s.existed ? '1' : '0') + ' ' + (s.owner ? '1' : '0') + '\n';
        } else {
            text += "planned\n";
        }
        if (text.size() >= JournalPiece || i == steps.size()) {
            written = journal.write(text) == text.size();
            text.clear();
        }
    }
    if (!written || !journal.flush() || !MivoPlatform::syncHandle(journal.handle())) {
        *error = QStringLiteral("%1: %2").arg(journalPath, journal.errorString());
        journal.remove();
        planned = false;
        return false;
    }
    journal.close();
    MivoPlatform::syncPath(areas.first().runFolder);
    noteStep();
    return true;
}

void MivoInstallTransaction::noteStep()
{
    countStep(false);
}

void MivoInstallTransaction::noteStagingStep()
{
    countStep(true);
}

bool MivoInstallTransaction::placeStaged(int index, QString *error)
{
    const QString staged = stagedName(index);
    const QString path = target(steps.at(index));
    const MivoPlatform::RenameResult result = MivoPlatform::renameEntry(staged, path, error);
    if (result == MivoPlatform::RenameResult::Renamed)
        return true;
    if (result == MivoPlatform::RenameResult::Failed)
        return false;
    // The target lies on another file system than its run folder: a synced copy beside the
    // target, renamed over it. The journal names the copy in case the run is cut off here.
    const QString beside = parentOf(path) + QStringLiteral("/.mivo-%1").arg(index);
    if (!appendRecord("place " + QByteArray::number(index) + ' ' + encoded(beside) + '\n')
        || !copySynced(staged, beside, MivoPlatform::fileMode(staged), error))
        return false;
    if (MivoPlatform::renameEntry(beside, path, error) != MivoPlatform::RenameResult::Renamed) {
        QString ignored;
        MivoPlatform::removeEntry(beside, &ignored);
        return false;
    }
    QString ignored;
    MivoPlatform::removeEntry(staged, &ignored);
    return true;
}

bool MivoInstallTransaction::runStep(int index, QString *error)
{
    const Step &step = steps.at(index);
    const QString path = target(step);
    if (step.kind == Step::MakeFolder) {
        if (!MivoPlatform::makeFolder(path, error))
            return false;
        noteStep();
        return true;
    }
    if (step.owner && step.existed) {
        const QString backup = backupName(index);
        const MivoPlatform::RenameResult moved = MivoPlatform::renameEntry(path, backup, error);
        if (moved == MivoPlatform::RenameResult::Failed)
            return false;
        if (moved == MivoPlatform::RenameResult::CrossDevice) {
            const QString part = backup + QLatin1String(".part");
            if (!appendRecord("copy " + QByteArray::number(index) + '\n')
                || !copySynced(path, part, 0, error)
                || MivoPlatform::renameEntry(part, backup, error)
                    != MivoPlatform::RenameResult::Renamed)
                return false;
            MivoPlatform::syncPath(parentOf(backup));
            if (step.kind == Step::Remove && !MivoPlatform::removeEntry(path, error))
                return false;
        }
        noteStep();
    } else if (step.kind == Step::Remove) {
        if (!MivoPlatform::removeEntry(path, error))
            return false;
        noteStep();
    }
    if (step.kind == Step::Add) {
        if (!placeStaged(index, error))
            return false;
        noteStep();
    }
    return true;
}

bool MivoInstallTransaction::apply()
{
    errorText.clear();
    for (int i = 0; i < steps.size(); ++i) {
        if (!runStep(i, &errorText)) {
            failedStepPackage = steps.at(i).package;
            failedStepTarget = target(steps.at(i));
            return false;
        }
        if (const int signalNumber = MivoPlatform::pendingInterrupt()) {
            stopSignal = signalNumber;
            failedStepPackage = steps.at(i).package;
            return false;
        }
    }
    return true;
}

bool MivoInstallTransaction::commit()
{
    if (areas.isEmpty()) {
        finished = true;
        return true;
    }
    errorText.clear();
    // The new files are on disk before the record that lets the backups go.
    for (const Area &area : std::as_const(areas))
        MivoPlatform::syncFileSystem(area.root);
    if (!appendRecord("committed\n"))
        return false;
    noteStep();
    finished = true;
    removeRunFolders();
    return true;
}

bool MivoInstallTransaction::undoStep(int index, QString *error)
{
    const Step &step = steps.at(index);
    const QString path = target(step);
    QString ignored;
    if (step.kind == Step::MakeFolder) {
        // Whatever the run put inside has gone by now; a folder someone else filled stays.
        if (MivoPlatform::fileStatus(path).isDirectory)
            QDir().rmdir(path);
        return true;
    }
    if (step.kind == Step::Add)
        MivoPlatform::removeEntry(parentOf(path) + QStringLiteral("/.mivo-%1").arg(index),
                                  &ignored);
    if (!step.existed) {
        const MivoPlatform::FileStatus status = MivoPlatform::fileStatus(path);
        if (status.exists && !status.isDirectory && !moveAside(index, path))
            return MivoPlatform::removeEntry(path, error);
        return true;
    }
    const QString backup = backupName(index);
    if (!MivoPlatform::fileStatus(backup).exists)
        return true; // never moved away, or already back
    moveAside(index, path);
    QDir().mkpath(parentOf(path));
    const MivoPlatform::RenameResult result = MivoPlatform::renameEntry(backup, path, error);
    if (result == MivoPlatform::RenameResult::Renamed)
        return true;
    if (result == MivoPlatform::RenameResult::Failed)
        return false;
    // The backup is a copy on another file system. A target that was never replaced (its
    // placement failed) is still the old file.
    if (sameContent(backup, path)) {
        MivoPlatform::removeEntry(backup, &ignored);
        return true;
    }
    const QString beside = parentOf(path) + QStringLiteral("/.mivo-%1").arg(index);
    if (!copySynced(backup, beside, 0, error)) {
        // On a nearly full disk the new file has to make room for the old one; the backup
        // stays until the old file is back.
        MivoPlatform::removeEntry(beside, &ignored);
        const MivoPlatform::FileStatus current = MivoPlatform::fileStatus(path);
        if (!current.exists || current.isDirectory || !MivoPlatform::removeEntry(path, error)
            || !copySynced(backup, beside, 0, error))
            return false;
    }
    if (MivoPlatform::renameEntry(beside, path, error) != MivoPlatform::RenameResult::Renamed)
        return false;
    MivoPlatform::removeEntry(backup, &ignored);
    return true;
}

bool MivoInstallTransaction::moveAside(int index, const QString &path)
{
    // Freeing a file's blocks takes the file system far longer than a rename (milliseconds a file
    // where blocks are discarded), and a backup renamed over the run's file would free them one
    // file at a time. Moved back to its staged name instead, the file goes with the run folders,
    // which are removed folder by folder side by side; undoing then costs what installing did.
    const MivoPlatform::FileStatus status = MivoPlatform::fileStatus(path);
    if (!status.exists || status.isDirectory)
        return false;
    QString ignored;
    const QString staged = stagedName(index);
    MivoPlatform::RenameResult moved = MivoPlatform::renameEntry(path, staged, &ignored);
    if (moved == MivoPlatform::RenameResult::Failed && !QFileInfo::exists(parentOf(staged))) {
        QDir().mkpath(parentOf(staged));
        moved = MivoPlatform::renameEntry(path, staged, &ignored);
    }
    return moved == MivoPlatform::RenameResult::Renamed;
}

bool MivoInstallTransaction::rollbackPackage(int package, QStringList *notRestored)
{
    if (!planned)
        return true; // nothing outside the run folders has changed
    bool ok = true;
    for (int i = steps.size() - 1; i >= 0; --i) {
        const Step &step = steps.at(i);
        if (step.package != package || !step.owner)
            continue;
        QString error;
        if (!undoStep(i, &error)) {
            ok = false;
            notRestored->append(QStringLiteral("%1 (%2)").arg(target(step), error));
        }
        constexpr int ProgressEvery = 64;
        if (undoProgress && ++undone % ProgressEvery == 0)
            undoProgress(qMin(undone, undoTotal - 1), undoTotal);
    }
    return ok;
}

void MivoInstallTransaction::finishRollback()
{
    finished = true;
    if (!journalPath.isEmpty()) {
        for (const Area &area : std::as_const(areas))
            MivoPlatform::syncFileSystem(area.root);
        appendRecord("rolled-back\n");
    }
    removeRunFolders();
}

void MivoInstallTransaction::removeRunFolders()
{
    // The journal goes last, so that an interrupted clean-up is finished by the next start.
    constexpr QDir::Filters everything
        = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (int i = areas.size() - 1; i >= 0; --i) {
        const QString folder = areas.at(i).runFolder;
        // The backups and staged files lie a thousand to a folder: those folders go side by side.
        QStringList inner, outer;
        for (const QString &entry : QDir(folder).entryList(everything)) {
            if (entry == journalName || entry == madeName)
                continue;
            const QString path = folder + entry;
            if (!MivoPlatform::fileStatus(path).isDirectory) {
                QFile::remove(path);
                continue;
            }
            for (const QString &sub :
                 QDir(path).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
                inner.append(path + QLatin1Char('/') + sub);
            outer.append(path);
        }
        removeFolders(inner);
        removeFolders(outer);
        noteStep();
    }
    if (!journalPath.isEmpty()) {
        QFile::remove(journalPath);
        journalPath.clear();
    }
    for (int i = areas.size() - 1; i >= 0; --i) {
        QFile::remove(areas.at(i).runFolder + madeName);
        QDir().rmdir(areas.at(i).runFolder);
        removeMadeFolders(areas.at(i).madeFolders);
        MivoPlatform::syncPath(areas.at(i).root);
    }
    if (!areas.isEmpty())
        noteStep();
}

QStringList MivoInstallTransaction::backedUp(int package) const
{
    QStringList list;
    for (const Step &step : steps)
        if (step.package == package && step.existed)
            list.append(step.relative);
    return list;
}

QStringList MivoInstallTransaction::created(int package) const
{
    QStringList list;
    for (const Step &step : steps)
        if (step.package == package && step.kind == Step::Add && step.owner && !step.existed)
            list.append(step.relative);
    return list;
}

bool MivoInstallTransaction::recover(const QStringList &runFolders, QStringList *notRestored,
                                     const Progress &progress)
{
    bool restored = false;
    QSet<QString> seen;
    for (const QString &runFolder : runFolders) {
        // A run folder may hold the files of a run whose journal lies elsewhere (in another
        // installation); that run is finished as a whole.
        const QString journal = journalOf(runFolder);
        if (journal.isEmpty() || seen.contains(journal))
            continue;
        seen.insert(journal);
        QFile file(journal);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        MivoInstallTransaction run;
        run.journalPath = journal;
        bool done = false;
        int packages = 0;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> f = line.split(' ');
            if (f.at(0) == "area" && f.size() == 4) {
                const QString runFolder = decoded(f.at(3));
                run.areas.append({decoded(f.at(2)), runFolder, readMadeFolders(runFolder)});
            } else if (f.at(0) == "step" && f.size() == 8) {
                Step step;
                step.package = f.at(2).toInt();
                step.kind = f.at(3) == "folder" ? Step::MakeFolder
                    : f.at(3) == "add"          ? Step::Add
                                                : Step::Remove;
                step.area = f.at(4).toInt();
                step.relative = decoded(f.at(5));
                step.existed = f.at(6) == "1";
                step.owner = f.at(7) == "1";
                if (step.area < 0 || step.area >= run.areas.size())
                    continue;
                packages = qMax(packages, step.package + 1);
                run.steps.append(step);
            } else if (f.at(0) == "planned") {
                run.planned = true;
            } else if (f.at(0) == "committed" || f.at(0) == "rolled-back") {
                done = true;
            }
        }
        if (run.planned && !done) {
            // One more than the steps to undo: the run folders' removal is the last one.
            run.undoTotal = 1;
            for (const Step &step : std::as_const(run.steps))
                run.undoTotal += step.owner;
            run.undoProgress = progress;
            if (progress)
                progress(0, run.undoTotal);
            QStringList failed;
            for (int p = packages - 1; p >= 0; --p)
                run.rollbackPackage(p, &failed);
            restored = true;
            if (failed.isEmpty())
                run.finishRollback();
            if (progress)
                progress(run.undoTotal, run.undoTotal);
            if (!failed.isEmpty()) {
                // The backups stay, and with them the chance of the next start to restore.
                *notRestored += failed;
                run.finished = true;
                run.journalPath.clear();
                run.areas.clear();
            }
        } else {
            run.finished = true;
            run.removeRunFolders();
        }
    }
    // A run folder without a journal only ever holds staged files.
    for (const QString &runFolder : runFolders)
        if (journalOf(runFolder).isEmpty()) {
            const QStringList made = readMadeFolders(runFolder);
            QDir(runFolder).removeRecursively();
            removeMadeFolders(made);
        }
    return restored;
}
