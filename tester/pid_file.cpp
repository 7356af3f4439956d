// SPDX-License-Identifier: MIT
#include "pid_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "test.h"

// Writes the process id as zero-terminated decimal text to the configured path, replacing what was
// there, and unlinks it later; without a path both calls return 0 and touch nothing.
int write_pid_file(test *t)
{
    if (!t->pidfile)
        return 0;
    const int fd = open(t->pidfile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    char buf[8];
    const int len = snprintf(buf, sizeof buf, "%d", static_cast<int>(getpid()));
    // The digits and their terminating zero; a pid needs at most 7 digits.
    const ssize_t want = (len >= 0 && len < static_cast<int>(sizeof buf)) ? len + 1 : -1;
    const bool written = want > 0 && write(fd, buf, static_cast<size_t>(want)) == want;
    // close may overwrite errno, so a failed write's code is put back below; when just close
    // fails, its own errno stands.
    const int saved = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        if (!written)
            errno = saved;
        return -1;
    }
    return 0;
}

int remove_pid_file(test *t)
{
    if (!t->pidfile)
        return 0;
    return unlink(t->pidfile->c_str());
}
