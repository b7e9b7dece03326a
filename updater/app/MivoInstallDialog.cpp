/*
 * Runs the install step: the constructor loads the Install form, ties the engine's progress,
 * file-name and finished signals to the bar, the label and finished(), and shows the form. Only
 * then does it start installUpdates(), so every signal has a receiver.
 */
#include "MivoInstallDialog.h"

#include "MivoFormLoader.h"
#include "MivoSummaryDialog.h"
#include "MivoUpdaterEngine.h"

#include <QEventLoopLocker>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

MivoInstallDialog::MivoInstallDialog(MivoUpdaterEngine *engine)
    : engine(engine)
{
    form = MivoFormLoader::load(QStringLiteral(":/res/Install.ui"), this);
    progressBar = form->findChild<QProgressBar *>(QStringLiteral("Updater_Install_Progress"));
    QLabel *label = form->findChild<QLabel *>(QStringLiteral("Updater_Install_ProgressText"));

    connect(engine, &MivoUpdaterEngine::installProgress, progressBar, &QProgressBar::setValue);
    connect(engine, &MivoUpdaterEngine::installFile, label, &QLabel::setText);
    connect(engine, &MivoUpdaterEngine::installFinished, this, &MivoInstallDialog::finished);

    MivoFormLoader::show(form);
    engine->installUpdates();
}

void MivoInstallDialog::finished()
{
    // Keeps the event loop from quitting while no window is open, between the form closing and the
    // summary window appearing.
    const QEventLoopLocker keepRunning;
    form->close();
    new MivoSummaryDialog(engine);
}
