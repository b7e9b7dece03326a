#include "MivoUpdaterEngine.h"

#include "MivoAnswerReader.h"
#include "MivoMessageBox.h"
#include "MivoPackageInstaller.h"
#include "MivoPackageLink.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoUpdateQuery.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QStorageInfo>
#include <QUrl>

#ifndef MIVO_UPDATE_SERVER_DEFAULT
#define MIVO_UPDATE_SERVER_DEFAULT "updates.mivonet.example"
#endif

namespace {
QString translated(const char *text, const char *comment = "nc")
{
    return QCoreApplication::translate("translation", text, comment);
}
} // namespace

MivoUpdaterEngine::MivoUpdaterEngine()
{
    const QString base = MivoPlatform::userTempLocation(&tempDirProblem);
    if (!base.isEmpty()) {
        tempDir = base + QLatin1String("/tupdates/");
        QDir().mkpath(tempDir);
    }

    const QString server = qEnvironmentVariable("MIVO_UPDATE_SERVER");
    setUpdateServer(server.isEmpty() ? QStringLiteral(MIVO_UPDATE_SERVER_DEFAULT) : server);

    connect(&webClient, &MivoHttpClient::requestFinished, this,
            &MivoUpdaterEngine::requestFinished);
    connect(&webClient, &MivoHttpClient::dataReadProgress, this,
            &MivoUpdaterEngine::dataReadProgress);
    connect(&webClient, &MivoHttpClient::responseHeaderReceived, this,
            &MivoUpdaterEngine::responseHeaderReceived);
}

MivoUpdaterEngine::~MivoUpdaterEngine()
{
    clearUpdates();
}

void MivoUpdaterEngine::clearUpdates()
{
    for (UpdateDescriptor *descriptor : std::as_const(updates))
        delete descriptor;
    updates.clear();
}

void MivoUpdaterEngine::setUpdateServer(const QString &hostAndPort)
{
    // "host", "host:port" or "[v6address]:port".
    const QUrl url(QLatin1String("tcp://") + hostAndPort);
    serverHost = url.host().isEmpty() ? hostAndPort : url.host();
    serverPort = url.port(443) > 0 ? quint16(url.port(443)) : 443;
}

void MivoUpdaterEngine::setQueryTimeouts(int connectMsecs, int writeMsecs, int readMsecs)
{
    connectTimeout = connectMsecs;
    writeTimeout = writeMsecs;
    readTimeout = readMsecs;
}

QString MivoUpdaterEngine::packageFile(int index, QString *error) const
{
    if (index < 0 || index >= updates.size())
        return QString();
    return MivoPackagePaths::localPackageFile(tempDir, updates.at(index)->link(), index, error);
}

// ---------------------------------------------------------------------------------------------
// Update query

