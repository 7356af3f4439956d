// SPDX-License-Identifier: MIT
#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    char path[] = "/tmp/wlanif_cli_test.XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0)
        std::abort();
    unlink(path);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    take();
}

std::string StdoutCapture::take()
{
    std::string out;
    if (saved_ < 0)
        return out;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(file_, buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, size_t(n));
    close(file_);
    file_ = -1;
    return out;
}
