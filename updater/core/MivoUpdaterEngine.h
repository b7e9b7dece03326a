#pragma once

#include "MivoHttpClient.h"
#include "MivoHttpResponseHeader.h"
#include "MivoPackageDownload.h"
#include "MivoQueryExchange.h"
#include "MivoUpdateVerifier.h"

#include <QObject>
#include <QString>
#include <QVector>

class UpdateDescriptor;

// The one object that does the updater's work in update mode: it asks which updates exist,
// downloads their packages and installs them.
class MivoUpdaterEngine : public QObject
{
    Q_OBJECT
public:
    enum DownloadPhase { Idle = 0, Sizing = 1, Fetching = 2, Aborted = 3 };

    // installationRoot is the messenger's installation folder, the "-root" value.
    explicit MivoUpdaterEngine(const QString &installationRoot = rootArgument());
    ~MivoUpdaterEngine() override;

    // The value that follows "-root" among the program's arguments; empty without one.
    static QString rootArgument();
    QString installationRoot() const { return root; }

    bool checkForUpdates();
    bool hasUpdates() const { return !updates.isEmpty(); }
    QVector<UpdateDescriptor *> updateList() const { return updates; }
    QString reportText() const { return report; }
    bool isInstalled() const { return installed; }

    // The temporary folder (ends with "/"); empty, with the reason in tempDirError(), when the
    // platform has no safe place for it.
    QString tempDirectory() const { return tempDir; }
    QString tempDirError() const { return tempDirProblem; }
    DownloadPhase downloadPhase() const { return DownloadPhase(download.currentPhase()); }

    // Where the package of updates[index] is stored. Empty, with the reason in *error, for a link
    // that could not be stored inside the temporary folder.
    QString packageFile(int index, QString *error = nullptr) const;

    // The update server, "host" or "host:port". MIVO_UPDATE_SERVER overrides the built-in one.
    void setUpdateServer(const QString &hostAndPort) { exchange.setServer(hostAndPort); }
    QString updateServerHost() const { return exchange.host(); }
    quint16 updateServerPort() const { return exchange.port(); }

    // Time limits of the update query and of the package transfers, in milliseconds.
    void setQueryTimeouts(int connectMsecs, int writeMsecs, int readMsecs)
    {
        exchange.setTimeouts(connectMsecs, writeMsecs, readMsecs);
    }
    // The whole query exchange (connect, write, read) ends within queryMsecs (120 s).
    void setQueryDeadline(int queryMsecs) { exchange.setDeadline(queryMsecs); }
    void setTransferTimeout(int msecs) { webClient.setTransferTimeout(msecs); }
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

private slots:
    void requestFinished(int id, bool error);
    void dataReadProgress(qint64 done, qint64 total);
    void responseHeaderReceived(const MivoHttpResponseHeader &resp);

private:
    void clearUpdates();

    MivoQueryExchange exchange;
    MivoHttpClient webClient;
    MivoPackageDownload download {webClient};
    QString report;
    QVector<UpdateDescriptor *> updates;
    QString tempDir;
    bool installed = false;

    QString root;
    QString tempDirProblem;
    qint64 maxAnswerSize = 16 * 1024 * 1024;
    MivoUpdateVerifier verifier;
    QVector<ComponentDescriptor> installedComponents;
};
