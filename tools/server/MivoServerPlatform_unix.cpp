/*
 * Wraps the POSIX calls the service needs, mapping each errno of accept4 onto an Accepted outcome
 * so the caller knows whether to take the next connection, stop, or back off. New descriptors
 * carry close-on-exec so child processes do not inherit them.
 */
#include "MivoServerPlatform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>

qint64 MivoServerPlatform::raiseOpenFilesLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // The soft limit (often 1,024) is what a process gets by default, not what it may use.
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A failed raise keeps the old soft limit, and that is what is returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // RLIM_INFINITY becomes the largest qint64, so callers get a positive count and -1 keeps
    // meaning there is no limit.
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max()
                                           : qint64(limit.rlim_cur);
}

qintptr MivoServerPlatform::duplicateSocket(qintptr descriptor)
{
    return ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
}

MivoServerPlatform::Accepted
MivoServerPlatform::acceptConnection(qintptr listening, qintptr *connection, QString *error)
{
    const int descriptor = ::accept4(int(listening), nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor >= 0) {
        *connection = descriptor;
        return Accepted::Connection;
    }
    switch (errno) {
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
        return Accepted::NoneWaiting;
    // This one connection or wait was cut short, but another may be waiting, so the caller goes
    // on.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
        return Accepted::Lost;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return Accepted::OutOfDescriptors;
    default:
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return Accepted::Failed;
    }
}

void MivoServerPlatform::closeSocket(qintptr descriptor)
{
    ::close(int(descriptor));
}
