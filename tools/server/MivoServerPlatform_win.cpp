#include "MivoServerPlatform.h"

// Windows has no per-process descriptor limit of this kind, and a socket handle cannot be
// shared between event loops by duplicating it; the service runs one event loop there.
qint64 MivoServerPlatform::raiseOpenFilesLimit()
{
    return -1;
}

qintptr MivoServerPlatform::duplicateSocket(qintptr)
{
    return -1;
}
