#pragma once

#include <QObject>

class MivoUpdaterEngine;
class QProgressBar;
class QWidget;

// Shows the installation of the downloaded packages, which runs inside its constructor.
class MivoInstallDialog : public QObject
{
    Q_OBJECT
public:
    explicit MivoInstallDialog(MivoUpdaterEngine *engine);

private slots:
    void finished();

private:
    MivoUpdaterEngine *engine;
    QWidget *form;
    QProgressBar *progressBar;
};
