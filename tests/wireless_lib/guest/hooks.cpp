// SPDX-License-Identifier: MIT
// No system headers that declare ioctl: its definition here replaces libc's.
#include "hooks.h"

#include "ctrl_query.h"

#include <cstdarg>

#include <dlfcn.h>
#include <time.h>

// Sits between the library under test and libc or libnl: each function here looks up the next
// definition with dlsym, does its counting or failing, then usually forwards the call. Sending and
// receiving are linked through one flag: a send can mark its request as stalled, and receives then
// report a time-out until another send clears the mark. Tests set the failure counters before a
// call and read the call counters after it.
struct nl_sock;
struct nl_cb;

namespace hooks {
int family_resolves = 0;
int nlctrl_resolves = 0;
int iwname_ioctls = 0;
int last_ioctl_fd = -1;
int fail_sends = 0;
int fail_receives = 0;
int fail_nlctrl = 0;
std::string stall_family;
} // namespace hooks

namespace {

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

constexpr unsigned long kSiocgiwname = 0x8B01;
constexpr int kNleAgain = 4;
constexpr int kNleNomem = 5;

bool stalled = false;  // the request last sent is answered late
bool in_send = false;  // one libnl send calling another

// Counts a message about to be sent; false: fail the send.
bool note_send(nl_msg *msg)
{
    int version = -1;
    std::string family = ctrl_query::family_of(msg, &version);
    // Cleared before anything can fail, so a stall lasts until the next outer send, even one that
    // is refused below.
    stalled = false;
    if (!family.empty() && version == ctrl_query::kIdLookup) {
        if (family == "nlctrl") {
            hooks::nlctrl_resolves++;
            if (hooks::fail_nlctrl > 0) {
                hooks::fail_nlctrl--;
                return false;
            }
        } else {
            hooks::family_resolves++;
            if (family == hooks::stall_family) {
                // Works once: a repeated look-up of the same family is answered normally.
                hooks::stall_family.clear();
                stalled = true;
            }
        }
    }
    if (hooks::fail_sends > 0) {
        hooks::fail_sends--;
        return false;
    }
    return true;
}

template <typename Send>
int send_hooked(Send real, nl_sock *sk, nl_msg *msg)
{
    // A nested send goes straight through, so one message is counted once and uses up one armed
    // failure.
    if (in_send)
        return real(sk, msg);
    if (!note_send(msg))
        return -kNleNomem;
    in_send = true;
    int ret = real(sk, msg);
    in_send = false;
    return ret;
}

} // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...)
{
    static auto real = next<int (*)(int, unsigned long, void *)>("ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (request == kSiocgiwname) {
        hooks::iwname_ioctls++;
        hooks::last_ioctl_fd = fd;
    }
    return real(fd, request, arg);
}

int nl_send_auto(nl_sock *sk, nl_msg *msg)
{
    static auto real = next<int (*)(nl_sock *, nl_msg *)>("nl_send_auto");
    return send_hooked(real, sk, msg);
}

int nl_send_auto_complete(nl_sock *sk, nl_msg *msg)
{
    static auto real = next<int (*)(nl_sock *, nl_msg *)>("nl_send_auto_complete");
    return send_hooked(real, sk, msg);
}

int nl_recvmsgs(nl_sock *sk, nl_cb *cb)
{
    static auto real = next<int (*)(nl_sock *, nl_cb *)>("nl_recvmsgs");
    if (stalled) {
        // As a receive bounded by a socket time-out that passes.
        timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        return -kNleAgain;
    }
    if (hooks::fail_receives > 0) {
        // The real receive is skipped, so a reply already queued stays unread on the socket.
        hooks::fail_receives--;
        return -kNleNomem;
    }
    return real(sk, cb);
}

} // extern "C"
