/* SPDX-License-Identifier: MIT */
// The check framework of the in-guest test programs (the guests' sysroot
// has no GoogleTest): expectations that print what failed and go on, tests
// run by name, and the file helpers the programs share.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <iostream>
#include <source_location>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace test_support {

// A tally of expectations; each failure prints its line and what it saw.
class checker {
public:
    bool expect(bool ok, const std::string &what,
                std::source_location loc = std::source_location::current())
    {
        ++checks_;
        if (!ok) {
            ++failures_;
            std::cout << "    " << loc.line() << ": " << what << std::endl;
        }
        return ok;
    }

    template <typename A, typename B>
    bool expect_eq(const A &got, const B &want, const std::string &what,
                   std::source_location loc = std::source_location::current())
    {
        if (got == want)
            return expect(true, what, loc);
        return expect(false, what + ": got " + show(got) + ", want " + show(want), loc);
    }

    int checks() const { return checks_; }
    int failures() const { return failures_; }

    // Prints "NAME: N checks, M failed"; the exit status, 0 when none failed.
    int finish(const char *name) const
    {
        std::cout << name << ": " << checks_ << " checks, " << failures_ << " failed" << std::endl;
        return failures_ ? 1 : 0;
    }

private:
    // Texts quoted, their line ends shown, so multi-line logs stay one line.
    template <typename T>
    static std::string show(const T &v)
    {
        std::ostringstream s;
        if constexpr (std::is_convertible_v<const T &, std::string>) {
            s << '"';
            for (char c : std::string(v))
                (c == '\n' ? s << "\\n" : s << c);
            s << '"';
        } else if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
            s << int(v);
        } else {
            s << v;
        }
        return s.str();
    }

    int checks_ = 0;
    int failures_ = 0;
};

// The checker of the test that runs now: run_tests gives each its own.
inline checker &current_checker()
{
    static checker c;
    return c;
}

inline bool expect(bool ok, const std::string &what,
                   std::source_location loc = std::source_location::current())
{
    return current_checker().expect(ok, what, loc);
}

template <typename A, typename B>
bool expect_eq(const A &got, const B &want, const std::string &what,
               std::source_location loc = std::source_location::current())
{
    return current_checker().expect_eq(got, want, what, loc);
}

struct guest_test {
    const char *name;
    std::function<void()> run;
};

inline bool listing(int argc, char **argv)
{
    return argc == 2 && std::string(argv[1]) == "--list";
}

// "--list" prints the names, one a line. Otherwise runs the tests named
// (all, when none is), each followed by "ok - NAME" or "not ok - NAME";
// the exit status is 1 when any failed.
inline int run_tests(const std::vector<guest_test> &tests, int argc, char **argv)
{
    if (listing(argc, argv)) {
        for (const guest_test &t : tests)
            std::cout << t.name << "\n";
        return 0;
    }
    int failed = 0;
    for (const guest_test &t : tests) {
        bool selected = argc < 2;
        for (int i = 1; i < argc; i++)
            selected |= std::string(argv[i]) == t.name;
        if (!selected)
            continue;
        current_checker() = checker();
        t.run();
        bool ok = current_checker().failures() == 0;
        std::cout << (ok ? "ok - " : "not ok - ") << t.name << std::endl;
        failed += !ok;
    }
    return failed ? 1 : 0;
}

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

} // namespace test_support
