/* SPDX-License-Identifier: MIT */
// Small helpers of the in-guest check programs: files in debugfs and sysfs,
// and a tally of failed expectations.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string read_file(const std::string &path)
{
	std::string out;
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "<cannot open " + path + ">";
	char buf[1024];
	ssize_t n;
	// Bounded: the files read here are small logs.
	for (int rounds = 0; rounds < 1024 && (n = ::read(fd, buf, sizeof(buf))) > 0; ++rounds)
		out.append(buf, static_cast<size_t>(n));
	::close(fd);
	return out;
}

inline bool write_file(const std::string &path, const std::string &text)
{
	int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	::close(fd);
	return ok;
}

inline std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string strprintf(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	std::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

class checker {
public:
	// Prints the failed expectation with both sides.
	template <typename T>
	void equal(const std::string &what, const T &got, const T &want)
	{
		++checks_;
		if (got == want)
			return;
		++failures_;
		std::printf("FAIL: %s\n  got:  %s\n  want: %s\n", what.c_str(), show(got).c_str(),
			    show(want).c_str());
	}

	void require(const std::string &what, bool ok)
	{
		++checks_;
		if (!ok) {
			++failures_;
			std::printf("FAIL: %s\n", what.c_str());
		}
	}

	int finish(const char *name) const
	{
		std::printf("%s: %d checks, %d failed\n", name, checks_, failures_);
		return failures_ ? 1 : 0;
	}

private:
	static std::string show(const std::string &s) { return "\"" + escape(s) + "\""; }
	static std::string show(int v) { return std::to_string(v); }

	static std::string escape(const std::string &s)
	{
		std::string out;
		for (char c : s) {
			if (c == '\n')
				out += "\\n";
			else
				out += c;
		}
		return out;
	}

	int checks_ = 0;
	int failures_ = 0;
};
