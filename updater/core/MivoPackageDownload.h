#pragma once

#include "MivoHttpClient.h"
#include "MivoHttpResponseHeader.h"
#include "MivoUpdate.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QVector>

// Fetches the packages of one update run into their files: a HEAD for each to learn the total
// size, then a GET for each in turn, with one percentage over all of them. A transfer that breaks
// is resumed; a package is bounded by its length, the cap, a declared size and the free space; a
// package complete from the run before a Retry is used again; a failed or cancelled download
// leaves none of its packages behind.
class MivoPackageDownload : public QObject
{
    Q_OBJECT
public:
    enum Phase { Idle, Sizing, Fetching, Aborted };

    explicit MivoPackageDownload(QObject *parent = nullptr);

    // Fetches the package of each update into its packageFile.
    void start(const QVector<MivoUpdate> &updates);
    void abort();
    Phase currentPhase() const { return phase; }
    void setMaxPackageSize(qint64 bytes) { maxPackageSize = bytes; }
    // A transfer that receives nothing for this long fails (30 s unless set).
    void setTransferTimeout(int msecs) { webClient.setTransferTimeout(msecs); }

signals:
    void downloadProgress(int done);
    void downloadFile(QString name);
    void downloadFinished();
    void error(QString str);

private:
    void requestFinished(int id, bool error);
    void dataReadProgress(qint64 done, qint64 total);
    void responseHeaderReceived(const MivoHttpResponseHeader &resp);
    void startSizing();
    void startFetching();
    void fetchCurrent();
    void startGet(qint64 offset);
    void fetchHeaderReceived(const MivoHttpResponseHeader &resp);
    void resumeCurrent();
    void finishCurrent();
    void nextPackage();
    bool canReuse(const QString &target) const;
    static void noteFetched(const QString &target);
    // Beside each complete package: its link, its ETag or date and its size.
    QString recordFile(int index) const;
    QString limitMessage() const;
    void failDownload(const QString &message);
    void discardPackages();

    enum LimitReason { CapLimit, DeclaredLimit, DiskLimit };
    struct Announced
    {
        qint64 length; // -1 when unknown
        QByteArray validator;
    };

    MivoHttpClient webClient;
    QVector<MivoUpdate> packages;
    QVector<Announced> announced; // by the HEAD answers, one for each package
    QFile file;
    int current = 0;
    qint64 lastDone = 0;
    qint64 received = 0;
    qint64 expected = 0;
    int requestId = 0;
    Phase phase = Idle;
    // The GET of the current package: where it began in the file, how often it was resumed, the
    // ETag or date it is resumed against, and how far the package may grow.
    qint64 getOffset = 0;
    int resumes = 0;
    QByteArray validator;
    qint64 limit = 0;
    LimitReason limitReason = CapLimit;
    qint64 maxPackageSize = qint64(8) * 1024 * 1024 * 1024;
};
