#pragma once

#include "MivoOptions.h"
#include "MivoPackageDownload.h"
#include "MivoQueryExchange.h"
#include "MivoUpdate.h"
#include "MivoUpdateVerifier.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The one object that does the updater's work in update mode: it asks which updates exist,
// downloads their packages and installs them.
class MivoUpdaterEngine : public QObject
{
    Q_OBJECT
public:
    // options.root is the messenger's installation folder.
    explicit MivoUpdaterEngine(const MivoOptions &options);

    QString installationRoot() const { return options.root; }

    // Asks the messenger what is installed and the update server what is new. Without an
    // installation folder it fails with an empty errorString(): there is nobody to tell.
    [[nodiscard]] bool checkForUpdates();
    QString errorString() const { return problem; }
    bool hasUpdates() const { return !updates.isEmpty(); }
    const QVector<MivoUpdate> &updateList() const { return updates; }
    // Why components that the answer names get no update: offered only as packages built on
    // other versions than the installed one. One message each, translated.
    QStringList refusals() const { return refusalTexts; }
    QString reportText() const { return report; }
    bool isInstalled() const { return installed; }

    // The temporary folder (ends with "/"); empty, with the reason in errorString(), when the
    // platform has no safe place for it.
    QString tempDirectory() const { return tempDir; }
    MivoPackageDownload::Phase downloadPhase() const { return download.currentPhase(); }

    // The update server, "host" or "host:port". MIVO_UPDATE_SERVER overrides the built-in one.
    void setUpdateServer(const QString &hostAndPort) { exchange.setServer(hostAndPort); }

    // Time limits of the update query and of the package transfers, in milliseconds.
    void setQueryTimeouts(int connectMsecs, int writeMsecs, int readMsecs)
    {
        exchange.setTimeouts(connectMsecs, writeMsecs, readMsecs);
    }
    // The whole query exchange (connect, write, read) ends within queryMsecs (120 s).
    void setQueryDeadline(int queryMsecs) { exchange.setDeadline(queryMsecs); }
    void setTransferTimeout(int msecs)
    {
        transferTimeout = msecs;
        download.setTransferTimeout(msecs);
    }
    // The largest package that is downloaded (8 GiB, as the installer's cap).
    void setMaxPackageSize(qint64 bytes)
    {
        maxPackageSize = bytes;
        download.setMaxPackageSize(bytes);
    }
    // The largest answer and the largest messenger output that are read.
    void setMaxAnswerSize(qint64 bytes) { maxAnswerSize = bytes; }
    // The publisher keys that packages are checked against (MivoUpdateVerifier::defaultKeys()
    // unless set: the built-in ones).
    void setPublicKeys(const QList<QByteArray> &keys) { verifier = MivoUpdateVerifier(keys); }

signals:
    void downloadProgress(int done);
    void downloadFile(QString name);
    void downloadFinished();
    void installProgress(int done);
    void installFile(QString name);
    void installFinished();
    void error(QString str);

public slots:
    void beginDownload();
    void abortDownload();
    void installUpdates();

private:
    // Fetches one package in a download of its own, waiting for it; for the install run.
    bool fetchPackage(const MivoUpdate &update, const std::function<void(int)> &progress,
                      QString *error);

    MivoOptions options;
    MivoQueryExchange exchange;
    MivoPackageDownload download;
    QString report;
    QVector<MivoUpdate> updates;
    QStringList refusalTexts;
    QString tempDir;
    bool installed = false;

    QString problem;
    QString tempDirProblem;
    qint64 maxAnswerSize = 16 * 1024 * 1024;
    int transferTimeout = 30000;
    qint64 maxPackageSize = qint64(8) * 1024 * 1024 * 1024;
    MivoUpdateVerifier verifier;
    QVector<ComponentDescriptor> installedComponents;
};
