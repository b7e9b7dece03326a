#include "MivoPackageDownload.h"

#include "MivoPackagePaths.h"
#include "MivoTr.h"
#include "MivoUpdateVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>

namespace {

// Attempts to go on with a broken transfer before its error is reported.
constexpr int MaxResumes = 3;
// Free space left alone on the temporary folder's file system: 64 MiB, or 1 % of a smaller one.
constexpr qint64 FreeSpaceMargin = 64 * 1024 * 1024;

// What identifies one version of a package for "If-Range": its ETag, or else its date. A weak
// ETag ("W/...") may not be used for ranges.
QByteArray validatorOf(const MivoHttpResponseHeader &header)
{
    const QByteArray etag = header.value("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return header.value("Last-Modified").trimmed();
}
} // namespace

MivoPackageDownload::MivoPackageDownload(QObject *parent)
    : QObject(parent)
    , webClient(this)
{
    connect(&webClient, &MivoHttpClient::requestFinished, this,
            &MivoPackageDownload::requestFinished);
    connect(&webClient, &MivoHttpClient::dataReadProgress, this,
            &MivoPackageDownload::dataReadProgress);
    connect(&webClient, &MivoHttpClient::responseHeaderReceived, this,
            &MivoPackageDownload::responseHeaderReceived);
}

void MivoPackageDownload::start(const QVector<MivoUpdate> &list)
{
    packages = list;
    received = 0;
    expected = 0;
    announced.clear();
    phase = Sizing;
    startSizing();
}

void MivoPackageDownload::startSizing()
{
    // Every link is checked before the first request goes out.
    for (const MivoUpdate &package : std::as_const(packages)) {
        if (!package.link.isValid()) {
            phase = Idle;
            emit this->error(package.link.error);
            return;
        }
    }
    for (const MivoUpdate &package : std::as_const(packages)) {
        const MivoPackageLink &link = package.link;
        webClient.setHost(link.host, link.https ? MivoHttpClient::Https : MivoHttpClient::Http,
                          link.port);
        webClient.head(link.path);
    }
}

void MivoPackageDownload::responseHeaderReceived(const MivoHttpResponseHeader &resp)
{
    if (phase == Fetching) {
        fetchHeaderReceived(resp);
        return;
    }
    if (phase != Sizing)
        return;
    expected += qMax<qint64>(0, resp.contentLength());
    // The answers come in the order of the requests, one for each package.
    announced.append({resp.contentLength(), validatorOf(resp)});
    if (!webClient.hasPendingRequests())
        startFetching();
}

void MivoPackageDownload::startFetching()
{
    current = 0;
    phase = Fetching;
    fetchCurrent();
}

void MivoPackageDownload::fetchCurrent()
{
    const MivoUpdate &package = packages.at(current);
    emit downloadFile(QString::fromLatin1(package.descriptor.name()));
    lastDone = 0;
    resumes = 0;
    validator.clear();

    const QString target = package.packageFile;
    if (target.isEmpty()) {
        failDownload(package.packageError);
        return;
    }
    noteFetched(target);
    if (canReuse(target)) {
        const qint64 size = QFileInfo(target).size();
        received += size;
        if (expected > 0)
            emit downloadProgress(int(qBound<qint64>(0, received * 100 / expected, qint64(100))));
        nextPackage();
        return;
    }
    QFile::remove(recordFile(current));
    QDir().mkpath(QFileInfo(target).absolutePath());
    file.setFileName(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failDownload(file.errorString());
        return;
    }
    startGet(0);
}

void MivoPackageDownload::noteFetched(const QString &target)
{
    // Written before the package, so that the start after a killed run finds what to remove.
    QFile list(MivoPackagePaths::fetchedList(MivoPackagePaths::tempDirOf(target)));
    if (list.open(QIODevice::WriteOnly | QIODevice::Append)) {
        list.write(QUrl::toPercentEncoding(target) + '\n');
        list.flush();
    }
}

QString MivoPackageDownload::recordFile(int index) const
{
    const QString target = packages.at(index).packageFile;
    return target.isEmpty() ? QString() : MivoPackagePaths::recordFile(target);
}

bool MivoPackageDownload::canReuse(const QString &target) const
{
    // A package that an earlier run fetched completely (the run before a Retry) is used again
    // when it has the digest the answer declares, or else while the host still names the same
    // version of it: same link, same ETag or date, same size.
    const QFileInfo package(target);
    const UpdateDescriptor &wanted = packages.at(current).descriptor;
    if (!wanted.sha256().isEmpty()) {
        const qint64 declaredSize = wanted.expectedSize();
        QByteArray digest;
        qint64 size = 0;
        QString error;
        return package.isFile()
            && MivoUpdateVerifier::fileDigest(target, declaredSize, &digest, &size, &error)
            && digest == QByteArray::fromHex(wanted.sha256())
            && (declaredSize < 0 || size == declaredSize);
    }
    if (current >= announced.size() || announced.at(current).validator.isEmpty())
        return false;
    QFile record(recordFile(current));
    if (!package.isFile() || !record.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = record.readAll().split('\n');
    const Announced &head = announced.at(current);
    return lines.size() == 3 && lines.at(0) == packages.at(current).descriptor.link()
        && lines.at(1) == head.validator && lines.at(2) == QByteArray::number(package.size())
        && (head.length < 0 || head.length == package.size());
}

void MivoPackageDownload::startGet(qint64 offset)
{
    // The package may not grow past the smallest of: the cap, the size the answer declares, and
    // the free space short of the margin (the bytes already in the file are on the disk).
    limit = maxPackageSize;
    limitReason = CapLimit;
    const qint64 declared = packages.at(current).descriptor.expectedSize();
    if (declared >= 0 && declared < limit) {
        limit = declared;
        limitReason = DeclaredLimit;
    }
    const QStorageInfo storage(QFileInfo(file.fileName()).absolutePath());
    if (storage.isValid() && storage.bytesAvailable() >= 0) {
        const qint64 margin = qMin(FreeSpaceMargin, storage.bytesTotal() / 100);
        const qint64 room = offset + qMax<qint64>(0, storage.bytesAvailable() - margin);
        if (room < limit) {
            limit = room;
            limitReason = DiskLimit;
        }
    }
    MivoHttpClient::GetOptions options;
    options.maxBytes = qMax<qint64>(0, limit - offset);
    options.offset = offset;
    options.validator = validator;
    getOffset = offset;
    lastDone = 0;
    const MivoPackageLink &link = packages.at(current).link;
    webClient.setHost(link.host, link.https ? MivoHttpClient::Https : MivoHttpClient::Http,
                      link.port);
    requestId = webClient.get(link.path, &file, options);
}

void MivoPackageDownload::fetchHeaderReceived(const MivoHttpResponseHeader &resp)
{
    if (getOffset > 0 && resp.statusCode() == 206
        && !resp.value("Content-Range")
                .trimmed()
                .startsWith("bytes " + QByteArray::number(getOffset) + '-')) {
        // The client's report of the aborted request is no news.
        phase = Aborted;
        webClient.abort();
        failDownload(
            MivoTr::tr("Cannot download %1: the host sent another part of the file than asked for",
                       "nc")
                .arg(QString::fromLatin1(packages.at(current).descriptor.link())));
        return;
    }
    if (getOffset > 0 && resp.statusCode() != 206) {
        // The host sends the whole package (it has changed, or it ignores ranges): start over.
        received -= getOffset;
        getOffset = 0;
        file.resize(0);
        file.seek(0);
        validator.clear();
    }
    if (validator.isEmpty())
        validator = validatorOf(resp);
}

void MivoPackageDownload::dataReadProgress(qint64 done, qint64 total)
{
    Q_UNUSED(total);
    received += done - lastDone;
    lastDone = done;
    // Without a size from the servers there is no meaningful percentage.
    if (expected <= 0)
        return;
    emit downloadProgress(int(qBound<qint64>(0, received * 100 / expected, qint64(100))));
}

void MivoPackageDownload::requestFinished(int id, bool error)
{
    if (error) {
        // Only a download in progress can fail; nothing is running once it has ended.
        if (phase == Fetching && id == requestId && webClient.error() == MivoHttpClient::Interrupted
            && resumes < MaxResumes)
            resumeCurrent();
        else if (phase == Fetching && webClient.error() == MivoHttpClient::TooLarge)
            failDownload(limitMessage());
        else if (phase == Sizing || phase == Fetching)
            failDownload(webClient.errorString());
        else
            discardPackages();
        return;
    }
    if (phase == Fetching && id == requestId)
        finishCurrent();
}

void MivoPackageDownload::resumeCurrent()
{
    ++resumes;
    if (!file.flush()) {
        failDownload(file.errorString());
        return;
    }
    qint64 offset = file.size();
    if (validator.isEmpty() && offset > 0) {
        // Without a validator a range could splice two versions of the package: start over.
        received -= offset;
        offset = 0;
        file.resize(0);
        file.seek(0);
    }
    startGet(offset);
}

QString MivoPackageDownload::limitMessage() const
{
    const QString link = QString::fromLatin1(packages.at(current).descriptor.link());
    switch (limitReason) {
    case DiskLimit:
        return MivoTr::tr("Cannot download %1: No space left on device", "nc").arg(link);
    case DeclaredLimit:
        return MivoTr::tr(
                   "Cannot download %1: it is larger than the %2 bytes the update server announced",
                   "nc")
            .arg(link)
            .arg(limit);
    case CapLimit:
        break;
    }
    return MivoTr::tr("Cannot download %1: it is larger than %2 bytes", "nc").arg(link).arg(limit);
}

void MivoPackageDownload::finishCurrent()
{
    if (!file.flush()) {
        failDownload(file.errorString());
        return;
    }
    file.close();
    if (!validator.isEmpty()) {
        QFile record(recordFile(current));
        if (record.open(QIODevice::WriteOnly | QIODevice::Truncate))
            record.write(packages.at(current).descriptor.link() + '\n' + validator + '\n'
                         + QByteArray::number(file.size()));
    }
    nextPackage();
}

void MivoPackageDownload::nextPackage()
{
    ++current;
    if (current < packages.size()) {
        fetchCurrent();
    } else {
        phase = Idle;
        emit downloadFinished();
    }
}

void MivoPackageDownload::failDownload(const QString &message)
{
    discardPackages();
    emit error(message);
}

void MivoPackageDownload::discardPackages()
{
    // A failed or cancelled download leaves none of its packages behind, complete or not.
    file.close();
    for (int i = 0; i < packages.size(); ++i) {
        const QString target = packages.at(i).packageFile;
        if (target.isEmpty())
            continue;
        QFile::remove(target);
        QFile::remove(recordFile(i));
        QDir().rmdir(QFileInfo(target).absolutePath());
        QFile::remove(MivoPackagePaths::fetchedList(MivoPackagePaths::tempDirOf(target)));
    }
}

void MivoPackageDownload::abort()
{
    phase = Aborted;
    webClient.abort();
    discardPackages();
}