bool MivoUpdaterEngine::checkForUpdates()
{
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype rootIndex = arguments.indexOf(QLatin1String("-root"));
    if (rootIndex < 0 || rootIndex + 1 >= arguments.size())
        return false;
    const QString root = arguments.at(rootIndex + 1);

    // A messenger that cannot be started leaves the output empty; the server then decides.
    bool started = false;
    const QByteArray output = MivoPlatform::runMerged(
        root + QLatin1Char('/') + MivoPlatform::executableName(QStringLiteral("mivo7")),
        {QStringLiteral("-updatequery")}, maxAnswerSize, &started);
    const QByteArray payload = MivoUpdateQuery::payloadFromOutput(output);

    clearUpdates();

    const QString title = translated("Check updates");
    const QString communicationError = translated(
        "An error occured while comunicating update server. Check your internet connection.");
    // Besides the limit of each wait, the whole exchange has one: a server that drips a byte now
    // and then would otherwise keep the program waiting, with no window, for ever.
    const QDeadlineTimer deadline(queryDeadline);
    const auto wait = [&deadline](int stepMsecs) {
        return int(qMin<qint64>(stepMsecs, deadline.remainingTime()));
    };
    bool connected = false;
    for (const QNetworkProxy &route : queryRoutes()) {
        serverSocket.abort();
        serverSocket.setProxy(route);
        serverSocket.connectToHost(serverHost, serverPort, QIODevice::ReadWrite);
        connected = serverSocket.waitForConnected(wait(connectTimeout));
        if (connected || deadline.hasExpired())
            break;
    }
    if (!connected) {
        MivoMessageBox::critical(
            title,
            deadline.hasExpired()
                ? communicationError
                : translated("Couldn't connect to update server. Check your internet connection."));
        return false;
    }

    serverSocket.write(payload);
    serverSocket.waitForBytesWritten(wait(writeTimeout));

    MivoAnswerReader answer(maxAnswerSize);
    while (answer.state() == MivoAnswerReader::Incomplete) {
        if (deadline.hasExpired()
            || (serverSocket.bytesAvailable() == 0
                && !serverSocket.waitForReadyRead(wait(readTimeout)))) {
            MivoMessageBox::critical(title, communicationError);
            return false;
        }
        answer.addData(serverSocket.readAll());
    }
    if (answer.state() != MivoAnswerReader::Complete) {
        MivoMessageBox::critical(title, communicationError);
        return false;
    }
    updates = answer.takeDescriptors();
    return true;
}

QList<QNetworkProxy> MivoUpdaterEngine::queryRoutes() const
{
    // The system's proxy for the update server, as the downloads use it (an HTTP proxy tunnels
    // with CONNECT to the server's port), then a direct connection for when the proxy refuses or
    // fails. The proxy is looked up here rather than left to the socket, which would skip it for
    // a server on this machine.
    QList<QNetworkProxy> routes;
    const QNetworkProxyQuery query(serverHost, serverPort, QString(),
                                   QNetworkProxyQuery::TcpSocket);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
    for (const QNetworkProxy &proxy : proxies)
        if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy
            && (proxy.capabilities() & QNetworkProxy::TunnelingCapability))
            routes.append(proxy);
    routes.append(QNetworkProxy(QNetworkProxy::NoProxy));
    return routes;
}

// ---------------------------------------------------------------------------------------------
// Package download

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

qint64 MivoUpdaterEngine::declaredSize(int index) const
{
    return declaredSizes.value(index, -1);
}

void MivoUpdaterEngine::beginDownload()
{
    phase = Sizing;
    startSizing();
}

void MivoUpdaterEngine::startSizing()
{
    // Every link is checked before the first request goes out.
    links.clear();
    for (const UpdateDescriptor *descriptor : std::as_const(updates)) {
        links.append(MivoPackageLink::parse(descriptor->link()));
        if (!links.last().isValid()) {
            phase = Idle;
            emit this->error(links.last().error);
            return;
        }
    }
    for (const MivoPackageLink &link : std::as_const(links)) {
        webClient.setHost(link.host, link.https ? MivoHttpClient::Https : MivoHttpClient::Http,
                          link.port);
        webClient.head(link.path);
    }
}

void MivoUpdaterEngine::responseHeaderReceived(const MivoHttpResponseHeader &resp)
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

void MivoUpdaterEngine::startFetching()
{
    current = 0;
    phase = Fetching;
    fetchCurrent();
}

