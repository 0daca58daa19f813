#include "shell/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace murmo {
namespace {

// Written by the handler, which may only make async-signal-safe calls.
volatile sig_atomic_t writeFd = -1;

void onSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (writeFd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0)
        return;
    writeFd = fds_[0];
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    active_ = true;
    for (int number : signalNumbers) {
        if (installedCount_ >= static_cast<int>(std::size(installed_)))
            break;
        if (::sigaction(number, &action, nullptr) == 0)
            installed_[installedCount_++] = number;
        else
            active_ = false;
    }
}

TerminationSignals::~TerminationSignals()
{
    for (int i = 0; i < installedCount_; ++i)
        std::signal(installed_[i], SIG_DFL);
    writeFd = -1;
    for (int fd : fds_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TerminationSignals::readPending()
{
    unsigned char buffer[16];
    ssize_t count;
    while ((count = ::read(fds_[1], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(buffer[i]);
    }
}

}  // namespace murmo
