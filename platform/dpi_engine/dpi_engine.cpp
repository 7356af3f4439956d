// SPDX-License-Identifier: MIT
// DPI engine stand-in: reads packets from an nfnlq-extension queue, looks
// their URL up in a rule table and answers each with a verdict for the
// packet's connection (or, on request, with a malformed answer).
//
//   dpi_engine [--queue N] [--rule TEXT=ANSWER]... [--default ANSWER]
//              [--seconds S] [--packets N]
//
// A rule applies when TEXT occurs in the URL; the first one wins. ANSWER is
// a verdict number (sent nested, in network byte order), "flat:N" (verdict
// attribute without the nested flag), "short" (nested, 2-byte verdict) or
// "empty" (nested, no verdict). One line per packet goes to stdout.
#include <arpa/inet.h>
#include <linux/netfilter.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbo_nfnlq_ext.h"
#include "xt_nimbo_connantiy.h"

namespace {

enum class Shape { nested, flat, short_value, empty };

struct Answer {
    Shape shape = Shape::nested;
    uint32_t verdict = 0;
};

struct Rule {
    std::string text;
    Answer answer;
};

struct Options {
    uint16_t queue = 0;
    std::vector<Rule> rules;
    Answer fallback;
    int seconds = 60;
    long packets = -1;  // -1: no limit
};

std::optional<uint32_t> parse_u32(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::string text(s);
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::optional<Answer> parse_answer(std::string_view s)
{
    if (s == "short")
        return Answer{Shape::short_value, 0};
    if (s == "empty")
        return Answer{Shape::empty, 0};
    Shape shape = Shape::nested;
    if (s.starts_with("flat:")) {
        shape = Shape::flat;
        s.remove_prefix(5);
    }
    auto v = parse_u32(s);
    if (!v)
        return std::nullopt;
    return Answer{shape, *v};
}

std::string describe(const Answer& a)
{
    switch (a.shape) {
    case Shape::flat: return "flat:" + std::to_string(a.verdict);
    case Shape::short_value: return "short";
    case Shape::empty: return "empty";
    case Shape::nested: break;
    }
    return std::to_string(a.verdict);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: dpi_engine [--queue N] [--rule TEXT=ANSWER]... [--default ANSWER]\n"
                 "                  [--seconds S] [--packets N]\n"
                 "ANSWER: N | flat:N | short | empty\n");
    std::exit(2);
}

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc)
            usage();
        std::string_view val = argv[++i];
        if (arg == "--queue") {
            auto q = parse_u32(val);
            if (!q || *q > UINT16_MAX)
                usage();
            o.queue = static_cast<uint16_t>(*q);
        } else if (arg == "--rule") {
            auto eq = val.rfind('=');
            auto a = eq == std::string_view::npos ? std::nullopt : parse_answer(val.substr(eq + 1));
            if (!a || eq == 0)
                usage();
            o.rules.push_back({std::string(val.substr(0, eq)), *a});
        } else if (arg == "--default") {
            auto a = parse_answer(val);
            if (!a)
                usage();
            o.fallback = *a;
        } else if (arg == "--seconds") {
            auto s = parse_u32(val);
            if (!s)
                usage();
            o.seconds = static_cast<int>(*s);
        } else if (arg == "--packets") {
            auto n = parse_u32(val);
            if (!n)
                usage();
            o.packets = *n;
        } else {
            usage();
        }
    }
    return o;
}

const Answer& decide(const Options& o, std::string_view url)
{
    for (const auto& r : o.rules)
        if (url.find(r.text) != std::string_view::npos)
            return r.answer;
    return o.fallback;
}

