/* SPDX-License-Identifier: MIT */
// Collects what a piece of code writes to a descriptor (stdout by default)
// by pointing the descriptor at an unlinked temporary file meanwhile.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class fd_capture {
public:
	explicit fd_capture(int target = STDOUT_FILENO) : target_(target)
	{
		flush();
		char path[] = "/tmp/devlibs-capture.XXXXXX";
		file_ = ::mkstemp(path);
		if (file_ < 0) {
			std::perror("mkstemp");
			std::abort();
		}
		::unlink(path);
		saved_ = ::dup(target_);
		::dup2(file_, target_);
	}

	~fd_capture() { restore(); ::close(file_); }
	fd_capture(const fd_capture &) = delete;
	fd_capture &operator=(const fd_capture &) = delete;

	// Stops capturing and returns everything written meanwhile.
	std::string finish()
	{
		restore();
		std::string out;
		char buf[512];
		ssize_t n;
		for (off_t at = 0; (n = ::pread(file_, buf, sizeof(buf), at)) > 0; at += n)
			out.append(buf, static_cast<size_t>(n));
		return out;
	}

private:
	void flush() const
	{
		if (target_ == STDOUT_FILENO)
			std::fflush(stdout);
		else if (target_ == STDERR_FILENO)
			std::fflush(stderr);
	}

	void restore()
	{
		if (saved_ < 0)
			return;
		flush();
		::dup2(saved_, target_);
		::close(saved_);
		saved_ = -1;
	}

	int target_;
	int file_ = -1;
	int saved_ = -1;
};
