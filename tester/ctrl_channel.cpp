// SPDX-License-Identifier: MIT
#include "ctrl_channel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "ctrl_state.h"
#include "errors.h"
#include "net/net.h"
#include "tester_limits.h"
#include "protocol.h"
#include "stop_signals.h"
#include "stream.h"
#include "test.h"
#include "udp_datagram.h"

namespace {

struct json_deleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
struct text_deleter {
    void operator()(char *s) const { cJSON_free(s); }
};

// The frame in flight (see below).
bool print_frame(const cJSON *doc);
int send_frame(int fd);

// ---- Reading members -----------------------------------------------------

const cJSON *member(const cJSON *doc, const char *key)
{
    return cJSON_GetObjectItem(doc, key);  // case-insensitive, first match
}

// ---- Parameter document --------------------------------------------------

bool add_number(cJSON *doc, const char *key, double value)
{
    return cJSON_AddNumberToObject(doc, key, value) != nullptr;
}

cJSON *build_parameters(const test *t)
{
    std::unique_ptr<cJSON, json_deleter> doc(cJSON_CreateObject());
    if (!doc)
        return nullptr;
    cJSON *d = doc.get();
    const settings &s = *t->settings;
    bool ok = true;

    switch (t->protocol ? t->protocol->id : 0) {
    case PROTO_TCP: ok &= cJSON_AddTrueToObject(d, "tcp") != nullptr; break;
    case PROTO_UDP: ok &= cJSON_AddTrueToObject(d, "udp") != nullptr; break;
    case PROTO_SCTP: ok &= cJSON_AddTrueToObject(d, "sctp") != nullptr; break;
    default: break;
    }
    ok &= add_number(d, "omit", t->omit);
    if (t->server_affinity != -1)
        ok &= add_number(d, "server_affinity", t->server_affinity);
    if (t->duration)
        ok &= add_number(d, "time", t->duration);
    if (s.bytes)
        ok &= json_add_uint64(d, "num", s.bytes);
    if (s.blocks)
        ok &= json_add_uint64(d, "blockcount", s.blocks);
    if (s.mss)
        ok &= add_number(d, "MSS", s.mss);
    if (t->no_delay)
        ok &= cJSON_AddTrueToObject(d, "nodelay") != nullptr;
    ok &= add_number(d, "parallel", t->num_streams);
    if (t->reverse)
        ok &= cJSON_AddTrueToObject(d, "reverse") != nullptr;
    if (s.window)
        ok &= add_number(d, "window", s.window);
    if (s.blksize)
        ok &= add_number(d, "len", s.blksize);
    if (s.rate)
        ok &= json_add_uint64(d, "bandwidth", s.rate);
    if (s.burst)
        ok &= add_number(d, "burst", s.burst);
    if (s.tos)
        ok &= add_number(d, "TOS", s.tos);
    if (s.flowlabel)
        ok &= add_number(d, "flowlabel", s.flowlabel);
    if (t->title)
        ok &= cJSON_AddStringToObject(d, "title", t->title->c_str()) != nullptr;
    if (t->congestion)
        ok &= cJSON_AddStringToObject(d, "congestion", t->congestion->c_str()) != nullptr;
    if (t->get_server_output)
        ok &= add_number(d, "get_server_output", t->get_server_output);
    if (t->udp_counters_64bit)
        ok &= add_number(d, "udp_counters_64bit", t->udp_counters_64bit);
    if (t->no_fq_socket_pacing)
        ok &= add_number(d, "no_fq_socket_pacing", t->no_fq_socket_pacing);
    ok &= cJSON_AddStringToObject(d, "client_version", TARVO_VERSION_NUMBER) != nullptr;
    return ok ? doc.release() : nullptr;
}

void print_document(const char *title, const cJSON *doc)
{
    std::unique_ptr<char, text_deleter> text(cJSON_Print(doc));
    printf("%s%s\n", title, text ? text.get() : "");
}

// The settings a client asks for, taken from the document before any of them
// reaches the test record, so that a refused document changes nothing.
struct requested {
    int protocol_id = 0;
    int omit, server_affinity, duration, mss, num_streams, window, blksize;
    int burst, tos, flowlabel;
    uint64_t bytes, blocks, rate;
    bool no_delay = false, reverse = false, get_server_output = false;
    bool udp_counters_64bit = false, no_fq_socket_pacing = false;
    owned_text title, congestion;
};

// The 32-bit members and the limits the command line puts on them.
struct int_member {
    const char *key;
    int requested::*field;
    int lo, hi;
    int code;       // above hi
    int low_code;   // below lo
};

constexpr int_member int_members[] = {
    {"omit", &requested::omit, 0, MAX_OMIT, ERR_OMIT, ERR_OMIT},
    {"server_affinity", &requested::server_affinity, 0, MAX_CPU, ERR_AFFINITY, ERR_AFFINITY},
    {"time", &requested::duration, 0, MAX_TIME, ERR_DURATION, ERR_NEGATIVE_TIME},
    {"MSS", &requested::mss, 0, MAX_MSS, ERR_MSS, ERR_MSS},
    {"parallel", &requested::num_streams, 1, MAX_STREAMS, ERR_NUM_STREAMS, ERR_FEW_STREAMS},
    {"window", &requested::window, 0, MAX_TCP_BUFFER, ERR_BUFFER_SIZE, ERR_BUFFER_SIZE},
    {"len", &requested::blksize, 1, MAX_BLOCKSIZE, ERR_BLOCK_SIZE, ERR_BLOCK_SIZE},
    {"burst", &requested::burst, 0, MAX_BURST, ERR_BURST, ERR_BURST},
    {"TOS", &requested::tos, 0, MAX_TOS, ERR_TOS, ERR_TOS},
    {"flowlabel", &requested::flowlabel, 0, MAX_FLOWLABEL, ERR_SET_FLOWLABEL, ERR_SET_FLOWLABEL},
};

constexpr struct {
    const char *key;
    uint64_t requested::*field;
} uint64_members[] = {
    {"num", &requested::bytes},
    {"blockcount", &requested::blocks},
    {"bandwidth", &requested::rate},
};

int refuse(int code, int err)
{
    errno = err;
    return code;
}

// 0, or the error code of the first value the command line would refuse
// (with errno EINVAL for a member that is not of its type).
int read_parameters(const test *t, const cJSON *doc, requested *r)
{
    const settings &s = *t->settings;
    r->omit = t->omit;
    r->server_affinity = t->server_affinity;
    r->duration = t->duration;
    r->mss = s.mss;
    r->num_streams = t->num_streams;
    r->window = s.window;
    r->blksize = s.blksize;
    r->burst = s.burst;
    r->tos = s.tos;
    r->flowlabel = s.flowlabel;
    r->bytes = s.bytes;
    r->blocks = s.blocks;
    r->rate = s.rate;
    r->title = t->title;
    r->congestion = t->congestion;

    // Only a registered protocol can be selected; the last one present wins.
    r->protocol_id = t->protocol ? t->protocol->id : 0;
    for (const auto &[key, id] : {std::pair{"tcp", PROTO_TCP}, std::pair{"udp", PROTO_UDP},
                                  std::pair{"sctp", PROTO_SCTP}}) {
        if (!member(doc, key))
            continue;
        for (const protocol *p = t->protocols; p; p = p->next)
            if (p->id == id)
                r->protocol_id = id;
    }

    for (const int_member &m : int_members) {
        const cJSON *item = member(doc, m.key);
        if (!item)
            continue;
        int64_t v;
        if (json_get_int64(item, &v) && v < m.lo)
            return refuse(m.low_code, 0);
        if (!json_get_int64(item, &v) || v > m.hi)
            return refuse(m.code, 0);
        r->*m.field = static_cast<int>(v);
    }
    if (r->protocol_id == PROTO_UDP && r->blksize > MAX_UDP_BLOCKSIZE)
        return refuse(ERR_UDP_BLOCK_SIZE, 0);

    for (const auto &m : uint64_members) {
        const cJSON *item = member(doc, m.key);
        if (item && !json_get_uint64(item, &(r->*m.field)))
            return refuse(ERR_RECV_PARAMS, EINVAL);
    }
    for (const auto &[key, field] : {std::pair{"title", &r->title},
                                     std::pair{"congestion", &r->congestion}}) {
        const cJSON *item = member(doc, key);
        if (!item)
            continue;
        if (!cJSON_IsString(item))
            return refuse(ERR_RECV_PARAMS, EINVAL);
        *field = item->valuestring;
    }

    r->no_delay = member(doc, "nodelay");
    r->reverse = member(doc, "reverse");
    r->get_server_output = member(doc, "get_server_output");
    r->udp_counters_64bit = member(doc, "udp_counters_64bit");
    r->no_fq_socket_pacing = member(doc, "no_fq_socket_pacing");
    return 0;
}

void apply_parameters(test *t, const requested &r)
{
    settings &s = *t->settings;
    select_protocol(t, r.protocol_id);
    t->omit = r.omit;
    t->server_affinity = r.server_affinity;
    t->duration = r.duration;
    s.bytes = r.bytes;
    s.blocks = r.blocks;
    s.mss = r.mss;
    if (r.no_delay)
        t->no_delay = 1;
    t->num_streams = r.num_streams;
    if (r.reverse) {
        t->sender = !t->sender;
        t->reverse = 1;
        update_retransmit_reporting(t);
    }
    s.window = r.window;
    s.blksize = r.blksize;
    s.rate = r.rate;
    s.burst = r.burst;
    s.tos = r.tos;
    s.flowlabel = r.flowlabel;
    t->title = r.title;
    t->congestion = r.congestion;
    if (r.get_server_output)
        t->get_server_output = 1;
    if (r.udp_counters_64bit)
        t->udp_counters_64bit = 1;
    if (r.no_fq_socket_pacing)
        t->no_fq_socket_pacing = 1;

    if (t->sender && t->protocol && t->protocol->id == PROTO_TCP &&
        tcp_retransmits_supported())
        t->sender_has_retransmits = 1;
}

int server_exchange_parameters(test *t)
{
    std::unique_ptr<cJSON, json_deleter> doc(
        receive_json(t->control_socket, server_document_limits));
    if (!doc)
        return fail(ERR_RECV_PARAMS);
    if (t->debug)
        print_document("get_parameters:\n", doc.get());

    requested r;
    if (const int code = read_parameters(t, doc.get(), &r)) {
        last_error = code;
        return send_server_failure(t);
    }
    apply_parameters(t, r);
    doc.reset();

    const int listener = t->protocol->listen(t);
    if (listener < 0)
        return send_server_failure(t);
    t->stream_listen_socket = listener;
    if (test_select_add(t, listener, &t->read_set) < 0)
        return send_server_failure(t);
    return send_state(t, CTRL_OPEN_STREAMS);
}

int client_exchange_parameters(test *t)
{
    std::unique_ptr<cJSON, json_deleter> doc(build_parameters(t));
    if (!doc)
        return fail(ERR_SEND_PARAMS);
    if (t->debug)
        print_document("send_parameters:\n", doc.get());
    const bool printed = print_frame(doc.get());
    doc.reset();
    if (!printed || send_frame(t->control_socket) < 0)
        return fail(ERR_SEND_PARAMS);
    return 0;
}

// ---- Results document ----------------------------------------------------

static_assert(MAX_SERVER_OUTPUT + (1u << 20) <= client_document_limits.max_length,
              "the kept server output and the rest of the results fit one document");

// Says that server output was left out, in place of what was.
constexpr const char *left_out_text =
    "tarvo3: server output left out, past what one results document can carry";

std::string joined_server_output(const test *t)
{
    std::string all;
    all.reserve(t->server_output_size + 128);
    for (const std::string &line : t->server_output_lines)
        all += line;
    if (t->server_output_left_out) {
        char note[128];
        snprintf(note, sizeof note, "%s: %" PRIu64 " lines\n", left_out_text,
                 t->server_output_left_out);
        all += note;
    }
    return all;
}

cJSON *stream_results(const test *t, const stream *sp)
{
    std::unique_ptr<cJSON, json_deleter> obj(cJSON_CreateObject());
    if (!obj)
        return nullptr;
    cJSON *o = obj.get();
    const stream_result &r = *sp->result;
    const uint64_t bytes = t->sender ? r.bytes_sent - r.bytes_sent_omitted
                                     : r.bytes_received;
    const int retransmits = t->sender && t->sender_has_retransmits ? r.retrans : -1;
    bool ok = add_number(o, "id", sp->id);
    ok &= json_add_uint64(o, "bytes", bytes);
    ok &= add_number(o, "retransmits", retransmits);
    ok &= add_number(o, "jitter", sp->jitter);
    ok &= add_number(o, "errors", sp->lost_count);
    // A receiver that counted nothing leaves the sender's count in place
    // of the one it reported; its peer then counts the tail itself.
    ok &= add_number(o, "packets", t->sender && sp->sent_packet_count > sp->packet_count
                                       ? sp->sent_packet_count
                                       : sp->packet_count);
    // What the receiver counted in the omit period and how many arrived out
    // of order: the sender's summary takes them, so that both count the
    // same period. Peers that do not know these members ignore them.
    ok &= add_number(o, "omitted_errors", sp->omitted_lost_count);
    ok &= add_number(o, "omitted_packets", sp->omitted_packet_count);
    ok &= add_number(o, "out_of_order", sp->out_of_order_count);
    ok &= add_number(o, "omitted_out_of_order", sp->omitted_out_of_order_count);
    return ok ? obj.release() : nullptr;
}

// with_report: a server's JSON report goes in whole; without it, a note
// says it was left out.
cJSON *build_results(test *t, bool with_report)
{
    std::unique_ptr<cJSON, json_deleter> doc(cJSON_CreateObject());
    if (!doc)
        return nullptr;
    cJSON *d = doc.get();
    bool ok = add_number(d, "cpu_util_total", t->cpu_util[CPU_UTIL_TOTAL]);
    ok &= add_number(d, "cpu_util_user", t->cpu_util[CPU_UTIL_USER]);
    ok &= add_number(d, "cpu_util_system", t->cpu_util[CPU_UTIL_SYSTEM]);
    ok &= add_number(d, "sender_has_retransmits",
                     t->sender ? t->sender_has_retransmits : -1);
    if (t->role == 's' && t->get_server_output) {
        if (t->json_output && !with_report) {
            ok &= cJSON_AddStringToObject(d, "server_output_text", left_out_text) != nullptr;
        } else if (t->json_output) {
            if (t->json_top)
                ok &= cJSON_AddItemReferenceToObject(d, "server_output_json", t->json_top) != 0;
        } else {
            ok &= cJSON_AddStringToObject(d, "server_output_text",
                                          joined_server_output(t).c_str()) != nullptr;
        }
    }
    if (!ok)
        return nullptr;
    cJSON *streams = cJSON_AddArrayToObject(d, "streams");
    if (!streams)
        return nullptr;
    bool all = true;
    for (const stream *sp = t->streams; sp; sp = sp->next) {
        cJSON *one = stream_results(t, sp);
        if (!one) {
            all = false;
            continue;
        }
        cJSON_AddItemToArray(streams, one);
    }
    return all ? doc.release() : nullptr;
}

stream *find_stream(test *t, int id)
{
    for (stream *sp = t->streams; sp; sp = sp->next)
        if (sp->id == id)
            return sp;
    return nullptr;
}

double number_value(const cJSON *doc, const char *key)
{
    const cJSON *item = member(doc, key);
    return json_number_value(item);
}

int32_t int32_value(const cJSON *item)
{
    int64_t v = 0;
    if (!json_get_int64(item, &v))
        return 0;
    if (v < INT32_MIN || v > INT32_MAX)
        return v < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(v);
}

} // namespace

