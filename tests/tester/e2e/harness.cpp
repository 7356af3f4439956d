// SPDX-License-Identifier: MIT
#include "harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <regex>

#include "test_support/child.h"

namespace e2e {

// Starts the program under test in child processes with their output in files, waits for them
// within limits and reads back what they printed. A server tries fresh ports until its child
// listens, while run_client runs one child to its end and returns its status and output. The
// parsing helpers cut that output into lines, regex groups and cJSON documents, from which
// totals_of sorts the byte counts into sent and received for expect_consistent to compare.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        // Steps past the newline, so a final one adds no empty line: "a\n\nb\n" gives "a", "" and
        // "b".
        pos = nl + 1;
    }
    return lines;
}

int count_matches(const std::string &text, const std::string &pattern)
{
    const std::regex re(pattern);
    int n = 0;
    // Searching line by line lets ^ in a pattern match at the start of each line; a line counts
    // once however many matches it holds.
    for (const std::string &line : lines_of(text))
        if (std::regex_search(line, re))
            ++n;
    return n;
}

namespace {

std::vector<std::string> groups(const std::smatch &m)
{
    // Copies the groups, since the match only points into the searched string. A group that took
    // no part becomes an empty string, which keeps the indices in step with the pattern.
    std::vector<std::string> g;
    for (const auto &sub : m)
        g.push_back(sub.str());
    return g;
}

}  // namespace

std::vector<std::string> first_match(const std::string &text, const std::string &pattern)
{
    std::smatch m;
    const std::regex re(pattern);
    return std::regex_search(text, m, re) ? groups(m) : std::vector<std::string>{};
}

std::vector<std::vector<std::string>> line_matches(const std::string &text,
                                                   const std::string &pattern)
{
    const std::regex re(pattern);
    std::vector<std::vector<std::string>> found;
    for (const std::string &line : lines_of(text)) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            found.push_back(groups(m));
    }
    return found;
}

process::process(const std::vector<std::string> &args, const std::string &out,
                 const std::string &err, void (*before_exec)())
    : out_(out), err_(err)
{
    pid_ = fork();
    if (pid_ == 0) {
        // O_TRUNC matters when a server is retried: each attempt reuses the same file names and
        // must not keep the earlier output.
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        if (before_exec)
            before_exec();
        std::vector<char *> argv{const_cast<char *>(TARVO3_BIN)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVO3_BIN, argv.data());
        // Reached only if execv fails. _exit leaves out the exit handlers and stdio buffers the
        // child inherited from the test process.
        _exit(127);
    }
}

