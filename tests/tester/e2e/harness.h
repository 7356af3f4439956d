/* SPDX-License-Identifier: MIT */
// Running tarvo3 servers and clients on loopback: processes with their
// output in files, bounded waits, free ports, and the figures the client
// prints with -d. Built once, in harness.cpp (with std::regex), so that
// the test files compile quickly.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "test_support/proc.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"

namespace e2e {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;
using test_support::listening_on;
using test_support::read_file;
using test_support::temp_dir;
using test_support::wait_until;

std::vector<std::string> lines_of(const std::string &text);

// The lines of text that match the (ECMAScript) pattern.
int count_matches(const std::string &text, const std::string &pattern);

// The groups of the pattern's first match in text: the whole match, then
// each group; empty when nothing matches.
std::vector<std::string> first_match(const std::string &text, const std::string &pattern);

// first_match of every line that matches, in order.
std::vector<std::vector<std::string>> line_matches(const std::string &text,
                                                   const std::string &pattern);

// Sets an environment variable for the processes started in its scope.
class scoped_env {
public:
    scoped_env(const char *name, const char *value) : name_(name)
    {
        if (const char *old = getenv(name))
            old_ = old;
        setenv(name, value, 1);
    }
    ~scoped_env()
    {
        if (old_.empty())
            unsetenv(name_);
        else
            setenv(name_, old_.c_str(), 1);
    }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

private:
    const char *name_;
    std::string old_;
};

// The tester's deadlines at a fifth: a test that waits for one to pass
// need not wait 10 s or more.
inline const char *const short_deadlines = "0.2";

// A tarvo3 process with stdout and stderr in files of its own.
class process {
public:
    // before_exec runs in the child, just before the program starts.
    process(const std::vector<std::string> &args, const std::string &out, const std::string &err,
            void (*before_exec)() = nullptr);
    ~process();
    process(const process &) = delete;
    process &operator=(const process &) = delete;

    bool running();
    // Exit status within the limit, or -1 (killed after the limit, or by a
    // signal).
    int wait(std::chrono::milliseconds limit);
    void signal(int signo);
    pid_t pid() const { return pid_; }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

    // Polls the output until it holds text, within the limit.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds limit = 5s);

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string out_, err_;
};

struct outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The first of count ports in a row that nobody holds now, outside the
// ephemeral range.
int free_port(int count = 1);

// CPU seconds a process has used, from /proc.
inline double cpu_seconds(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A server on a free port, with its own files; stopped at the end.
class server {
public:
    explicit server(std::vector<std::string> extra = {}, void (*before_exec)() = nullptr);
    int port() const { return port_; }
    process &proc() { return *proc_; }
    std::string out() const { return proc_ ? proc_->out() : ""; }
    // Waits until the server is listening for its next client: its banner
    // has been printed count times.
    bool wait_listening(int count, std::chrono::milliseconds limit = 10s);
    // Waits until the server has taken every connection waiting on its
    // listener (and so done with it what it does first).
    bool wait_accepted(std::chrono::milliseconds limit = 10s);
    const temp_dir &dir() const { return dir_; }

private:
    temp_dir dir_;
    int port_ = 0;
    std::unique_ptr<process> proc_;
};

// Runs a client against host:port to its end (at most limit).
outcome run_client(const std::string &host, int port, const std::vector<std::string> &extra,
                   std::chrono::milliseconds limit = 40s);

// The documents a client prints with -d, parsed.
struct json_doc {
    cJSON *root = nullptr;
    explicit json_doc(cJSON *r) : root(r) {}
    ~json_doc() { cJSON_Delete(root); }
    json_doc(const json_doc &) = delete;
    json_doc &operator=(const json_doc &) = delete;
};

// The document printed after the line heading, or null.
cJSON *debug_document(const std::string &out, const std::string &heading);

struct stream_bytes {
    int id;
    double bytes;
};

std::vector<stream_bytes> streams_of(const cJSON *results);

// Room for the data still in flight when the server closed its sockets:
// the sender's and the receiver's socket buffers at their largest.
double socket_buffer_room();

// The two totals of every stream of a client run with -d: what the sender
// counted and what the receiver counted, by stream id.
struct totals {
    std::vector<stream_bytes> sent, received;
};

totals totals_of(const std::string &client_out, bool reverse);

// The receiver never counts more than the sender, and less only by what
// the socket buffers can hold.
void expect_consistent(const std::string &client_out, bool reverse, size_t streams);

}  // namespace e2e
