#pragma once

#include <QObject>

class MivoUpdaterEngine;

// The last window: whether the installation succeeded, its report, and the button that starts
// the messenger again and ends the updater.
class MivoSummaryDialog : public QObject
{
    Q_OBJECT
public:
    explicit MivoSummaryDialog(MivoUpdaterEngine *engine);

private slots:
    void restartMivo();

private:
    MivoUpdaterEngine *engine;
};
