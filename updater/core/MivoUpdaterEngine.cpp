#include "MivoUpdaterEngine.h"

#include "MivoAnswerReader.h"
#include "MivoMessageBox.h"
#include "MivoPackageDownload.h"
#include "MivoPackageInstaller.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoUpdateQuery.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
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

    connect(&download, &MivoPackageDownload::downloadProgress, this,
            &MivoUpdaterEngine::downloadProgress);
    connect(&download, &MivoPackageDownload::downloadFile, this, &MivoUpdaterEngine::downloadFile);
    connect(&download, &MivoPackageDownload::downloadFinished, this,
            &MivoUpdaterEngine::downloadFinished);
    connect(&download, &MivoPackageDownload::error, this, &MivoUpdaterEngine::error);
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
    installedComponents = MivoUpdateQuery::installedComponents(payload);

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

void MivoUpdaterEngine::beginDownload()
{
    QVector<MivoPackageDownload::Package> packages;
    for (int i = 0; i < updates.size(); ++i) {
        MivoPackageDownload::Package package;
        package.name = updates.at(i)->name();
        package.link = updates.at(i)->link();
        package.target = packageFile(i, &package.targetError);
        if (package.target.isEmpty() && package.targetError.isEmpty())
            package.targetError = tempDirProblem;
        package.declaredSize = updates.at(i)->expectedSize();
        package.sha256 = updates.at(i)->sha256();
        packages.append(package);
    }
    download.start(packages);
}

void MivoUpdaterEngine::abortDownload()
{
    download.abort();
}

void MivoUpdaterEngine::requestFinished(int id, bool error)
{
    download.requestFinished(id, error);
}

void MivoUpdaterEngine::dataReadProgress(qint64 done, qint64 total)
{
    download.dataReadProgress(done, total);
}

void MivoUpdaterEngine::responseHeaderReceived(const MivoHttpResponseHeader &resp)
{
    download.responseHeaderReceived(resp);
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
        // A package that is not the publisher's is refused before the installer opens it.
        if (!verifier.approve(descriptor, packageFile(i), installedComponents)
            || !installers.last()->install(tempDir, errorText, fileList)) {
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
