// SPDX-License-Identifier: MIT
// The program itself: help, usage and the interface check, which need no
// driver (on this host no interface is wireless).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

struct Result {
    std::string output;
    int status;
};

Result run(std::vector<std::string> args)
{
    args.insert(args.begin(), WLANIF_CLI_PATH);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        return {"pipe failed", -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (err != 0) {
        close(out[0]);
        return {"spawn failed", -1};
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

size_t lines(const std::string &s)
{
    size_t n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

TEST(Program, HelpForOneCommand)
{
    Result r = run({"help", "g_freq"});
    EXPECT_EQ(r.output, std::string("[cmd] g_freq: ") + WLANIF_CLI_PATH + " <ifname> g_freq\n");
    EXPECT_EQ(r.status, 255);
}

TEST(Program, FullHelp)
{
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"wlan0"}, {"help"}, {"help", "nosuch"}, {"help", "G_FREQ"}}) {
        Result r = run(args);
        EXPECT_EQ(r.output.rfind("Usage:\n[mesh_event_enable]: ", 0), 0u) << args[0];
        EXPECT_EQ(lines(r.output), 63u) << args[0];
        EXPECT_EQ(r.status, 255) << args[0];
    }
}

TEST(Program, InterfaceCheckedBeforeCommand)
{
    for (const char *cmd : {"g_freq", "nosuch"}) {
        Result r = run({"lo", cmd});
        EXPECT_EQ(r.output, "cli: wlanifIfnameToFamilyName lo failed!\n") << cmd;
        EXPECT_EQ(r.status, 255) << cmd;
    }
}

} // namespace