// ---- Messages ------------------------------------------------------------

void generate_cookie(char *cookie)
{
    static const char filler[] = "1234567890123456789012345678901234567890";
    srandom(static_cast<unsigned>(time(nullptr) ^ getpid()));
    char host[500] = {};
    gethostname(host, sizeof host - 1);
    timeval now{};
    gettimeofday(&now, nullptr);
    const long r1 = random();
    const long r2 = random();
    char text[1000];
    snprintf(text, sizeof text, "%s.%ld.%06ld.%08lx%08lx.%s", host,
             static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec),
             r1, r2, filler);
    memcpy(cookie, text, COOKIE_SIZE - 1);
    cookie[COOKIE_SIZE - 1] = '\0';
}

namespace {

// A frame or document in flight lives here rather than on the stack: a
// stop signal that ends the wait leaves it reachable and freed at exit.
thread_local std::string inbound;
thread_local char *outbound;
thread_local uint32_t outbound_length;

void release_outbound()
{
    cJSON_free(outbound);
    outbound = nullptr;
    outbound_length = 0;
}

// Prints the frame of doc into outbound. false when it cannot be printed
// or is longer than any peer accepts.
bool print_frame(const cJSON *doc)
{
    release_outbound();
    outbound = cJSON_PrintUnformatted(doc);
    if (!outbound)
        return false;
    const size_t length = strlen(outbound);
    if (length > MAX_JSON_LENGTH) {
        release_outbound();
        return false;
    }
    outbound_length = static_cast<uint32_t>(length);
    return true;
}

// The deadline of an exchange that moves length bytes.
io_deadline exchange_deadline(uint64_t length)
{
    return deadline_in(CTRL_EXCHANGE_MS +
                       static_cast<int>(length * 1000 / CTRL_MIN_RATE));
}

int send_frame(int fd)
{
    const uint32_t length = outbound_length;
    const io_deadline d = exchange_deadline(length);
    const uint32_t prefix = htonl(length);
    const bool sent = outbound && write_by(fd, &prefix, 4, d) == 4 &&
                      write_by(fd, outbound, static_cast<int>(length), d) ==
                          static_cast<int>(length);
    release_outbound();
    return sent ? 0 : -1;
}

} // namespace

