// SPDX-License-Identifier: MIT
// No system headers that declare ioctl: its definition here replaces libc's.
#include "hooks.h"

#include <cstdarg>
#include <cstring>

#include <dlfcn.h>

namespace hooks {
int family_resolves = 0;
int nlctrl_resolves = 0;
int iwname_ioctls = 0;
int last_ioctl_fd = -1;
int fail_sends = 0;
int fail_receives = 0;
int fail_nlctrl = 0;
} // namespace hooks

namespace {

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

constexpr unsigned long kSiocgiwname = 0x8B01;
constexpr int kNleNomem = 5;
constexpr int kNleObjNotFound = 12;

} // namespace

extern "C" {

struct nl_sock;
struct nl_msg;
struct nl_cb;

int genl_ctrl_resolve(nl_sock *sk, const char *name)
{
    static auto real = next<int (*)(nl_sock *, const char *)>("genl_ctrl_resolve");
    if (std::strcmp(name, "nlctrl") == 0) {
        hooks::nlctrl_resolves++;
        if (hooks::fail_nlctrl > 0) {
            hooks::fail_nlctrl--;
            return -kNleObjNotFound;
        }
    } else {
        hooks::family_resolves++;
    }
    return real(sk, name);
}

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
    if (hooks::fail_sends > 0) {
        hooks::fail_sends--;
        return -kNleNomem;
    }
    return real(sk, msg);
}

int nl_recvmsgs(nl_sock *sk, nl_cb *cb)
{
    static auto real = next<int (*)(nl_sock *, nl_cb *)>("nl_recvmsgs");
    if (hooks::fail_receives > 0) {
        hooks::fail_receives--;
        return -kNleNomem;
    }
    return real(sk, cb);
}

} // extern "C"
