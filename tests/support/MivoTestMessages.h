#pragma once

#include "MivoMessageBox.h"

#include <QList>
#include <QString>

// Records every message box the code under test shows and answers it at once: with the next
// queued answer, else as an unattended run would.
class MivoTestMessages
{
public:
    MivoTestMessages();
    ~MivoTestMessages();

    void queueAnswer(MivoMessageBox::Button answer) { answers.append(answer); }
    void clear() { boxes.clear(); }
    QStringList texts() const;

    QList<MivoMessageBox::Request> boxes;
    QList<MivoMessageBox::Button> answers;
    // Runs while a box is open, as the user's world would go on meanwhile.
    std::function<void(const MivoMessageBox::Request &)> onBox;

private:
    MivoMessageBox::Presenter previous;
};
