/*
 * Sends every message box to the presenter installed in one function-local static. When none is
 * installed, or the run is unattended, the box is written to standard error as one line and
 * answered at once by unattendedAnswer.
 */
#include "MivoMessageBox.h"

#include <QStringList>

#include <cstdio>

namespace {
MivoMessageBox::Presenter &installedPresenter()
{
    // Empty until setPresenter installs one, so early boxes go to standard error.
    static MivoMessageBox::Presenter presenter;
    return presenter;
}
} // namespace

MivoMessageBox::Button MivoMessageBox::show(const Request &request)
{
    if (isUnattended() || !installedPresenter()) {
        // Flushed so that the line is written even when the process ends right after.
        std::fprintf(stderr, "%s\n", describe(request).toLocal8Bit().constData());
        std::fflush(stderr);
        return unattendedAnswer(request);
    }
    return installedPresenter()(request);
}

bool MivoMessageBox::isUnattended()
{
    return qEnvironmentVariable("MIVO_UPDATER_UNATTENDED") == QLatin1String("1");
}

MivoMessageBox::Button MivoMessageBox::critical(const QString &title, const QString &text,
                                                Button defaultButton)
{
    return show({Critical, title, text, Ok, defaultButton});
}

MivoMessageBox::Button MivoMessageBox::information(const QString &title, const QString &text)
{
    return show({Information, title, text, Ok, NoButton});
}

MivoMessageBox::Presenter MivoMessageBox::setPresenter(Presenter presenter)
{
    Presenter previous = std::move(installedPresenter());
    installedPresenter() = std::move(presenter);
    return previous;
}

MivoMessageBox::Button MivoMessageBox::unattendedAnswer(const Request &request)
{
    // Abort wins even over a default: buttons Ok|Abort with default Ok give Abort.
    if (request.buttons & Abort)
        return Abort;
    if (request.defaultButton != NoButton)
        return request.defaultButton;
    // With no default, Ok is tried before Retry; a request offering neither gives NoButton.
    for (Button b : {Ok, Retry})
        if (request.buttons & b)
            return b;
    return NoButton;
}

QString MivoMessageBox::describe(const Request &request)
{
    // Indexed by Icon, in the enum's order Information, Warning, Critical.
    static const char *const icons[] = {"information", "warning", "critical"};
    QStringList buttons;
    if (request.buttons & Ok)
        buttons << QStringLiteral("Ok");
    if (request.buttons & Abort)
        buttons << QStringLiteral("Abort");
    if (request.buttons & Retry)
        buttons << QStringLiteral("Retry");
    QString text = request.text;
    // Newlines are escaped so a box stays one line, e.g. "message box (critical): [Update] Cannot
    // run update! {Ok}".
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QStringLiteral("message box (%1): [%2] %3 {%4}")
        .arg(QLatin1String(icons[request.icon]), request.title, text,
             buttons.join(QLatin1Char(',')));
}
