/* SPDX-License-Identifier: MIT */
// Calls of libnimbo into libc and libnl, counted or failed on demand by the
// guest test program (its definitions take precedence over the libraries').
#pragma once

namespace hooks {

extern int family_resolves;   // genl_ctrl_resolve of anything but "nlctrl"
extern int nlctrl_resolves;
extern int iwname_ioctls;     // SIOCGIWNAME through ioctl
extern int last_ioctl_fd;
extern int fail_sends;        // the next n nl_send_auto calls fail
extern int fail_receives;     // the next n nl_recvmsgs calls fail
extern int fail_nlctrl;       // the next n resolves of "nlctrl" fail

} // namespace hooks