int ctrl_watch_peer(int fd)
{
    // Probes after 5 s of silence, every 5 s; a peer that answers none of
    // them, or leaves data unacknowledged, for 20 s is gone.
    const int on = 1, idle = 5, interval = 5, probes = 3;
    const unsigned user_timeout_ms = 20000;
    // State bytes go out at once: Nagle would hold one behind another still
    // unacknowledged for the peer's delayed ACK (40 ms), while the data of a
    // test that has begun already flows and overruns the receiver.
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) < 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) < 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) < 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms,
                   sizeof user_timeout_ms) < 0)
        return -1;
    return 0;
}

const document_limits &document_limits_of(const test *t)
{
    return t->role == 's' ? server_document_limits : client_document_limits;
}

int send_state(test *t, int8_t state)
{
    t->state = state;
    if (write_by(t->control_socket, &state, 1, deadline_in(CTRL_EXCHANGE_MS)) != 1)
        return fail(ERR_SEND_MESSAGE);
    return 0;
}

int send_state_now(test *t, int8_t state)
{
    t->state = state;
    return send(t->control_socket, &state, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1 ? 0 : -1;
}

int send_server_failure(test *t)
{
    const int32_t code = htonl(static_cast<uint32_t>(last_error));
    const int32_t err = htonl(static_cast<uint32_t>(errno));
    t->state = CTRL_SERVER_FAILURE;
    const int8_t byte = CTRL_SERVER_FAILURE;
    const io_deadline d = deadline_in(CTRL_EXCHANGE_MS);
    if (write_by(t->control_socket, &byte, 1, d) != 1)
        return fail(ERR_SEND_MESSAGE);
    if (write_by(t->control_socket, &code, 4, d) != 4 ||
        write_by(t->control_socket, &err, 4, d) != 4)
        return fail(ERR_CTRL_WRITE);
    // The code stays the server's own failure, for its own report.
    last_error = static_cast<int>(ntohl(static_cast<uint32_t>(code)));
    errno = static_cast<int>(ntohl(static_cast<uint32_t>(err)));
    return -1;
}

int receive_server_failure(test *t)
{
    uint32_t code, err;
    const io_deadline d = deadline_in(CTRL_EXCHANGE_MS);
    if (read_by(t->control_socket, &code, 4, d) != 4 ||
        read_by(t->control_socket, &err, 4, d) != 4)
        return fail(ERR_CTRL_READ);
    last_error = static_cast<int>(ntohl(code));
    errno = static_cast<int>(ntohl(err));
    return -1;
}

int send_json(int fd, const cJSON *doc)
{
    if (!print_frame(doc))
        return -1;
    return send_frame(fd);
}

cJSON *receive_json(int fd)
{
    return receive_json(fd, client_document_limits);
}

cJSON *receive_json(int fd, const document_limits &limits)
{
    io_deadline d = deadline_in(CTRL_EXCHANGE_MS);
    uint32_t prefix;
    if (read_by(fd, &prefix, 4, d) != 4)
        return nullptr;
    const uint32_t length = ntohl(prefix);
    if (length == UINT32_MAX || length > limits.max_length) {
        errno = EMSGSIZE;
        return nullptr;
    }

    // Grown as the bytes arrive, so a length the peer never sends costs
    // nothing; each chunk buys the time its bytes take at the least rate.
    constexpr uint32_t chunk = CTRL_MIN_RATE;
    struct release {
        ~release() { std::string().swap(inbound); }
    } given_back;
    inbound.clear();
    while (inbound.size() < length) {
        const size_t have = inbound.size();
        const uint32_t want = std::min<uint32_t>(chunk, length - static_cast<uint32_t>(have));
        try {
            inbound.resize(have + want);
        } catch (const std::exception &) {
            errno = ENOMEM;
            return nullptr;
        }
        if (have > 0)
            d.at_ms += 1000;
        const int r = read_by(fd, inbound.data() + have, static_cast<int>(want), d);
        if (r < 0)
            return nullptr;
        inbound.resize(have + static_cast<size_t>(r));
        if (static_cast<uint32_t>(r) < want) {
            puts("WARNING:  Size of data read does not correspond to offered length");
            return nullptr;
        }
    }
    // errno may still tell of something before the document: a refused
    // one is told as a bad message, or as no memory.
    errno = 0;
    cJSON *doc = json_parse_exact(inbound.data(), inbound.size(), limits.parse_budget);
    if (!doc && errno != ENOMEM)
        errno = EBADMSG;
    return doc;
}

int exchange_parameters(test *t)
{
    return t->role == 's' ? server_exchange_parameters(t)
                          : client_exchange_parameters(t);
}

int send_results(test *t)
{
    std::unique_ptr<cJSON, json_deleter> doc(build_results(t, true));
    if (!doc)
        return fail(ERR_PACKAGE_RESULTS);
    if (t->debug)
        print_document("send_results\n", doc.get());
    // Printed and given back before the wait, which a stop signal may end.
    bool printed = print_frame(doc.get());
    if (!printed && t->role == 's' && t->get_server_output && t->json_output) {
        // A JSON report longer than a client reads stays here.
        doc.reset(build_results(t, false));
        printed = doc && print_frame(doc.get());
    }
    doc.reset();
    if (!printed || send_frame(t->control_socket) < 0)
        return fail(ERR_SEND_RESULTS);
    return 0;
}

namespace {

void count_tail_loss(stream *sp, uint32_t sender_count)
{
    udp_counters c{sp->packet_count, sp->lost_count, sp->out_of_order_count};
    udp_tail_loss(&c, sender_count);
    sp->packet_count = c.packet_count;
    sp->lost_count = c.lost_count;
}

// The receiver's omit-period and out-of-order counts, when its results
// carry them; without them the sender keeps its own.
void take_receiver_counts(stream *sp, const cJSON *one)
{
    const struct {
        const char *key;
        int32_t *field;
    } counts[] = {
        {"omitted_errors", &sp->omitted_lost_count},
        {"omitted_packets", &sp->omitted_packet_count},
        {"out_of_order", &sp->out_of_order_count},
        {"omitted_out_of_order", &sp->omitted_out_of_order_count},
    };
    for (const auto &c : counts)
        if (const cJSON *item = member(one, c.key); json_is_number(item))
            *c.field = int32_value(item);
}

} // namespace

namespace {

// A results document that lacks what it must carry: no system failure.
int malformed_results()
{
    errno = EBADMSG;
    return fail(ERR_RECV_RESULTS);
}

} // namespace

int receive_results(test *t)
{
    std::unique_ptr<cJSON, json_deleter> doc(
        receive_json(t->control_socket, document_limits_of(t)));
    if (!doc)
        return fail(ERR_RECV_RESULTS);
    cJSON *d = doc.get();
    const cJSON *retransmits = member(d, "sender_has_retransmits");
    if (!json_is_number(member(d, "cpu_util_total")) ||
        !json_is_number(member(d, "cpu_util_user")) ||
        !json_is_number(member(d, "cpu_util_system")) ||
        !json_is_number(retransmits))
        return malformed_results();
    if (t->debug)
        print_document("get_results\n", d);

    t->remote_cpu_util[CPU_UTIL_TOTAL] = number_value(d, "cpu_util_total");
    t->remote_cpu_util[CPU_UTIL_USER] = number_value(d, "cpu_util_user");
    t->remote_cpu_util[CPU_UTIL_SYSTEM] = number_value(d, "cpu_util_system");
    if (!t->sender)
        t->sender_has_retransmits = int32_value(retransmits);

    const cJSON *streams = member(d, "streams");
    if (!cJSON_IsArray(streams))
        return malformed_results();
    int result = 0;
    const cJSON *one;
    cJSON_ArrayForEach(one, streams) {
        const cJSON *id = member(one, "id");
        const cJSON *bytes = member(one, "bytes");
        const cJSON *retrans = member(one, "retransmits");
        const cJSON *jitter = member(one, "jitter");
        const cJSON *errors = member(one, "errors");
        const cJSON *packets = member(one, "packets");
        uint64_t byte_count = 0;
        if (!json_is_number(id) || !json_get_uint64(bytes, &byte_count) ||
            !json_is_number(retrans) || !json_is_number(jitter) ||
            !json_is_number(errors) || !json_is_number(packets)) {
            result = malformed_results();
            continue;
        }
        stream *sp = find_stream(t, int32_value(id));
        if (!sp) {
            result = fail(ERR_STREAM_ID);
            errno = 0;
            continue;
        }
        // Datagrams dropped after the last one that arrived show only
        // against the sender's count: whichever side receives it counts
        // them as lost, so the results sent back carry them too. A stream
        // the traffic library received has no counts of ours; a receiver
        // that reports nothing at all may be one.
        uint32_t sender_count;
        bool tail;
        if (t->sender) {
            sender_count = static_cast<uint32_t>(sp->packet_count);
            sp->sent_packet_count = sp->packet_count;
            sp->sent_omitted_packet_count = sp->omitted_packet_count;
            tail = int32_value(packets) != 0;
            sp->jitter = json_number_value(jitter);
            sp->lost_count = int32_value(errors);
            sp->packet_count = int32_value(packets);
            sp->result->bytes_received = byte_count;
            take_receiver_counts(sp, one);
        } else {
            sender_count = static_cast<uint32_t>(int32_value(packets));
            tail = !t->speedtest_down;
            sp->result->bytes_sent = byte_count;
            sp->result->retrans = int32_value(retrans);
        }
        if (tail && t->protocol && t->protocol->id == PROTO_UDP)
            count_tail_loss(sp, sender_count);
    }

    if (t->role == 'c' && t->get_server_output) {
        if (cJSON *json = cJSON_DetachItemFromObject(d, "server_output_json")) {
            cJSON_Delete(t->server_output_json);
            t->server_output_json = json;
        } else if (const cJSON *text = member(d, "server_output_text");
                   cJSON_IsString(text)) {
            try {
                t->server_output_text = text->valuestring;
            } catch (const std::exception &) {
                errno = ENOMEM;
                return fail(ERR_RECV_RESULTS);
            }
        }
    }
    return result;
}

int exchange_results(test *t)
{
    if (t->role == 's') {
        if (receive_results(t) < 0)
            return -1;
        return send_results(t);
    }
    if (send_results(t) < 0)
        return -1;
    return receive_results(t);
}