process::~process()
{
    // running() also reaps a child that has ended, so the kill goes only to a pid that still
    // belongs to this object.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool process::running()
{
    if (pid_ <= 0 || exited_)
        return false;
    int status;
    // A child can be reaped only once, so the status is stored here and exited_ keeps later calls
    // from waiting on the pid again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int process::wait(std::chrono::milliseconds limit)
{
    if (!running())
        return status_;
    const std::optional<int> status = test_support::wait_child(pid_, limit);
    // Set on a timeout too, so that the destructor neither signals nor waits for this pid again.
    exited_ = true;
    if (!status)
        ADD_FAILURE() << "tarvo3 did not end in time";
    status_ = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return status_;
}

void process::signal(int signo)
{
    kill(pid_, signo);
}

bool process::wait_for_output(const std::string &text, std::chrono::milliseconds limit)
{
    // Once the process has ended its output is final: one more look says it.
    wait_until([&] { return out().find(text) != std::string::npos || !running(); }, limit);
    return out().find(text) != std::string::npos;
}

namespace {

bool port_free(int port)
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    // With IPV6_V6ONLY off the bind covers IPv4 as well, so a port held on either family counts as
    // taken.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_any;
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

int free_port(int count)
{
    static std::mt19937 gen(static_cast<unsigned>(getpid()) ^
                            static_cast<unsigned>(clock::now().time_since_epoch().count()));
    // Keeps the whole run inside the range: with count 3 the highest pick is 29997, which uses
    // 29997 to 29999.
    std::uniform_int_distribution<int> pick(20000, 29999 - std::max(0, count - 1));
    for (int tries = 0; tries < 200; ++tries) {
        const int port = pick(gen);
        int n = 0;
        while (n < count && port_free(port + n))
            ++n;
        if (n == count)
            return port;
    }
    return 0;
}

server::server(std::vector<std::string> extra, void (*before_exec)())
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The probe in free_port has closed its socket by now, so another process can take the
        // port first; each attempt therefore picks anew.
        port_ = free_port();
        std::vector<std::string> args{"-s", "-p", std::to_string(port_)};
        args.insert(args.end(), extra.begin(), extra.end());
        proc_ = std::make_unique<process>(args, dir_.file("server.out"), dir_.file("server.err"),
                                          before_exec);
        // A JSON server prints no banner.
        const bool json = std::find(extra.begin(), extra.end(), "-J") != extra.end();
        if (json) {
            // Ends early if the child dies; the check after it tells that case from success.
            wait_until([&] { return !proc_->running() || listening_on(port_); }, 5s);
            if (listening_on(port_))
                return;
        } else if (proc_->wait_for_output("Server listening on")) {
            return;
        }
        proc_.reset();
    }
    ADD_FAILURE() << "the server did not start";
}

bool server::wait_listening(int count, std::chrono::milliseconds limit)
{
    return wait_until([&] { return count_matches(out(), "^Server listening on ") >= count; },
                      limit);
}

bool server::wait_accepted(std::chrono::milliseconds limit)
{
    return wait_until(
        [&] {
            // For a listening socket the receive queue is the number of connections not yet
            // accepted, so zero means none is waiting.
            for (const test_support::tcp_socket &s : test_support::tcp_sockets_on(port_))
                if (s.state == test_support::tcp_listen && s.receive_queue == 0)
                    return true;
            return false;
        },
        limit);
}

outcome run_client(const std::string &host, int port, const std::vector<std::string> &extra,
                   std::chrono::milliseconds limit)
{
    temp_dir dir;
    std::vector<std::string> args{"-c", host, "-p", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    // Declared after dir, so it is destroyed first, while its output files' directory still
    // exists.
    process p(args, dir.file("out"), dir.file("err"));
    outcome r;
    r.status = p.wait(limit);
    r.out = p.out();
    r.err = p.err();
    return r;
}

cJSON *debug_document(const std::string &out, const std::string &heading)
{
    const size_t at = out.find(heading + "\n");
    if (at == std::string::npos)
        return nullptr;
    const char *start = out.c_str() + at + heading.size() + 1;
    // The zero lets other output follow the JSON value. The caller owns the result, which json_doc
    // frees.
    return cJSON_ParseWithOpts(start, nullptr, 0);
}

std::vector<stream_bytes> streams_of(const cJSON *results)
{
    std::vector<stream_bytes> v;
    const cJSON *streams = cJSON_GetObjectItemCaseSensitive(results, "streams");
    const cJSON *s;
    cJSON_ArrayForEach(s, streams) {
        // Bytes come from valuedouble because valueint stops at INT_MAX, about 2 GB.
        v.push_back(
            {cJSON_GetObjectItem(s, "id")->valueint, cJSON_GetObjectItem(s, "bytes")->valuedouble});
    }
    return v;
}

double socket_buffer_room()
{
    auto largest = [](const char *path) {
        const std::string text = read_file(path);
        double last = 0;
        // Keeps the last number, the maximum of the kernel's three: "4096 16384 4194304" gives
        // 4194304. The trailing newline converts to nothing and ends the loop.
        for (const char *p = text.c_str(); *p;) {
            char *end;
            const double v = strtod(p, &end);
            if (end == p)
                break;
            last = v;
            p = end;
        }
        return last;
    };
    const double room =
        largest("/proc/sys/net/ipv4/tcp_wmem") + largest("/proc/sys/net/ipv4/tcp_rmem");
    return room > 0 ? 2 * room : 64.0 * 1024 * 1024;
}

totals totals_of(const std::string &client_out, bool reverse)
{
    json_doc mine(debug_document(client_out, "send_results"));
    json_doc peer(debug_document(client_out, "get_results"));
    totals t;
    // With either document missing both lists stay empty, which the size checks in
    // expect_consistent report.
    if (!mine.root || !peer.root)
        return t;
    // In reverse the server sends, so its figures, which the client got from it, are the sent
    // side.
    t.sent = streams_of(reverse ? peer.root : mine.root);
    t.received = streams_of(reverse ? mine.root : peer.root);
    return t;
}

void expect_consistent(const std::string &client_out, bool reverse, size_t streams)
{
    const totals t = totals_of(client_out, reverse);
    // The size checks come first because the loop indexes both lists up to streams.
    ASSERT_EQ(t.sent.size(), streams) << client_out;
    ASSERT_EQ(t.received.size(), streams) << client_out;
    const double room = socket_buffer_room();
    for (size_t i = 0; i < streams; ++i) {
        EXPECT_EQ(t.sent[i].id, t.received[i].id);
        EXPECT_GT(t.received[i].bytes, 0) << "stream " << t.sent[i].id;
        EXPECT_LE(t.received[i].bytes, t.sent[i].bytes) << "stream " << t.sent[i].id;
        EXPECT_LE(t.sent[i].bytes - t.received[i].bytes, room) << "stream " << t.sent[i].id;
    }
}

}  // namespace e2e
