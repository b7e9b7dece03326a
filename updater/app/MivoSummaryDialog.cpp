#include "MivoSummaryDialog.h"

#include "MivoFormLoader.h"
#include "MivoMessageBox.h"
#include "MivoPlatform.h"
#include "MivoUpdaterEngine.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>

MivoSummaryDialog::MivoSummaryDialog(MivoUpdaterEngine *engine)
    : engine(engine)
{
    QWidget *form = MivoFormLoader::load(QStringLiteral(":/res/Summary.ui"), this);
    QPlainTextEdit *details
        = form->findChild<QPlainTextEdit *>(QStringLiteral("Updater_Summary_Details"));
    details->setPlainText(engine->reportText());
    if (!engine->isInstalled()) {
        form->findChild<QLabel *>(QStringLiteral("Updater_Summary_Status"))
            ->setText(QCoreApplication::translate("translation", "Installation failed", "nc"));
        form->findChild<QLabel *>(QStringLiteral("Updater_Summary_Instruction"))
            ->setText(QCoreApplication::translate(
                "translation", "Please reinstall application with package from official web page",
                "nc"));
    }
    connect(form->findChild<QAbstractButton *>(QStringLiteral("Updater_Summary_Restart")),
            &QAbstractButton::clicked, this, &MivoSummaryDialog::restartMivo);
    // "View details" folds the report away and back.
    connect(form->findChild<QPushButton *>(QStringLiteral("Updater_Summary_ViewDetails")),
            &QPushButton::clicked, details,
            [details] { details->setVisible(!details->isVisible()); });
    MivoFormLoader::show(form);
    if (MivoMessageBox::isUnattended()) {
        // Nobody is there to press "Close": the outcome goes to standard error, as the boxes
        // do, and the run ends the way "Close" ends it.
        const QString status
            = form->findChild<QLabel *>(QStringLiteral("Updater_Summary_Status"))->text();
        std::fprintf(stderr, "summary: %s\n%s\n", status.toLocal8Bit().constData(),
                     engine->reportText().toLocal8Bit().constData());
        std::fflush(stderr);
        QTimer::singleShot(0, this, &MivoSummaryDialog::restartMivo);
    }
}

void MivoSummaryDialog::restartMivo()
{
    // The updater normally runs from its copy in the temporary folder, where there is no
    // messenger: the installation it has just updated is the one to start.
    const QString executable = MivoPlatform::executableName(QStringLiteral("mivo7"));
    QString program;
    if (!engine->installationRoot().isEmpty())
        program = engine->installationRoot() + QLatin1Char('/') + executable;
    if (program.isEmpty() || !QFile::exists(program))
        program = QCoreApplication::applicationDirPath() + QLatin1Char('/') + executable;
    MivoPlatform::startDetached(program, QStringList());
    QCoreApplication::quit();
}
