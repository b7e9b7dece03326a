#pragma once

#include "MivoUpdate.h"

#include <QObject>
#include <QString>
#include <QVector>

class MivoUpdaterEngine;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The first window of an update: what is new, with the change log to unfold, and the choice to
// download now or later.
class MivoChangelogDialog : public QObject
{
    Q_OBJECT
public:
    explicit MivoChangelogDialog(MivoUpdaterEngine *engine);

    // The text of the change-log pane for these updates.
    static QString composeChangelog(const QVector<MivoUpdate> &updates);

private slots:
    void toggleChangelog();
    void downloadNow();

private:
    MivoUpdaterEngine *engine;
    QPlainTextEdit *details;
    QPushButton *viewChangelogButton;
    QWidget *form;
};
