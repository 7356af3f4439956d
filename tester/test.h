/* SPDX-License-Identifier: MIT */
// The test record: everything one run of tarvo3 knows about its test.
//
// A client fills it once; a server keeps one record for all the tests it
// serves and restores the per-test part between them (test_clear_for_next).
// The record owns its settings, streams, protocols, texts and JSON trees.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/select.h>
#include <vector>

#include "host_info.h"
#include "plain_mutex.h"
#include "protocol.h"

struct addrinfo;
struct cJSON;
struct data_workers;
struct stream;
struct timer;

inline constexpr int COOKIE_SIZE = 37;  // 36 characters and the zero

inline constexpr int DEFAULT_PORT = 5201;
inline constexpr int DEFAULT_DURATION = 10;
inline constexpr int DEFAULT_TCP_BLKSIZE = 128 * 1024;
inline constexpr int DEFAULT_UDP_BLKSIZE = 8192;
inline constexpr int DEFAULT_SCTP_BLKSIZE = 64 * 1024;
inline constexpr uint64_t DEFAULT_UDP_RATE = 1024 * 1024;  // bit/s
inline constexpr int DEFAULT_SENDS_PER_PASS = 10;

struct settings {
    int domain;          // 0 any, AF_INET or AF_INET6 only
    int window;          // socket buffer size; 0 = system default
    int blksize;         // bytes per send or receive call
    uint64_t rate;       // bit/s; 0 = unlimited
    int burst;           // sending passes per call; 0 = none
    int mss;             // 0 = system default
    int tos;
    int flowlabel;       // 0 = none
    uint64_t bytes;      // end after this many bytes; 0 = unused
    uint64_t blocks;     // end after this many blocks; 0 = unused
    char format;         // report unit letter: 'a', k, m, g, K, M, G
};

// A name given with -X. Nothing reads the list; it is kept for the record.
struct extra_bind_host {
    std::string name;
    addrinfo *ai = nullptr;
};

using test_proc = void (*)(struct test *t);
using stream_proc = void (*)(stream *sp);

// Owned optional texts: absent and empty are different (-T "" is a title).
using owned_text = std::optional<std::string>;

inline const char *text_or_null(const owned_text &s)
{
    return s ? s->c_str() : nullptr;
}

struct test {
    char role = 0;                    // 'c', 's', or 0 before the role is chosen
    int sender = 0;
    int sender_has_retransmits = 0;
    struct protocol *protocol = nullptr;
    int8_t state = 0;                 // a ctrl_state
    owned_text server_host;
    owned_text gateway;               // -G
    int gateway_given = 0;
    owned_text tmp_template;          // buffer files; absent: the built-in one
    owned_text bind_host;
    std::vector<extra_bind_host> extra_bind_hosts;
    int cport = 0;
    int server_port = 0;
    int omit = 0;                     // seconds
    int duration = 0;                 // seconds; 0 = no time limit
    const char *diskfile_name = nullptr;  // -F, points into argv
    int affinity = 0;                 // -1 = none
    int server_affinity = 0;          // -1 = none
    owned_text title;
    owned_text congestion;
    owned_text pidfile;
    uint8_t speedtest_up = 0;
    uint8_t speedtest_down = 0;
    uint8_t isppp = 0;
    owned_text logfile;
    FILE *output = nullptr;           // stdout or the log file

    int control_socket = 0;           // -1 = none
    int listen_socket = 0;
    int stream_listen_socket = 0;     // -1 = none

    int daemon = 0;
    int one_off = 0;
    int no_delay = 0;
    int reverse = 0;
    int verbose = 0;
    int json_output = 0;
    int zerocopy = 0;
    int debug = 0;
    int get_server_output = 0;
    int udp_counters_64bit = 0;
    int forceflush = 0;
    int no_fq_socket_pacing = 0;
    int sends_per_pass = 0;

    owned_text json_text;             // the last JSON document printed

    // Only through test_select_add, which refuses what the sets cannot hold.
    int max_fd = 0;
    fd_set read_set;
    fd_set write_set;

