#pragma once

#include <QFlags>
#include <QString>

#include <functional>

// The one way the updater shows a message to the user. The program installs a presenter that
// shows a modal QMessageBox; tests install one that records the box and answers at once; with
// MIVO_UPDATER_UNATTENDED=1 in the environment every box is written to standard error as one line
// and answered without waiting, so that scripts never hang on a box.
class MivoMessageBox
{
public:
    enum Icon { Information, Warning, Critical };
    enum Button { NoButton = 0x0, Ok = 0x1, Abort = 0x2, Retry = 0x4 };
    Q_DECLARE_FLAGS(Buttons, Button)

    struct Request
    {
        Icon icon = Critical;
        QString title;
        QString text;
        Buttons buttons = Ok;
        Button defaultButton = NoButton;
    };

    using Presenter = std::function<Button(const Request &)>;

    static Button show(const Request &request);
    static Button critical(const QString &title, const QString &text,
                           Button defaultButton = NoButton);
    static Button information(const QString &title, const QString &text);

    // Returns the presenter that was installed before.
    static Presenter setPresenter(Presenter presenter);

    // MIVO_UPDATER_UNATTENDED=1: nobody sits at the screen (scripts, the publisher's checks).
    static bool isUnattended();
    // The answer an unattended run gives: Abort where offered, so that a failed install never
    // restarts itself in a loop; otherwise the default button, or the first one.
    static Button unattendedAnswer(const Request &request);
    static QString describe(const Request &request);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(MivoMessageBox::Buttons)
