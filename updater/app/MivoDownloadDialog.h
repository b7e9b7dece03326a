#pragma once

#include <QObject>
#include <QString>

class MivoUpdaterEngine;
class QProgressBar;
class QWidget;

// Shows the download of the packages, which it starts itself, and can cancel it.
class MivoDownloadDialog : public QObject
{
    Q_OBJECT
public:
    explicit MivoDownloadDialog(MivoUpdaterEngine *engine);

private slots:
    void error(const QString &str);
    void finished();

private:
    MivoUpdaterEngine *engine;
    QProgressBar *progressBar;
    QWidget *form;
};
