/*
 * Builds a fixed-width window that holds a label above a progress bar and shows it at once. The
 * restore work blocks this thread, so the constructor and every setProgress() call let pending
 * events run, which lets the window paint.
 */
#include "MivoRecoveryWindow.h"

#include "MivoTr.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

MivoRecoveryWindow::MivoRecoveryWindow()
    : progressBar(new QProgressBar(this))
{
    setObjectName(QStringLiteral("Updater_Restore"));
    setWindowTitle(MivoTr::tr("Update", "program update"));
    setWindowIcon(QIcon(QStringLiteral(":/res/icon.png")));
    // Nothing to answer and nothing to cancel: undoing stops only when the installation is whole.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *label = new QLabel(MivoTr::tr("Restoring the previous installation…", "nc"), this);
    label->setObjectName(QStringLiteral("Updater_Restore_Text"));
    progressBar->setObjectName(QStringLiteral("Updater_Restore_Progress"));
    progressBar->setTextVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(progressBar);
    setFixedWidth(360);
    show();
    // User input stays queued, so a click cannot start anything while files are being restored.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MivoRecoveryWindow::setProgress(int done, int total)
{
    // The range is set again on each call because total may change. A total of 0 gives the range 0
    // to 0, which QProgressBar draws as a busy bar.
    progressBar->setRange(0, total);
    progressBar->setValue(done);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
