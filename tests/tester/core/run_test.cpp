// SPDX-License-Identifier: MIT
// The run wrapper with stand-in drivers: pid file, server loop, one-off,
// fatal set-up failures and stop signals.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/select.h>
#include <thread>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ctrl_state.h"
#include "errors.h"
#include "helpers.h"
#include "run.h"
#include "test.h"
#include "test_support/child.h"
#include "test_support/proc.h"
#include "test_support/wait.h"

namespace {

TEST(PidFile, HoldsThePidForTheOwnerOnly)
{
    temp_dir dir;
    test_record t;
    t->pidfile = dir.file("tarvo3.pid");
    const mode_t old_mask = umask(0);  // the mode must not depend on the umask
    ASSERT_EQ(write_pid_file(t.t), 0);
    umask(old_mask);

    struct stat st;
    ASSERT_EQ(stat(t->pidfile->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The digits and their terminating zero byte.
    const std::string digits = std::to_string(getpid());
    EXPECT_EQ(read_file(*t->pidfile), digits + std::string(1, '\0'));

    EXPECT_EQ(remove_pid_file(t.t), 0);
    EXPECT_NE(access(t->pidfile->c_str(), F_OK), 0);
}

TEST(PidFile, NothingToDoWithoutOne)
{
    test_record t;
    EXPECT_EQ(write_pid_file(t.t), 0);
    EXPECT_EQ(remove_pid_file(t.t), 0);
}

TEST(PidFile, UnwritablePathFails)
{
    test_record t;
    t->pidfile = "/nonexistent-dir/tarvo3.pid";
    EXPECT_EQ(write_pid_file(t.t), -1);
}

// What a stand-in driver saw; the wrapper runs in this process, or in a
// death-test child that writes its findings to the test's output.
struct server_log {
    static inline int calls;
    static inline std::string pidfile;
    static inline bool pidfile_seen;
};

class RunWrapper : public testing::Test {
protected:
    temp_dir dir;
    std::string log = dir.file("log");
    test_record t;

    void SetUp() override
    {
        server_log::calls = 0;
        server_log::pidfile_seen = false;
        t->role = 's';
        t->pidfile = server_log::pidfile = dir.file("pid");
        t->output = fopen(log.c_str(), "w");
        ASSERT_NE(t->output, nullptr);
    }
    void TearDown() override
    {
        set_stop_signal_handler(nullptr);
        fclose(t->output);
        t->output = stdout;
    }
    bool pidfile_exists() const { return access(t->pidfile->c_str(), F_OK) == 0; }
};

int failing_test(test *)
{
    ++server_log::calls;
    server_log::pidfile_seen = access(server_log::pidfile.c_str(), F_OK) == 0;
    last_error = ERR_CTRL_CLOSED;
    return -1;
}

int failing_setup(test *)
{
    last_error = ERR_CTRL_CLOSED;
    return -2;
}

int not_called(test *)
{
    ADD_FAILURE() << "wrong role driver";
    return -1;
}

TEST_F(RunWrapper, OneOffServerStopsAfterAFailedTest)
{
    t->one_off = 1;
    EXPECT_EQ(run_role_with(t.t, {not_called, failing_test}), 0);
    EXPECT_EQ(server_log::calls, 1);
    EXPECT_TRUE(server_log::pidfile_seen);
    EXPECT_FALSE(pidfile_exists());
    EXPECT_EQ(read_file(log), "tarvo3: error - control socket has closed unexpectedly\n");

    struct sigaction sa;
    sigaction(SIGTERM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST_F(RunWrapper, FailedSetUpEndsTheServer)
{
    EXPECT_EXIT(run_role_with(t.t, {not_called, failing_setup}),
                testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(log), "tarvo3: error - control socket has closed unexpectedly\n"
                              "tarvo3: exiting\n");
    EXPECT_FALSE(pidfile_exists());
}

// Serves two tests, checks the second starts clean, stops on the third.
int serve_until_stopped(test *t)
{
    switch (++server_log::calls) {
    case 1:
        t->title = "first client";
        t->settings->tos = 16;
        return 0;
    case 2:
        fprintf(t->output, "second test: title %s, tos %d\n",
                t->title ? "kept" : "cleared", t->settings->tos);
        last_error = ERR_CTRL_CLOSED;
        return -1;
    default: {
        fflush(t->output);
        // Stays pending until the driver waits where stops are let in.
        raise(SIGTERM);
        timespec wait{5, 0};
        pselect(0, nullptr, nullptr, nullptr, &wait, stops_allowed_mask());
        return 0;
    }
    }
}

TEST_F(RunWrapper, StopSignalEndsTheServerLoop)
{
    EXPECT_EXIT(run_role_with(t.t, {not_called, serve_until_stopped}),
                testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(log), "second test: title cleared, tos 0\n"
                              "tarvo3: error - control socket has closed unexpectedly\n"
                              "tarvo3: interrupt - the server has terminated\n");
    EXPECT_FALSE(pidfile_exists());
}

// Stops that land outside the driver's select: in a blocking call that a
// stops_allowed guard spans, and pending still when the test has ended.
int stopped_in_blocking_read(test *t)
{
    fflush(t->output);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // Created with the stops blocked, so the signal goes to this thread;
    // sent once this thread sleeps in the read.
    std::thread([] {
        test_support::wait_until(
            [] {
                return test_support::process_state(getpid()) == 'S' &&
                       test_support::current_syscall(getpid()) == SYS_read;
            },
            std::chrono::seconds(10));
        kill(getpid(), SIGTERM);
    }).detach();
    char c;
    {
        stops_allowed stops;
        (void)read(fds[0], &c, 1);  // nothing is ever written
    }
    fprintf(t->output, "the read returned\n");
    return 0;
}

int stopped_before_the_end(test *t)
{
    raise(SIGTERM);
    fprintf(t->output, "test over\n");
    return 0;
}

TEST_F(RunWrapper, StopsOutsideTheSelectTakeTheInterruptPath)
{
    t->one_off = 1;
    const struct {
        int (*driver)(test *);
        const char *log;
    } cases[] = {
        {stopped_in_blocking_read, "tarvo3: interrupt - the server has terminated\n"},
        {stopped_before_the_end, "test over\ntarvo3: interrupt - the server has terminated\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(run_role_with(t.t, {not_called, c.driver}), testing::ExitedWithCode(1), "");
        EXPECT_EQ(read_file(log), c.log);
        EXPECT_FALSE(pidfile_exists());
        fflush(t->output);
        ASSERT_EQ(ftruncate(fileno(t->output), 0), 0);
        ASSERT_EQ(fseek(t->output, 0, SEEK_SET), 0);
    }
}

TEST_F(RunWrapper, UnwritablePidFileIsFatal)
{
    t->pidfile = "/nonexistent-dir/tarvo3.pid";
    errno = 0;
    EXPECT_EXIT(run_role_with(t.t, {not_called, failing_test}),
                testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(log), "tarvo3: error - unable to write PID file: " +
                                  std::string(strerror(ENOENT)) + "\n");
}

TEST_F(RunWrapper, ClientResult)
{
    t->role = 'c';
    t->pidfile.reset();
    EXPECT_EQ(run_role_with(t.t, {[](test *) { return 0; }, not_called}), 0);
    EXPECT_EXIT(run_role_with(t.t, {failing_test, not_called}),
                testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(log), "tarvo3: error - control socket has closed unexpectedly\n");
}

// Prints and allocates without pause, as a server does while it starts or
// reports, and waits briefly in its select now and then.
int print_and_wait(test *t)
{
    // Stopped now, the server reports what it has, which allocates too.
    t->state = CTRL_TEST_RUNNING;
    t->stats_callback = nullptr;
    t->on_test_finish = nullptr;
    t->reporter_callback = [](test *tt) {
        free(malloc(8192));
        fprintf(tt->output, "%s", "report\n");
    };
    for (int i = 0; i < 1000000; ++i) {
        fprintf(t->output, "line %d\n", i);
        // Past the allocator's per-thread cache, so that its lock is taken.
        free(malloc(2048 + static_cast<size_t>(i % 64) * 1024));
        if (i % 4096 == 0) {
            timespec wait{0, 1000000};
            pselect(0, nullptr, nullptr, nullptr, &wait, stops_allowed_mask());
        }
    }
    return 0;
}

// Exit status of pid, or -1 (and the process killed) if it does not end in
// time. Once it has started printing to log, keeps sending SIGTERM while it
// waits.
int stop_and_wait(pid_t pid, const std::string &log, std::chrono::milliseconds limit)
{
    bool printing = false;
    const std::optional<int> status = test_support::wait_child(
        pid, limit,
        [&] {
            struct stat st;
            printing = printing || (stat(log.c_str(), &st) == 0 && st.st_size > 0);
            if (printing)
                kill(pid, SIGTERM);
        },
        std::chrono::microseconds(50));
    return status ? test_support::exit_code(*status) : -1;
}

// A stop signal that lands while the C library holds a lock must not hang
// the interrupt path: every try ends with the interrupt message.
TEST_F(RunWrapper, StopSignalsWhilePrintingNeverHang)
{
    t->one_off = 1;
    t->pidfile.reset();
    for (int attempt = 0; attempt < 300; ++attempt) {
        fflush(t->output);
        if (ftruncate(fileno(t->output), 0) != 0 || fseek(t->output, 0, SEEK_SET) != 0)
            FAIL() << "cannot reset the log";
        // The child starts with SIGTERM blocked: the first signals wait for
        // the wrapper's handler.
        sigset_t stops, old_mask;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigprocmask(SIG_BLOCK, &stops, &old_mask);
        const pid_t pid = fork();
        if (pid == 0) {
            // With a second thread the C library takes its locks for real.
            // It inherits the blocked SIGTERM, so the signals go to the
            // wrapper's thread.
            std::thread([] { pause(); }).detach();
            run_role_with(t.t, {not_called, print_and_wait});
            _exit(0);
        }
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        ASSERT_GE(pid, 0);
        ASSERT_EQ(stop_and_wait(pid, log, std::chrono::seconds(10)), 1) << "try " << attempt;
        const std::string out = read_file(log);
        const std::string tail = "tarvo3: interrupt - the server has terminated\n";
        ASSERT_GE(out.size(), tail.size()) << "try " << attempt;
        ASSERT_EQ(out.substr(out.size() - tail.size()), tail) << "try " << attempt;
    }
}

} // namespace