struct SockDeleter {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct MsgDeleter {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
};
using Sock = std::unique_ptr<nl_sock, SockDeleter>;
using Msg = std::unique_ptr<nl_msg, MsgDeleter>;

// The URL attribute of a queued packet, as the match wrote it.
struct UrlAttr {
    std::string url;
    int attr_len = 0;      // whole attribute, header included
    int payload_len = 0;
    bool zero_padded = false;
};

std::optional<UrlAttr> find_url(nlattr* ext)
{
    if (!ext)
        return std::nullopt;
    nlattr* mine = nla_find(static_cast<nlattr*>(nla_data(ext)), nla_len(ext),
                            NIMBO_CONNANTIY_QUEUE_EXT_ID);
    if (!mine)
        return std::nullopt;
    nlattr* url = nla_find(static_cast<nlattr*>(nla_data(mine)), nla_len(mine),
                           NIMBO_CONNANTIY_ATTR_URL);
    if (!url)
        return std::nullopt;
    UrlAttr u;
    const char* text = static_cast<const char*>(nla_data(url));
    u.payload_len = nla_len(url);
    u.attr_len = url->nla_len;
    size_t n = strnlen(text, u.payload_len);
    u.url.assign(text, n);
    u.zero_padded = n < static_cast<size_t>(u.payload_len);
    for (int i = static_cast<int>(n); i < u.payload_len; i++)
        u.zero_padded = u.zero_padded && text[i] == '\0';
    return u;
}

class Engine {
public:
    Engine(const Options& o) : opts_(o) {}

    bool open()
    {
        sock_.reset(nl_socket_alloc());
        if (!sock_ || genl_connect(sock_.get()) < 0) {
            std::fprintf(stderr, "dpi_engine: cannot open a generic netlink socket\n");
            return false;
        }
        family_ = genl_ctrl_resolve(sock_.get(), NIMBO_NFNLQ_GENL_NAME);
        if (family_ < 0) {
            std::fprintf(stderr, "dpi_engine: no \"%s\" family (module loaded?)\n",
                         NIMBO_NFNLQ_GENL_NAME);
            return false;
        }
        nl_socket_set_buffer_size(sock_.get(), 1 << 20, 1 << 20);
        Msg m(request(NIMBO_NFNLQ_CMD_BIND, NLM_F_ACK));
        if (!m || nla_put_u16(m.get(), NIMBO_NFNLQ_A_QUEUE, opts_.queue) < 0)
            return false;
        int err = nl_send_auto(sock_.get(), m.get());
        if (err >= 0)
            err = nl_wait_for_ack(sock_.get());
        if (err < 0) {
            std::fprintf(stderr, "dpi_engine: bind to queue %u: %s\n", opts_.queue,
                         nl_geterror(err));
            return false;
        }
        nl_socket_disable_seq_check(sock_.get());
        nl_socket_modify_cb(sock_.get(), NL_CB_VALID, NL_CB_CUSTOM, &Engine::on_msg, this);
        nl_socket_modify_err_cb(sock_.get(), NL_CB_CUSTOM, &Engine::on_error, this);
        return true;
    }

    int run()
    {
        using clock = std::chrono::steady_clock;
        const auto end = clock::now() + std::chrono::seconds(opts_.seconds);
        std::printf("ready queue=%u\n", opts_.queue);
        std::fflush(stdout);
        while (opts_.packets < 0 || seen_ < opts_.packets) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{nl_socket_get_fd(sock_.get()), POLLIN, 0};
            int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (n < 0 && errno != EINTR)
                return 1;
            if (n > 0)
                nl_recvmsgs_default(sock_.get());
        }
        return 0;
    }

private:
    nl_msg* request(uint8_t cmd, int flags)
    {
        nl_msg* m = nlmsg_alloc();
        if (m && !genlmsg_put(m, NL_AUTO_PORT, NL_AUTO_SEQ, family_, 0, flags, cmd,
                              NIMBO_NFNLQ_GENL_VERSION)) {
            nlmsg_free(m);
            return nullptr;
        }
        return m;
    }

