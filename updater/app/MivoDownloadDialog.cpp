/*
 * Loads the download form and wires the engine's progress, current file name and outcome into it.
 * The engine starts downloading from the event loop once the constructor has returned. Cancel
 * aborts the download and then closes the window. An error closes the window and shows a message.
 * Completion closes the window and passes the engine on to a new install dialog. Either way,
 * closing deletes the form and, through the form loader, this controller.
 */
#include "MivoDownloadDialog.h"

#include "MivoFormLoader.h"
#include "MivoInstallDialog.h"
#include "MivoMessageBox.h"
#include "MivoUpdaterEngine.h"

#include <QEventLoopLocker>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

MivoDownloadDialog::MivoDownloadDialog(MivoUpdaterEngine *engine)
    : engine(engine)
{
    form = MivoFormLoader::load(QStringLiteral(":/res/Download.ui"), this);
    progressBar = form->findChild<QProgressBar *>(QStringLiteral("Updater_Download_Progress"));
    QLabel *label = form->findChild<QLabel *>(QStringLiteral("Updater_Download_ProgressText"));
    QPushButton *cancel = form->findChild<QPushButton *>(QStringLiteral("Updater_Download_Cancel"));

    connect(engine, &MivoUpdaterEngine::downloadProgress, progressBar, &QProgressBar::setValue);
    connect(engine, &MivoUpdaterEngine::error, this, &MivoDownloadDialog::error);
    connect(engine, &MivoUpdaterEngine::downloadFile, label, &QLabel::setText);
    connect(engine, &MivoUpdaterEngine::downloadFinished, this, &MivoDownloadDialog::finished);
    // The engine hears of the cancel before the window goes.
    connect(cancel, &QPushButton::clicked, engine, &MivoUpdaterEngine::abortDownload);
    connect(cancel, &QPushButton::clicked, form, &QWidget::close);

    MivoFormLoader::show(form);
    // Started from the event loop, once whatever created this dialog has returned.
    QTimer::singleShot(0, engine, &MivoUpdaterEngine::beginDownload);
}

void MivoDownloadDialog::error(const QString &str)
{
    // Holds the event loop open while no window is shown, between closing the form and opening the
    // message box.
    const QEventLoopLocker keepRunning;
    form->close();
    MivoMessageBox::critical(tr("Update"), str);
}

void MivoDownloadDialog::finished()
{
    // Keeps the loop running while no window is shown, until the install dialog's window appears.
    const QEventLoopLocker keepRunning;
    form->close();
    new MivoInstallDialog(engine);
}
