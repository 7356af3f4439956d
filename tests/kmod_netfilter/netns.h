/* SPDX-License-Identifier: MIT */
// Entering a named network namespace (as made by `ip netns add`).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

namespace kmod_netfilter {

// Moves the calling thread into the namespace NAME (or the path NAME when it
// holds a '/'; "-" stays put). Sockets opened afterwards belong to it.
inline bool enter_netns(const std::string& name)
{
    if (name == "-")
        return true;
    const bool is_path = name.find('/') != std::string::npos;
    const std::string paths[] = {is_path ? name : "/run/netns/" + name,
                                 is_path ? name : "/var/run/netns/" + name};
    for (const auto& path : paths) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        int rc = setns(fd, CLONE_NEWNET);
        close(fd);
        return rc == 0;
    }
    return false;
}

}  // namespace kmod_netfilter
