#include "MivoReloadSignal.h"

// Windows has no hang-up signal; a service there is restarted to take a new catalogue.
MivoReloadSignal::MivoReloadSignal(QObject *parent)
    : QObject(parent)
{ }

MivoReloadSignal::~MivoReloadSignal() = default;
