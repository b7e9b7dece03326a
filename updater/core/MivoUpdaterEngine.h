#pragma once

#include "MivoOptions.h"
#include "MivoPackageDownload.h"
#include "MivoQueryExchange.h"
#include "MivoUpdate.h"
#include "MivoUpdateVerifier.h"

#include <QObject>
#include <QString>
#include <QVector>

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
    void setTransferTimeout(int msecs) { download.setTransferTimeout(msecs); }
    // The largest package that is downloaded (8 GiB, as the installer's cap).
    void setMaxPackageSize(qint64 bytes) { download.setMaxPackageSize(bytes); }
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
    MivoOptions options;
    MivoQueryExchange exchange;
    MivoPackageDownload download;
    QString report;
    QVector<MivoUpdate> updates;
    QString tempDir;
    bool installed = false;

    QString problem;
    QString tempDirProblem;
    qint64 maxAnswerSize = 16 * 1024 * 1024;
    MivoUpdateVerifier verifier;
    QVector<ComponentDescriptor> installedComponents;
};
