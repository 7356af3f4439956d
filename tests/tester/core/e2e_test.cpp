// SPDX-License-Identifier: MIT
// The tarvo3 program itself: what it prints where, and its exit status.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "harness.h"
#include "helpers.h"

namespace {

using namespace std::chrono_literals;

using e2e::outcome;
using e2e::process;
using test_support::wait_until;

const std::string usage = read_file(TARVO3_USAGE_FILE);

outcome run(const std::vector<std::string> &args)
{
    temp_dir dir;
    process p(args, dir.file("out"), dir.file("err"));
    outcome r;
    r.status = p.wait(10s);
    r.out = p.out();
    r.err = p.err();
    return r;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A loopback port held bound but not listening: connections to it are
// refused for as long as the holder lives.
struct closed_port {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    closed_port()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~closed_port() { close(fd); }
};

TEST(Program, VersionBanner)
{
    utsname u;
    ASSERT_EQ(uname(&u), 0);
    const std::string banner =
        std::string("tarvo 3.1 (with Velmora speedtest)\n") + u.sysname + " " +
        u.nodename + " " + u.release + " " + u.version + " " + u.machine + "\n" +
        "Optional features available: CPU affinity setting, IPv6 flow label, "
        "TCP congestion algorithm setting, sendfile / zerocopy\n";

    for (const auto &args : {std::vector<std::string>{"-v"},
                             {"--version"},
                             {"-s", "-v", "-P", "500", "--bogus"}}) {
        const outcome r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Program, HelpPrintsTheUsageAndFails)
{
    ASSERT_FALSE(usage.empty());
    for (const char *opt : {"-h", "--help"}) {
        const outcome r = run({opt});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage);
    }
}

TEST(Program, ParameterErrors)
{
    struct {
        std::vector<std::string> args;
        const char *text;
    } const table[] = {
        {{"-t", "5"}, "must either be a client (-c) or server (-s)"},
        {{"-c", "host", "-s"}, "cannot be both server and client"},
        {{"-s", "-t", "5"}, "some option you are trying to set is client only"},
        {{"-s", "-i", "61"}, "invalid report interval (min = 0.1, max = 60 seconds)"},
        {{"-P", "500", "-v"}, "number of parallel streams too large (maximum = 128)"},
        {{"-c", "host", "--no-fq-socket-pacing"},
         "an option you are trying to set is not implemented yet"},
    };
    for (const auto &row : table) {
        const outcome r = run(row.args);
        EXPECT_EQ(r.status, 1) << row.text;
        EXPECT_EQ(r.out, std::string("tarvo3: parameter error - ") + row.text + "\n");
        EXPECT_EQ(r.err, "\n" + usage);
    }
}

TEST(Program, GetoptDiagnosticBeforeTheUsage)
{
    for (const char *bad : {"--bogus", "-c", "-q"}) {
        const outcome r = run({bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.out, "") << bad;
        ASSERT_GT(r.err.size(), usage.size()) << bad;
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage) << bad;
        EXPECT_EQ(r.err.find("Usage:"), r.err.size() - usage.size()) << bad;
    }
}

TEST(Program, ParameterErrorGoesToTheLogFile)
{
    temp_dir dir;
    const std::string log = dir.file("tarvo3.log");
    const outcome r = run({"--logfile", log, "-s", "-O", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(log),
              "tarvo3: parameter error - some option you are trying to set is client only\n");
    EXPECT_EQ(r.err, "\n" + usage);
}

TEST(Program, ClientWithoutServerFails)
{
    closed_port refused;
    ASSERT_NE(refused.port, 0);
    const outcome r = run({"-c", "127.0.0.1", "-p", std::to_string(refused.port), "-t", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("tarvo3: error - ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("tarvo Done."), std::string::npos);
}

// A host that cannot be resolved: the message says why, not just ": ". The
// name is one the resolver refuses without asking any server.
TEST(Program, UnresolvableHostSaysWhy)
{
    const outcome r = run({"-c", "::1", "-4", "-p", "5201", "-t", "1"});
    EXPECT_EQ(r.status, 1);
    const std::string head = "tarvo3: error - unable to connect to server: ";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_GT(r.out.size(), head.size() + 1) << r.out;
}

// Whether the process sleeps in select(), from the kernel's wait channel.
bool waits_in_select(pid_t pid)
{
    const std::string wchan = read_file("/proc/" + std::to_string(pid) + "/wchan");
    return wchan.find("poll_schedule_timeout") != std::string::npos ||
           wchan.find("select") != std::string::npos;
}

// While the server runs, its pid file names it; however it ends, the file
// goes with it.
void expect_pid_file_lifetime(const std::string &pidfile, pid_t expected_pid)
{
    // Generous bounds: a loaded machine may take a while to start the
    // server, and the file may be seen before its text is written.
    std::string content;
    const bool written = wait_until(
        [&] {
            content = read_file(pidfile);
            return !content.empty() && content.back() == '\0';
        },
        20s);
    EXPECT_TRUE(written) << "no complete pid file: \"" << content << '"';
    if (written) {
        struct stat st;
        if (stat(pidfile.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        const pid_t pid = std::stoi(content);
        if (expected_pid > 0) {
            EXPECT_EQ(pid, expected_pid);
        }
        // The stop signal jumps out of whatever the server is doing; sent
        // while it still prints its banner it could leave the output lock
        // taken. Wait (bounded) until it sleeps in its select.
        wait_until([&] { return waits_in_select(pid); }, 20s);
        kill(pid, SIGTERM);
    }
    EXPECT_TRUE(wait_until([&] { return !exists(pidfile); }, 20s)) << "pid file left behind";
}

TEST(Program, OneOffServerPidFile)
{
    temp_dir dir;
    const std::string pidfile = dir.file("tarvo3.pid");
    // Port 0: no client connects, and a port of the kernel's choosing cannot
    // be taken by a test running beside this one.
    process server({"-s", "-1", "-p", "0", "-I", pidfile}, dir.file("out"), dir.file("err"));
    expect_pid_file_lifetime(pidfile, server.pid());
    EXPECT_EQ(server.wait(10s), 1);
    EXPECT_NE(read_file(dir.file("out")).find("tarvo3: interrupt - the server has terminated\n"),
              std::string::npos);
}

TEST(Program, DaemonPidFile)
{
    temp_dir dir;
    const std::string pidfile = dir.file("tarvo3.pid");
    process parent({"-s", "-D", "-p", "0", "-I", pidfile}, dir.file("out"), dir.file("err"));
    // The starting process leaves at once; the daemon carries on alone.
    EXPECT_EQ(parent.wait(10s), 0);
    expect_pid_file_lifetime(pidfile, 0);
    EXPECT_EQ(read_file(dir.file("out")), "");
}

} // namespace
