/* SPDX-License-Identifier: MIT */
// Calls of libnimbo into libc and libnl, counted or failed on demand by the
// guest test program (its definitions take precedence over the libraries').
#pragma once

#include <string>

namespace hooks {

extern int family_resolves;   // id look-ups of any family but "nlctrl"
extern int nlctrl_resolves;
extern int iwname_ioctls;     // SIOCGIWNAME through ioctl
extern int last_ioctl_fd;
extern int fail_sends;        // the next n sends fail
extern int fail_receives;     // the next n nl_recvmsgs calls fail
extern int fail_nlctrl;       // the next n look-ups of "nlctrl" fail
// The next id look-up of this family is answered late: its receives time
// out until the library gives up, the controller's answer left unread.
extern std::string stall_family;

} // namespace hooks
