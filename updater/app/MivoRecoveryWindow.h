#pragma once

#include <QWidget>

class QProgressBar;

// The small window shown while a start undoes an update that was cut off: the user who started
// the messenger sees why nothing else happens yet. It shows itself at once; the work runs on
// this thread, so every change of progress lets the window paint.
class MivoRecoveryWindow : public QWidget
{
    Q_OBJECT
public:
    MivoRecoveryWindow();

    void setProgress(int done, int total);

private:
    QProgressBar *progressBar;
};
