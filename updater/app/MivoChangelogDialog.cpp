/*
 * Loads the change-log form, fills its hidden details pane from the engine's update list and shows
 * it. The view button swaps the pane's visibility and its own label. "Download later" only closes
 * the form, which deletes itself and, through the form loader, this controller. "Download now"
 * closes the form and passes the engine to a new download dialog.
 */
#include "MivoChangelogDialog.h"

#include "MivoDownloadDialog.h"
#include "MivoFormLoader.h"
#include "MivoUpdaterEngine.h"

#include <QCoreApplication>
#include <QEventLoopLocker>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

MivoChangelogDialog::MivoChangelogDialog(MivoUpdaterEngine *engine)
    : engine(engine)
{
    form = MivoFormLoader::load(QStringLiteral(":/res/Changelog.ui"), this);

    viewChangelogButton
        = form->findChild<QPushButton *>(QStringLiteral("Updater_Changelog_ViewChangelog"));
    connect(viewChangelogButton, &QPushButton::clicked, this,
            &MivoChangelogDialog::toggleChangelog);
    connect(form->findChild<QPushButton *>(QStringLiteral("Updater_Changelog_DownloadNow")),
            &QPushButton::clicked, this, &MivoChangelogDialog::downloadNow);
    connect(form->findChild<QPushButton *>(QStringLiteral("Updater_Changelog_DownloadLater")),
            &QPushButton::clicked, form, &QWidget::close);
    details = form->findChild<QPlainTextEdit *>(QStringLiteral("Updater_Changelog_Details"));

    details->setPlainText(composeChangelog(engine->updateList()));
    details->hide();
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->adjustSize();
    form->show();
}

QString MivoChangelogDialog::composeChangelog(const QVector<MivoUpdate> &updates)
{
    QString text;
    // Each update adds its description, the version line and its change log, with a blank line
    // between updates. An empty list gives an empty text. The descriptor's fields are read as
    // UTF-8.
    for (const MivoUpdate &offered : updates) {
        const UpdateDescriptor *update = &offered.descriptor;
        if (!text.isEmpty())
            text += QLatin1String("\n\n");
        text += QString::fromUtf8(update->description());
        text += QLatin1Char('\n');
        // Polish for "changes in version"; the same in every interface language.
        text += QStringLiteral("Zmiany w wersji ") + QString::fromUtf8(update->version());
        text += QLatin1Char('\n');
        text += QString::fromUtf8(update->changelog());
    }
    return text;
}

void MivoChangelogDialog::toggleChangelog()
{
    if (details->isVisible()) {
        details->hide();
        viewChangelogButton->setText(
            QCoreApplication::translate("translation", "Show changelog", "nc"));
    } else {
        details->show();
        viewChangelogButton->setText(
            QCoreApplication::translate("translation", "Hide changelog", "nc"));
    }
    // Resizes the window to fit, so that it grows when the pane is shown and shrinks when it is
    // hidden.
    form->adjustSize();
}

void MivoChangelogDialog::downloadNow()
{
    // The event loop must outlive the moment between this window closing and the next showing.
    const QEventLoopLocker keepRunning;
    form->close();
    // Nothing keeps a pointer to the new dialog. It is freed when its own form is destroyed.
    new MivoDownloadDialog(engine);
}