void MivoUpdaterEngine::fetchCurrent()
{
    const UpdateDescriptor *descriptor = updates.at(current);
    emit downloadFile(QString::fromLatin1(descriptor->name()));
    lastDone = 0;
    resumes = 0;
    validator.clear();

    QString error;
    const QString target = packageFile(current, &error);
    if (target.isEmpty()) {
        failDownload(error);
        return;
    }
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

QString MivoUpdaterEngine::recordFile(int index) const
{
    const QString package = packageFile(index);
    return package.isEmpty() ? QString()
                             : QFileInfo(package).absolutePath() + QLatin1String(".validator");
}

bool MivoUpdaterEngine::canReuse(const QString &target) const
{
    // A package that an earlier run fetched completely (the run before a Retry) is used again
    // while the host still names the same version of it: same link, same ETag or date, same size.
    if (current >= announced.size() || announced.at(current).validator.isEmpty())
        return false;
    QFile record(recordFile(current));
    const QFileInfo package(target);
    if (!package.isFile() || !record.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = record.readAll().split('\n');
    const Announced &head = announced.at(current);
    return lines.size() == 3 && lines.at(0) == updates.at(current)->link()
        && lines.at(1) == head.validator && lines.at(2) == QByteArray::number(package.size())
        && (head.length < 0 || head.length == package.size());
}

void MivoUpdaterEngine::startGet(qint64 offset)
{
    // The package may not grow past the smallest of: the cap, the size the answer declares, and
    // the free space short of the margin (the bytes already in the file are on the disk).
    limit = maxPackageSize;
    limitReason = CapLimit;
    const qint64 declared = declaredSize(current);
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
    const MivoPackageLink &link = links.at(current);
    webClient.setHost(link.host, link.https ? MivoHttpClient::Https : MivoHttpClient::Http,
                      link.port);
    requestId = webClient.get(link.path, &file, options);
}

void MivoUpdaterEngine::fetchHeaderReceived(const MivoHttpResponseHeader &resp)
{
    if (getOffset > 0 && resp.statusCode() == 206
        && !resp.value("Content-Range")
                .trimmed()
                .startsWith("bytes " + QByteArray::number(getOffset) + '-')) {
        // The client's report of the aborted request is no news.
        phase = Aborted;
        webClient.abort();
        failDownload(
            translated("Cannot download %1: the host sent another part of the file than asked for")
                .arg(QString::fromLatin1(updates.at(current)->link())));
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

void MivoUpdaterEngine::dataReadProgress(qint64 done, qint64 total)
{
    Q_UNUSED(total);
    received += done - lastDone;
    lastDone = done;
    // Without a size from the servers there is no meaningful percentage.
    if (expected <= 0)
        return;
    emit downloadProgress(int(qBound<qint64>(0, received * 100 / expected, qint64(100))));
}

void MivoUpdaterEngine::requestFinished(int id, bool error)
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

void MivoUpdaterEngine::resumeCurrent()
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

QString MivoUpdaterEngine::limitMessage() const
{
    const QString link = QString::fromLatin1(updates.at(current)->link());
    switch (limitReason) {
    case DiskLimit:
        return translated("Cannot download %1: No space left on device").arg(link);
    case DeclaredLimit:
        return translated(
                   "Cannot download %1: it is larger than the %2 bytes the update server announced")
            .arg(link)
            .arg(limit);
    case CapLimit:
        break;
    }
    return translated("Cannot download %1: it is larger than %2 bytes").arg(link).arg(limit);
}

void MivoUpdaterEngine::finishCurrent()
{
    if (!file.flush()) {
        failDownload(file.errorString());
        return;
    }
    file.close();
    if (!validator.isEmpty()) {
        QFile record(recordFile(current));
        if (record.open(QIODevice::WriteOnly | QIODevice::Truncate))
            record.write(updates.at(current)->link() + '\n' + validator + '\n'
                         + QByteArray::number(file.size()));
    }
    nextPackage();
}

void MivoUpdaterEngine::nextPackage()
{
    ++current;
    if (current < updates.size()) {
        fetchCurrent();
    } else {
        phase = Idle;
        emit downloadFinished();
    }
}

void MivoUpdaterEngine::failDownload(const QString &message)
{
    discardPackages();
    emit error(message);
}

void MivoUpdaterEngine::discardPackages()
{
    // A failed or cancelled download leaves none of its packages behind, complete or not.
    file.close();
    for (int i = 0; i < updates.size(); ++i) {
        const QString package = packageFile(i);
        if (package.isEmpty())
            continue;
        QFile::remove(package);
        QFile::remove(recordFile(i));
        QDir().rmdir(QFileInfo(package).absolutePath());
    }
}

void MivoUpdaterEngine::abortDownload()
{
    phase = Aborted;
    webClient.abort();
    discardPackages();
}

// ---------------------------------------------------------------------------------------------
// Install run

void MivoUpdaterEngine::installUpdates()
{
    const int n = updates.size();
    QVector<MivoPackageInstaller *> installers;
    for (int i = 0; i < n; ++i) {
        const UpdateDescriptor &descriptor = *updates.at(i);
        installers.append(new MivoPackageInstaller(descriptor, i, tempDir));
        const QString name = QString::fromLatin1(descriptor.name());
        emit installFile(name);
        report += translated("Installing package %1:",
                             "status information about currently installed package")
                      .arg(name)
            + QLatin1Char('\n');

        QString errorText;
        QStringList fileList;
        if (!installers.last()->install(tempDir, errorText, fileList)) {
            installFailed(i, errorText, installers);
            qDeleteAll(installers);
            return;
        }
        fileList.sort(Qt::CaseSensitive);
        report += fileList.join(QLatin1Char('\n')) + QLatin1String("\n\n");
        emit installProgress(100 * (i + 1) / n);
    }
    installed = true;
    emit installFinished();
    // The new files must be on disk before the backups that could bring back the old ones go.
    MivoPlatform::flushFileSystems();
    clearTempDir();
    qDeleteAll(installers);
}

void MivoUpdaterEngine::installFailed(int failedIndex, const QString &errorText,
                                      QVector<MivoPackageInstaller *> &installers)
{
    const int n = updates.size();
    QString text = translated("Failed installing package ")
        + QString::fromLatin1(updates.at(failedIndex)->name());
    if (!errorText.isEmpty())
        text += QLatin1Char('\n') + errorText;
    MivoMessageBox::Request request;
    request.icon = MivoMessageBox::Warning;
    request.title = translated("Update");
    request.text = text;
    request.buttons = MivoMessageBox::Abort | MivoMessageBox::Retry;
    request.defaultButton = MivoMessageBox::Retry;
    const MivoMessageBox::Button answer = MivoMessageBox::show(request);

    emit installFile(
        translated("Rollback update", "restoring application to state before installing update"));
    emit installProgress(0);

    // Undo from the last package touched to the first, so that a file that several packages
    // changed ends as it was before the run.
    int step = 0;
    for (int j = failedIndex; j >= 0; --j) {
        if (!installers.at(j)->rollback(tempDir)) {
            MivoMessageBox::critical(
                translated("Update"),
                translated("An error occured while rolling back update progress. Software may not "
                           "work properly. Try reinstalling whole application"));
            QCoreApplication::quit();
        }
        emit installProgress(100 * ++step / n);
    }
    for (int j = failedIndex + 1; j < n; ++j)
        emit installProgress(100 * ++step / n);

    report = QStringLiteral("An error occured while installing updates");
    emit installFinished();
    // The run started by Retry uses the downloaded packages again while they are still current.
    clearTempDir(answer == MivoMessageBox::Retry);

    if (answer == MivoMessageBox::Retry) {
        MivoPlatform::startDetached(QCoreApplication::applicationFilePath(),
                                    QCoreApplication::arguments().mid(1));
        QCoreApplication::quit();
    }
}

void MivoUpdaterEngine::clearTempDir(bool keepPackages)
{
    if (tempDir.isEmpty())
        return;
    if (!keepPackages) {
        MivoPackageInstaller::clearDirectoryTree(tempDir);
        return;
    }
    // Everything but the download folders; the files at the top are the updater's own copy and
    // the records of the packages.
    const QFileInfoList folders
        = QDir(tempDir).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders)
        if (!folder.fileName().startsWith(QLatin1String("download-")))
            MivoPackageInstaller::clearDirectoryTree(folder.absoluteFilePath());
}