    std::atomic<int> omitting{0};     // read by the data workers too
    double stats_interval = 0;        // seconds; 0 = no timer
    double reporter_interval = 0;
    test_proc stats_callback = nullptr;
    test_proc reporter_callback = nullptr;
    timer *omit_timer = nullptr;
    timer *end_timer = nullptr;
    // Set by the loop's timers and by a data worker whose -F file ended.
    std::atomic<int> done{0};
    timer *stats_timer = nullptr;
    timer *reporter_timer = nullptr;
    // Client of a reverse UDP test with a byte or block limit: ends the
    // test once the sender has gone quiet (client.cpp).
    timer *silence_timer = nullptr;
    uint64_t silence_bytes = 0;       // total_bytes at its last check

    double cpu_util[CPU_UTIL_COUNT] = {};         // this side, percent
    double remote_cpu_util[CPU_UTIL_COUNT] = {};  // the peer's

    int num_streams = 0;
    // Moved by every stream's data worker; with a byte or block limit,
    // changed and read together with the blocks under way only under
    // limit_lock, so that the streams together move exactly the limit.
    std::atomic<uint64_t> total_bytes{0};
    std::atomic<uint64_t> total_blocks{0};
    plain_mutex limit_lock;
    // The data phase's worker threads while they run (data_passes.h); the
    // hook stops and joins them, on every way out of a test.
    data_workers *workers = nullptr;
    test_proc stop_workers = nullptr;
    // When the loop's wait ends (gettimeofday microseconds; INT64_MAX: at
    // no set time), for workers that share its CPU.
    std::atomic<int64_t> loop_due_usec{INT64_MAX};
    char cookie[COOKIE_SIZE] = {};

    stream *streams = nullptr;        // linked through stream::next
    struct settings *settings = nullptr;
    struct protocol *protocols = nullptr;  // linked through protocol::next

    stream_proc on_new_stream = nullptr;
    test_proc on_test_start = nullptr;
    test_proc on_connect = nullptr;
    test_proc on_test_finish = nullptr;
    // Prints the JSON report still being built, on a fatal error's way out.
    test_proc finish_report = nullptr;

    cJSON *json_top = nullptr;        // the report while it is built
    cJSON *json_start = nullptr;
    cJSON *json_connected = nullptr;
    cJSON *json_intervals = nullptr;
    cJSON *json_end = nullptr;

    owned_text server_output_text;
    cJSON *server_output_json = nullptr;
    std::vector<std::string> server_output_lines;
    // What the kept lines take in a results document, and the lines left
    // out once it could carry no more (MAX_SERVER_OUTPUT).
    size_t server_output_size = 0;
    uint64_t server_output_left_out = 0;
};

// A zeroed record writing to stdout, or null with last_error set.
test *test_create();
// The record's own defaults: no hooks, no protocols.
void test_reset_settings(test *t);
// Appends a copy of ops to the test's protocols. 0, or -1 without memory.
int test_add_protocol(test *t, const protocol &ops);
// Everything a test of the program starts with: test_reset_settings, the
// reporters' hooks, the statistics callback and the TCP and UDP protocols.
// Defined with the program's wiring (test_defaults.cpp), above every layer it
// installs. 0, or -1 when a protocol record cannot be made.
int test_set_defaults(test *t);
void test_destroy(test *t);
// Between two tests on a server: back to the defaults of every per-test
// field, so one client's settings never reach the next client's test.
void test_clear_for_next(test *t);

// 0, or -1 with ERR_NO_PROTOCOL when no registered protocol has the id.
int select_protocol(test *t, int id);
// The protocol of the test.
inline bool is_tcp(const test *t)
{
    return t->protocol && t->protocol->id == PROTO_TCP;
}
inline bool is_udp(const test *t)
{
    return t->protocol && t->protocol->id == PROTO_UDP;
}

// Whether this side reports TCP retransmits; after any change of role,
// direction or protocol.
void update_retransmit_reporting(test *t);

// Adds fd to one of the test's select sets and raises max_fd. 0, or -1
// with ERR_SELECT (errno EBADF) for a descriptor the set cannot hold.
int test_select_add(test *t, int fd, fd_set *set);

// 0, or -1 with ERR_AFFINITY.
int pin_to_cpu(test *t, int cpu);
int unpin_cpus();

// After a stop signal: shows what was measured, tells the peer and exits.
[[noreturn]] void handle_interrupt(test *t);