    static int put_answer(nl_msg* m, const Answer& a)
    {
        nlattr* ext = nla_nest_start(m, NLA_F_NESTED | NIMBO_NFNLQ_A_EXT);
        if (!ext)
            return -1;
        if (a.shape == Shape::flat) {
            // The same content, in an attribute that lacks the nested flag.
            struct {
                nlattr hdr;
                uint32_t value;
            } inner{{sizeof(inner), NIMBO_CONNANTIY_ATTR_VERDICT}, htonl(a.verdict)};
            if (nla_put(m, NIMBO_CONNANTIY_QUEUE_EXT_ID, sizeof(inner), &inner) < 0)
                return -1;
        } else {
            nlattr* mine = nla_nest_start(m, NLA_F_NESTED | NIMBO_CONNANTIY_QUEUE_EXT_ID);
            if (!mine)
                return -1;
            int err = 0;
            if (a.shape == Shape::nested)
                err = nla_put_u32(m, NIMBO_CONNANTIY_ATTR_VERDICT, htonl(a.verdict));
            else if (a.shape == Shape::short_value)
                err = nla_put_u16(m, NIMBO_CONNANTIY_ATTR_VERDICT, 1);
            if (err < 0)
                return -1;
            nla_nest_end(m, mine);
        }
        nla_nest_end(m, ext);
        return 0;
    }

    void answer(uint32_t id, const Answer* a)
    {
        Msg m(request(NIMBO_NFNLQ_CMD_VERDICT, 0));
        if (!m || nla_put_u16(m.get(), NIMBO_NFNLQ_A_QUEUE, opts_.queue) < 0 ||
            nla_put_u32(m.get(), NIMBO_NFNLQ_A_ID, id) < 0 ||
            nla_put_u32(m.get(), NIMBO_NFNLQ_A_VERDICT, NF_ACCEPT) < 0 ||
            (a && put_answer(m.get(), *a) < 0)) {
            std::fprintf(stderr, "dpi_engine: cannot build the verdict of packet %u\n", id);
            return;
        }
        int err = nl_send_auto(sock_.get(), m.get());
        if (err < 0)
            std::fprintf(stderr, "dpi_engine: verdict of packet %u: %s\n", id, nl_geterror(err));
    }

    int handle(nl_msg* msg)
    {
        nlattr* tb[NIMBO_NFNLQ_A_MAX + 1];
        if (genlmsg_parse(nlmsg_hdr(msg), 0, tb, NIMBO_NFNLQ_A_MAX, nullptr) < 0 ||
            genlmsg_hdr(nlmsg_hdr(msg))->cmd != NIMBO_NFNLQ_CMD_PACKET || !tb[NIMBO_NFNLQ_A_ID])
            return NL_SKIP;
        uint32_t id = nla_get_u32(tb[NIMBO_NFNLQ_A_ID]);
        uint32_t len = tb[NIMBO_NFNLQ_A_LEN] ? nla_get_u32(tb[NIMBO_NFNLQ_A_LEN]) : 0;
        seen_++;

        auto url = find_url(tb[NIMBO_NFNLQ_A_EXT]);
        if (!url) {
            // Nothing to judge: let it pass without touching the connection.
            std::printf("packet id=%u len=%u url=- answer=-\n", id, len);
            std::fflush(stdout);
            answer(id, nullptr);
            return NL_OK;
        }
        const Answer& a = decide(opts_, url->url);
        std::printf("packet id=%u len=%u url=%s attr=%d payload=%d zeros=%s answer=%s\n", id, len,
                    url->url.c_str(), url->attr_len, url->payload_len,
                    url->zero_padded ? "yes" : "no", describe(a).c_str());
        std::fflush(stdout);
        answer(id, &a);
        return NL_OK;
    }

    static int on_msg(nl_msg* msg, void* arg) { return static_cast<Engine*>(arg)->handle(msg); }

    static int on_error(sockaddr_nl*, nlmsgerr* e, void*)
    {
        std::fprintf(stderr, "dpi_engine: kernel refused a message: %s\n", std::strerror(-e->error));
        return NL_SKIP;
    }

    const Options& opts_;
    Sock sock_;
    int family_ = -1;
    long seen_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    Options opts = parse_options(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    Engine engine(opts);
    if (!engine.open())
        return 1;
    return engine.run();
}
