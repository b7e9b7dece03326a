#pragma once

#include <QCoreApplication>

// The translation context of the updater's messages, "translation", as the messenger's catalogue
// has it: MivoTr::tr("Wrong project!", "nc"). Written this way, lupdate finds every message.
class MivoTr
{
    Q_DECLARE_TR_FUNCTIONS(translation)
};
