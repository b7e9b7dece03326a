/*
 * Installs a message-box presenter for the object's lifetime and restores the previous one on
 * destruction. Each box is recorded first and passed to onBox. It is then answered with the oldest
 * queued answer, or as an unattended run would answer it.
 */
#include "MivoTestMessages.h"

MivoTestMessages::MivoTestMessages()
{
    previous = MivoMessageBox::setPresenter([this](const MivoMessageBox::Request &request) {
        boxes.append(request);
        if (onBox)
            onBox(request);
        if (!answers.isEmpty())
            return answers.takeFirst();
        return MivoMessageBox::unattendedAnswer(request);
    });
}

MivoTestMessages::~MivoTestMessages()
{
    MivoMessageBox::setPresenter(previous);
}

QStringList MivoTestMessages::texts() const
{
    QStringList result;
    for (const MivoMessageBox::Request &box : boxes)
        result.append(box.text);
    return result;
}
