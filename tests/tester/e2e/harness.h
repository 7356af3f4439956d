/* SPDX-License-Identifier: MIT */
// Running tarvo3 servers and clients on loopback: processes with their
// output in files, bounded waits, free ports, and the figures the client
// prints with -d.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <algorithm>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <cjson/cJSON.h>

namespace e2e {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

inline std::string read_file(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

inline int count_matches(const std::string &text, const std::string &pattern)
{
    const std::regex re(pattern);
    int n = 0;
    for (const std::string &line : lines_of(text))
        if (std::regex_search(line, re))
            ++n;
    return n;
}

// A temporary directory, removed with its files at the end of the scope.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        char tmpl[] = "/tmp/tarvo3-e2e.XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    ~temp_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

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
    process(const std::vector<std::string> &args, const std::string &out,
            const std::string &err, void (*before_exec)() = nullptr)
        : out_(out), err_(err)
    {
        pid_ = fork();
        if (pid_ == 0) {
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
            _exit(127);
        }
    }
    ~process()
    {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    process(const process &) = delete;
    process &operator=(const process &) = delete;

    bool running()
    {
        if (pid_ <= 0 || exited_)
            return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        return true;
    }
    // Exit status within the limit, or -1 (killed after the limit, or by a
    // signal).
    int wait(std::chrono::milliseconds limit)
    {
        const auto deadline = clock::now() + limit;
        while (running()) {
            if (clock::now() > deadline) {
                ADD_FAILURE() << "tarvo3 did not end in time";
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                exited_ = true;
                status_ = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    void signal(int signo) { kill(pid_, signo); }
    pid_t pid() const { return pid_; }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

    // Polls the output until it holds text, within the limit.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds limit = 5s)
    {
        const auto deadline = clock::now() + limit;
        while (clock::now() < deadline) {
            if (out().find(text) != std::string::npos)
                return true;
            if (!running())
                return out().find(text) != std::string::npos;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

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

// A port nobody listens on now, outside the ephemeral range.
inline int free_port()
{
    static std::mt19937 gen(static_cast<unsigned>(getpid()) ^
                            static_cast<unsigned>(clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> pick(20000, 29999);
    for (int tries = 0; tries < 200; ++tries) {
        const int port = pick(gen);
        const int fd = socket(AF_INET6, SOCK_STREAM, 0);
        int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_any;
        const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (ok)
            return port;
    }
    return 0;
}

// Whether a socket listens on the TCP port, from the kernel's tables (a
// probe connection would be taken for a client).
inline bool listening_on(int port)
{
    char hex[8];
    snprintf(hex, sizeof hex, ":%04X", port);
    for (const char *table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
        for (const std::string &line : lines_of(read_file(table))) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local.size() > 5 && local.substr(local.size() - 5) == hex && state == "0A")
                return true;
        }
    }
    return false;
}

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
    explicit server(std::vector<std::string> extra = {}, void (*before_exec)() = nullptr)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_port();
            std::vector<std::string> args{"-s", "-p", std::to_string(port_)};
            args.insert(args.end(), extra.begin(), extra.end());
            proc_ = std::make_unique<process>(args, dir_.file("server.out"),
                                              dir_.file("server.err"), before_exec);
            // A JSON server prints no banner.
            const bool json = std::find(extra.begin(), extra.end(), "-J") != extra.end();
            if (json) {
                const auto deadline = clock::now() + 5s;
                while (clock::now() < deadline && proc_->running() && !listening_on(port_))
                    std::this_thread::sleep_for(10ms);
                if (listening_on(port_))
                    return;
            } else if (proc_->wait_for_output("Server listening on")) {
                return;
            }
            proc_.reset();
        }
        ADD_FAILURE() << "the server did not start";
    }
    int port() const { return port_; }
    process &proc() { return *proc_; }
    std::string out() const { return proc_ ? proc_->out() : ""; }
    // Waits until the server is listening for its next client: its banner
    // has been printed count times.
    bool wait_listening(int count, std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = clock::now() + limit;
        while (clock::now() < deadline) {
            if (count_matches(out(), "^Server listening on ") >= count)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    const temp_dir &dir() const { return dir_; }

private:
    temp_dir dir_;
    int port_ = 0;
    std::unique_ptr<process> proc_;
};

// Runs a client against host:port to its end (at most limit).
inline outcome run_client(const std::string &host, int port,
                          const std::vector<std::string> &extra,
                          std::chrono::milliseconds limit = 40s)
{
    temp_dir dir;
    std::vector<std::string> args{"-c", host, "-p", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    process p(args, dir.file("out"), dir.file("err"));
    outcome r;
    r.status = p.wait(limit);
    r.out = p.out();
    r.err = p.err();
    return r;
}

// The documents a client prints with -d, parsed.
struct json_doc {
    cJSON *root = nullptr;
    explicit json_doc(cJSON *r) : root(r) {}
    ~json_doc() { cJSON_Delete(root); }
    json_doc(const json_doc &) = delete;
    json_doc &operator=(const json_doc &) = delete;
};

// The document printed after the line heading, or null.
inline cJSON *debug_document(const std::string &out, const std::string &heading)
{
    const size_t at = out.find(heading + "\n");
    if (at == std::string::npos)
        return nullptr;
    const char *start = out.c_str() + at + heading.size() + 1;
    return cJSON_ParseWithOpts(start, nullptr, 0);
}

struct stream_bytes {
    int id;
    double bytes;
};

inline std::vector<stream_bytes> streams_of(const cJSON *results)
{
    std::vector<stream_bytes> v;
    const cJSON *streams = cJSON_GetObjectItemCaseSensitive(results, "streams");
    const cJSON *s;
    cJSON_ArrayForEach(s, streams)
    {
        v.push_back({cJSON_GetObjectItem(s, "id")->valueint,
                     cJSON_GetObjectItem(s, "bytes")->valuedouble});
    }
    return v;
}

// Room for the data still in flight when the server closed its sockets:
// the sender's and the receiver's socket buffers at their largest.
inline double socket_buffer_room()
{
    auto largest = [](const char *path) {
        const std::string text = read_file(path);
        double last = 0;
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
    const double room = largest("/proc/sys/net/ipv4/tcp_wmem") +
                        largest("/proc/sys/net/ipv4/tcp_rmem");
    return room > 0 ? 2 * room : 64.0 * 1024 * 1024;
}

// The two totals of every stream of a client run with -d: what the sender
// counted and what the receiver counted, by stream id.
struct totals {
    std::vector<stream_bytes> sent, received;
};

inline totals totals_of(const std::string &client_out, bool reverse)
{
    json_doc mine(debug_document(client_out, "send_results"));
    json_doc peer(debug_document(client_out, "get_results"));
    totals t;
    if (!mine.root || !peer.root)
        return t;
    t.sent = streams_of(reverse ? peer.root : mine.root);
    t.received = streams_of(reverse ? mine.root : peer.root);
    return t;
}

// The receiver never counts more than the sender, and less only by what
// the socket buffers can hold.
inline void expect_consistent(const std::string &client_out, bool reverse, size_t streams)
{
    const totals t = totals_of(client_out, reverse);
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

} // namespace e2e
