/*
 * Presents a MivoMessageBox request as a modal QMessageBox. The request's button flags are
 * translated into Qt standard buttons, and the button pressed is translated back; any other answer
 * becomes NoButton.
 */
#include "MivoWidgetMessageBox.h"

#include <QMessageBox>

namespace MivoWidgetMessageBox {

static QMessageBox::StandardButton toStandard(MivoMessageBox::Button button)
{
    // NoButton and any value outside the three named buttons both map to QMessageBox::NoButton.
    switch (button) {
    case MivoMessageBox::Ok:
        return QMessageBox::Ok;
    case MivoMessageBox::Abort:
        return QMessageBox::Abort;
    case MivoMessageBox::Retry:
        return QMessageBox::Retry;
    case MivoMessageBox::NoButton:
        break;
    }
    return QMessageBox::NoButton;
}

MivoMessageBox::Button present(const MivoMessageBox::Request &request)
{
    // The icon is chosen by indexing with request.icon, so the order here must match the order of
    // MivoMessageBox's icons.
    static const QMessageBox::Icon icons[]
        = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical};
    QMessageBox::StandardButtons buttons;
    for (MivoMessageBox::Button b :
         {MivoMessageBox::Ok, MivoMessageBox::Abort, MivoMessageBox::Retry})
        if (request.buttons & b)
            buttons |= toStandard(b);
    QMessageBox box(icons[request.icon], request.title, request.text, buttons);
    box.setDefaultButton(toStandard(request.defaultButton));
    // exec() returns the StandardButton that was clicked, which is why it can be compared with
    // toStandard() below.
    const int answer = box.exec();
    for (MivoMessageBox::Button b :
         {MivoMessageBox::Ok, MivoMessageBox::Abort, MivoMessageBox::Retry})
        if (answer == toStandard(b))
            return b;
    return MivoMessageBox::NoButton;
}

} // namespace MivoWidgetMessageBox
