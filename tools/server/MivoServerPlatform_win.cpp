#include "MivoServerPlatform.h"

#include <winsock2.h>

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

MivoServerPlatform::Accepted
MivoServerPlatform::acceptConnection(qintptr listening, qintptr *connection, QString *error)
{
    const SOCKET descriptor = ::accept(SOCKET(listening), nullptr, nullptr);
    if (descriptor != INVALID_SOCKET) {
        *connection = qintptr(descriptor);
        return Accepted::Connection;
    }
    const int code = ::WSAGetLastError();
    switch (code) {
    case WSAEWOULDBLOCK:
        return Accepted::NoneWaiting;
    case WSAEINTR:
    case WSAECONNRESET:
        return Accepted::Lost;
    case WSAEMFILE:
    case WSAENOBUFS:
        *error = QStringLiteral("Windows socket error %1").arg(code);
        return Accepted::OutOfDescriptors;
    default:
        *error = QStringLiteral("Windows socket error %1").arg(code);
        return Accepted::Failed;
    }
}

void MivoServerPlatform::closeSocket(qintptr descriptor)
{
    ::closesocket(SOCKET(descriptor));
}
