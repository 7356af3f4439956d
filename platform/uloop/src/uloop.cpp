// SPDX-License-Identifier: MIT
#include <libubox/uloop.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

constexpr int kMaxEvents = 32;

// The loop is process-wide by design of the interface.
int poll_fd = -1;
int run_depth = 0;

// Events of the current dispatch round; a watch deleted from inside a
// handler is cleared here so it is not called afterwards.
epoll_event batch[kMaxEvents];
int batch_len = 0;

void on_stop_signal(int)
{
    uloop_cancelled = true;
}

uint32_t epoll_flags(unsigned int flags)
{
    uint32_t ev = 0;
    if (flags & ULOOP_READ)
        ev |= EPOLLIN | EPOLLRDHUP;
    if (flags & ULOOP_WRITE)
        ev |= EPOLLOUT;
    if (flags & ULOOP_EDGE_TRIGGER)
        ev |= EPOLLET;
    return ev;
}

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void dispatch(const epoll_event &ev)
{
    auto *u = static_cast<uloop_fd *>(ev.data.ptr);
    if (!u)
        return;
    unsigned int events = 0;
    if (ev.events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP))
        events |= ULOOP_READ;
    if (ev.events & EPOLLOUT)
        events |= ULOOP_WRITE;
    if (ev.events & (EPOLLHUP | EPOLLRDHUP))
        u->eof = true;
    if (ev.events & EPOLLERR)
        u->error = true;
    if (u->cb)
        u->cb(u, events);
}

// Signals that end the loop; held blocked outside epoll_pwait so that one
// arriving between the check and the wait is not lost.
struct StopSignals {
    struct sigaction old_int{}, old_term{};
    sigset_t old_mask{}, wait_mask{}, stop{};

    StopSignals()
    {
        struct sigaction sa{};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_int);
        sigaction(SIGTERM, &sa, &old_term);
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        sigprocmask(SIG_BLOCK, &stop, &old_mask);
        wait_mask = old_mask;
        sigdelset(&wait_mask, SIGINT);
        sigdelset(&wait_mask, SIGTERM);
    }
    // epoll_pwait lets a pending signal in only when it has to wait: while
    // events keep it returning at once, a stop signal would stay pending
    // for as long as they come. Checked after every round, so a loop that
    // is never idle ends as soon as an idle one.
    void deliver_pending() const
    {
        sigset_t pending;
        if (sigpending(&pending) != 0 ||
            (sigismember(&pending, SIGINT) != 1 && sigismember(&pending, SIGTERM) != 1))
            return;
        sigprocmask(SIG_SETMASK, &wait_mask, nullptr);  // the handler runs here
        sigprocmask(SIG_BLOCK, &stop, nullptr);
    }
    ~StopSignals()
    {
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
};

} // namespace

extern "C" {

bool uloop_cancelled = false;

int uloop_init(void)
{
    if (poll_fd >= 0)
        return 0;
    poll_fd = epoll_create1(EPOLL_CLOEXEC);
    return poll_fd < 0 ? -1 : 0;
}

int uloop_fd_add(struct uloop_fd *u, unsigned int flags)
{
    if (!u)
        return -1;
    if (!(flags & (ULOOP_READ | ULOOP_WRITE)))
        return uloop_fd_delete(u);
    if (poll_fd < 0 || u->fd < 0)
        return -1;

    if (!(flags & ULOOP_BLOCKING)) {
        int fl = fcntl(u->fd, F_GETFL);
        if (fl >= 0 && !(fl & O_NONBLOCK))
            fcntl(u->fd, F_SETFL, fl | O_NONBLOCK);
    }

    epoll_event ev{};
    ev.events = epoll_flags(flags);
    ev.data.ptr = u;
    int op = u->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(poll_fd, op, u->fd, &ev) < 0)
        return -1;
    u->registered = true;
    u->flags = uint8_t(flags);
    u->eof = false;
    u->error = false;
    return 0;
}

int uloop_fd_delete(struct uloop_fd *u)
{
    if (!u)
        return -1;
    for (int i = 0; i < batch_len; i++)
        if (batch[i].data.ptr == u)
            batch[i].data.ptr = nullptr;
    if (!u->registered)
        return 0;
    u->registered = false;
    u->flags = 0;
    if (poll_fd < 0)
        return 0;
    return epoll_ctl(poll_fd, EPOLL_CTL_DEL, u->fd, nullptr) < 0 && errno != ENOENT &&
                   errno != EBADF
               ? -1
               : 0;
}

int uloop_run_timeout(int timeout)
{
    if (poll_fd < 0)
        return -1;
    const int64_t deadline = timeout >= 0 ? now_ms() + timeout : -1;
    StopSignals signals;
    if (run_depth++ == 0)
        uloop_cancelled = false;

    while (!uloop_cancelled) {
        int wait_ms = -1;
        if (deadline >= 0) {
            int64_t left = deadline - now_ms();
            if (left <= 0)
                break;
            wait_ms = int(left);
        }
        int n = epoll_pwait(poll_fd, batch, kMaxEvents, wait_ms, &signals.wait_mask);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        batch_len = n;
        for (int i = 0; i < batch_len && !uloop_cancelled; i++)
            dispatch(batch[i]);
        batch_len = 0;
        signals.deliver_pending();
    }

    --run_depth;
    return 0;
}

void uloop_end(void)
{
    uloop_cancelled = true;
}

void uloop_done(void)
{
    if (poll_fd >= 0) {
        close(poll_fd);
        poll_fd = -1;
    }
    batch_len = 0;
    uloop_cancelled = false;
}

} // extern "C"
