/*
 * Wakes the event loop on SIGHUP: the handler writes one byte into one end of a non-blocking
 * socket pair, and a socket notifier on the other end drains it and emits reloadRequested. The
 * destructor restores the default action before closing both ends.
 */
#include "MivoReloadSignal.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler may only do async-signal-safe things: it writes one byte into a socket pair whose
// other end the event loop watches.
int wakeFds[2] = {-1, -1};

void onHangUp(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[0], &byte, 1);
}

} // namespace

MivoReloadSignal::MivoReloadSignal(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0) {
        qWarning("MivoReloadSignal: no socket pair; SIGHUP will not reload");
        return;
    }
    auto *notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[64];
        // Drains every waiting byte, so several hang-ups before the loop runs give one reload and
        // old bytes do not wake the notifier again.
        while (::read(wakeFds[1], buffer, sizeof buffer) > 0) { }
        emit reloadRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onHangUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
}

MivoReloadSignal::~MivoReloadSignal()
{
    ::signal(SIGHUP, SIG_DFL);
    for (int &fd : wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
