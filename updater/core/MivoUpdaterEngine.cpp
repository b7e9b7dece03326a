#include "MivoUpdaterEngine.h"

#include "MivoAnswerReader.h"
#include "MivoInstallRun.h"
#include "MivoMessageBox.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoUpdateQuery.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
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

MivoUpdaterEngine::MivoUpdaterEngine(const QString &installationRoot)
    : root(installationRoot)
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

QString MivoUpdaterEngine::rootArgument()
{
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype rootIndex = arguments.indexOf(QLatin1String("-root"));
    if (rootIndex < 0 || rootIndex + 1 >= arguments.size())
        return QString();
    return arguments.at(rootIndex + 1);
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
    if (root.isEmpty())
        return false;

    // A messenger that cannot be started leaves the output empty; the server then decides.
    bool started = false;
    const QByteArray output = MivoPlatform::runMerged(
        root + QLatin1Char('/') + MivoPlatform::executableName(QStringLiteral("mivo7")),
        {QStringLiteral("-updatequery")}, maxAnswerSize, &started);
    const QByteArray payload = MivoUpdateQuery::payloadFromOutput(output);

    clearUpdates();
    installedComponents = MivoUpdateQuery::installedComponents(payload);

    const QString title = translated("Check updates");
    serverSocket.abort();
    serverSocket.connectToHost(serverHost, serverPort, QIODevice::ReadWrite);
    if (!serverSocket.waitForConnected(connectTimeout)) {
        MivoMessageBox::critical(
            title,
            translated("Couldn't connect to update server. Check your internet connection."));
        return false;
    }

    serverSocket.write(payload);
    serverSocket.waitForBytesWritten(writeTimeout);

    const QString communicationError = translated(
        "An error occured while comunicating update server. Check your internet connection.");
    MivoAnswerReader answer(maxAnswerSize);
    while (answer.state() == MivoAnswerReader::Incomplete) {
        if (serverSocket.bytesAvailable() == 0 && !serverSocket.waitForReadyRead(readTimeout)) {
            MivoMessageBox::critical(title, communicationError);
            return false;
        }
        answer.addData(serverSocket.readAll());
    }
    QDomDocument document;
    if (answer.state() != MivoAnswerReader::Complete || !document.setContent(answer.buffer())) {
        MivoMessageBox::critical(title, communicationError);
        return false;
    }
    updates = MivoUpdateQuery::descriptorsFromAnswer(document);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Package download

bool MivoUpdaterEngine::queueHost(const QByteArray &link, QString *path, QString *error)
{
    const QUrl url(QString::fromLatin1(link));
    const QString scheme = url.scheme().toLower();
    MivoHttpClient::ConnectionMode mode;
    int port;
    if (scheme == QLatin1String("http")) {
        mode = MivoHttpClient::Http;
        port = url.port(80);
    } else if (scheme == QLatin1String("https")) {
        mode = MivoHttpClient::Https;
        port = url.port(443);
    } else {
        *error = translated("Cannot download %1: only http and https links are supported")
                     .arg(QString::fromLatin1(link));
        return false;
    }
    if (url.host().isEmpty()) {
        *error = translated("Cannot download %1: the link names no host")
                     .arg(QString::fromLatin1(link));
        return false;
    }
    if (MivoPackagePaths::linkFileName(link, error).isEmpty())
        return false;
    if (path) {
        webClient.setHost(url.host(), mode, quint16(port));
        *path = url.path(QUrl::FullyDecoded);
    }
    return true;
}

void MivoUpdaterEngine::beginDownload()
{
    phase = Sizing;
    startSizing();
}

void MivoUpdaterEngine::startSizing()
{
    // Every link is checked before the first request goes out.
    for (const UpdateDescriptor *descriptor : std::as_const(updates)) {
        QString error;
        if (!queueHost(descriptor->link(), nullptr, &error)) {
            phase = Idle;
            emit this->error(error);
            return;
        }
    }
    for (const UpdateDescriptor *descriptor : std::as_const(updates)) {
        QString path, error;
        queueHost(descriptor->link(), &path, &error);
        webClient.head(path);
    }
}

void MivoUpdaterEngine::responseHeaderReceived(const MivoHttpResponseHeader &resp)
{
    if (phase != Sizing)
        return;
    expected += resp.contentLength();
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

    QString error;
    const QString target = packageFile(current, &error);
    if (target.isEmpty()) {
        failDownload(error);
        return;
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    file.setFileName(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        emit this->error(file.errorString());
        return;
    }
    QString path;
    if (!queueHost(descriptor->link(), &path, &error)) {
        failDownload(error);
        return;
    }
    requestId = webClient.get(path, &file);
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
        if (phase == Sizing || phase == Fetching)
            failDownload(webClient.errorString());
        else
            discardPartialFile();
        return;
    }
    if (phase == Fetching && id == requestId)
        finishCurrent();
}

void MivoUpdaterEngine::finishCurrent()
{
    if (!file.flush()) {
        failDownload(file.errorString());
        return;
    }
    file.close();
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
    discardPartialFile();
    emit error(message);
}

void MivoUpdaterEngine::discardPartialFile()
{
    if (file.isOpen()) {
        file.close();
        file.remove();
    }
}

void MivoUpdaterEngine::abortDownload()
{
    phase = Aborted;
    webClient.abort();
    discardPartialFile();
}

// ---------------------------------------------------------------------------------------------
// Install run

void MivoUpdaterEngine::installUpdates()
{
    MivoInstallRun run({root, MivoInstallRun::pluginFolder(), tempDir}, updates, report);
    // A package that is not the publisher's is refused before the installer opens it.
    run.setApproval([this](int index) {
        return verifier.approve(*updates.at(index), packageFile(index), installedComponents);
    });
    connect(&run, &MivoInstallRun::installFile, this, &MivoUpdaterEngine::installFile);
    connect(&run, &MivoInstallRun::installProgress, this, &MivoUpdaterEngine::installProgress);
    // The summary reads the report and the result inside the installFinished emission.
    connect(&run, &MivoInstallRun::installFinished, this, [this, &run] {
        report = run.reportText();
        installed = run.isInstalled();
        emit installFinished();
    });
    run.run();
    report = run.reportText();
    installed = run.isInstalled();
}
