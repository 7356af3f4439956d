// SPDX-License-Identifier: MIT
#include "test.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>
#include <netdb.h>
#include <sched.h>
#include <sys/socket.h>

#include <cjson/cJSON.h>

#include "ctrl_state.h"
#include "errors.h"
#include "net/net.h"
#include "protocol.h"
#include "stream.h"
#include "timer_list.h"

namespace {

constexpr int cpu_set_bits = 1024;

void free_streams(test *t)
{
    while (stream *sp = t->streams) {
        t->streams = sp->next;
        stream_free(sp);
    }
}

void cancel_test_timers(test *t)
{
    for (timer **tp : {&t->omit_timer, &t->end_timer, &t->stats_timer,
                       &t->reporter_timer, &t->silence_timer}) {
        if (*tp) {
            timer_cancel(*tp);
            *tp = nullptr;
        }
    }
}

void delete_json_report(test *t)
{
    cJSON_Delete(t->json_top);
    t->json_top = nullptr;
    t->json_start = nullptr;
    t->json_connected = nullptr;
    t->json_intervals = nullptr;
    t->json_end = nullptr;
}

int apply_cpu_set(const cpu_set_t &set)
{
    static_assert(sizeof(cpu_set_t) * 8 == cpu_set_bits);
    if (sched_setaffinity(0, sizeof set, &set) == 0)
        return 0;
    last_error = ERR_AFFINITY;
    return -1;
}

} // namespace

test *test_create()
{
    test *t = new (std::nothrow) test;
    if (!t) {
        last_error = ERR_NEW_TEST;
        return nullptr;
    }
    t->settings = new (std::nothrow) settings{};
    if (!t->settings) {
        delete t;
        last_error = ERR_NEW_TEST;
        return nullptr;
    }
    FD_ZERO(&t->read_set);
    FD_ZERO(&t->write_set);
    t->output = stdout;
    return t;
}

void test_reset_settings(test *t)
{
    t->duration = DEFAULT_DURATION;
    t->omit = 0;
    t->diskfile_name = nullptr;
    t->affinity = -1;
    t->server_affinity = -1;
    t->server_port = DEFAULT_PORT;
    t->num_streams = 1;
    t->sends_per_pass = DEFAULT_SENDS_PER_PASS;

    t->stats_interval = 1.0;
    t->reporter_interval = 1.0;

    t->title.reset();
    t->congestion.reset();
    t->control_socket = -1;
    t->stream_listen_socket = -1;

    *t->settings = settings{};
    t->settings->blksize = DEFAULT_TCP_BLKSIZE;
    t->settings->format = 'a';

    std::fill(std::begin(t->cookie), std::end(t->cookie), 0);
    t->streams = nullptr;
    t->extra_bind_hosts.clear();
    t->server_output_lines.clear();
    t->server_output_size = 0;
    t->server_output_left_out = 0;
}

int test_add_protocol(test *t, const protocol &ops)
{
    protocol *p = new (std::nothrow) protocol(ops);
    if (!p)
        return -1;
    // Kept in the order of registration.
    protocol **tail = &t->protocols;
    while (*tail)
        tail = &(*tail)->next;
    p->next = nullptr;
    *tail = p;
    return 0;
}

void test_destroy(test *t)
{
    if (!t)
        return;
    if (t->stop_workers)
        t->stop_workers(t);
    free_streams(t);
    for (extra_bind_host &h : t->extra_bind_hosts)
        if (h.ai)
            freeaddrinfo(h.ai);
    delete t->settings;
    cancel_test_timers(t);
    while (protocol *p = t->protocols) {
        t->protocols = p->next;
        delete p;
    }
    delete_json_report(t);
    cJSON_Delete(t->server_output_json);
    delete t;  // the texts and lists go with the record
}

void test_clear_for_next(test *t)
{
    free_streams(t);
    cancel_test_timers(t);

    t->done = 0;
    t->omitting = 0;
    t->sender = 0;
    t->sender_has_retransmits = 0;
    t->role = 's';
    if (select_protocol(t, PROTO_TCP) < 0)
        t->protocol = nullptr;

    t->total_bytes = 0;
    t->total_blocks = 0;
    // Figures of the test that ended; the next one measures its own.
    std::fill(std::begin(t->cpu_util), std::end(t->cpu_util), 0.0);
    std::fill(std::begin(t->remote_cpu_util), std::end(t->remote_cpu_util), 0.0);
    t->omit = 0;
    t->state = CTRL_NONE;
    t->reverse = 0;
    t->no_delay = 0;
    t->server_affinity = -1;
    t->control_socket = -1;
    t->stream_listen_socket = -1;
    t->duration = DEFAULT_DURATION;

    FD_ZERO(&t->read_set);
    FD_ZERO(&t->write_set);

    t->num_streams = 1;
    settings &s = *t->settings;
    s.rate = 0;
    s.blksize = DEFAULT_TCP_BLKSIZE;
    s.window = 0;
    s.burst = 0;
    s.mss = 0;
    // A client sends these only when it sets them: keep none over.
    s.tos = 0;
    s.flowlabel = 0;
    s.bytes = 0;
    s.blocks = 0;
    t->title.reset();
    t->congestion.reset();
    t->get_server_output = 0;
    t->no_fq_socket_pacing = 0;

    std::fill(std::begin(t->cookie), std::end(t->cookie), 0);
    t->udp_counters_64bit = 0;
    t->sends_per_pass = DEFAULT_SENDS_PER_PASS;

    t->server_output_lines.clear();
    t->server_output_size = 0;
    t->server_output_left_out = 0;
    // A failed test's report is never printed; do not carry it over.
    delete_json_report(t);
}

int select_protocol(test *t, int id)
{
    for (protocol *p = t->protocols; p; p = p->next) {
        if (p->id == id) {
            t->protocol = p;
            update_retransmit_reporting(t);
            return 0;
        }
    }
    last_error = ERR_NO_PROTOCOL;
    return -1;
}

void update_retransmit_reporting(test *t)
{
    t->sender_has_retransmits = t->sender && t->protocol &&
                                t->protocol->id == PROTO_TCP &&
                                tcp_retransmits_supported();
}

int test_select_add(test *t, int fd, fd_set *set)
{
    if (select_set_add(fd, set, &t->max_fd))
        return 0;
    errno = EBADF;
    last_error = ERR_SELECT;
    return -1;
}

int pin_to_cpu(test *, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // An impossible CPU leaves the set empty, which the kernel refuses.
    if (cpu >= 0 && cpu < cpu_set_bits)
        CPU_SET(cpu, &set);
    return apply_cpu_set(set);
}

int unpin_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 128; ++cpu)
        CPU_SET(cpu, &set);
    return apply_cpu_set(set);
}

namespace {

void send_state(test *t, int8_t state)
{
    t->state = state;
    // The peer may be gone already or not reading; we are leaving either
    // way, so the byte goes only if there is room for it now.
    (void)send(t->control_socket, &t->state, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace

void handle_interrupt(test *t)
{
    // What was measured is read once no data worker moves it any more.
    if (t->stop_workers)
        t->stop_workers(t);
    const bool client = t->role == 'c';
    if (client || (t->role == 's' && t->state == CTRL_TEST_RUNNING)) {
        t->done = 1;
        measure_cpu_util(t->cpu_util);
        if (t->stats_callback)
            t->stats_callback(t);
        t->state = CTRL_SHOW_RESULTS;
        if (t->on_test_finish)
            t->on_test_finish(t);
        if (t->reporter_callback)
            t->reporter_callback(t);
        if (t->control_socket >= 0)
            send_state(t, client ? CTRL_CLIENT_STOPPED : CTRL_SERVER_STOPPED);
    } else if (t->control_socket >= 0) {
        send_state(t, CTRL_SERVER_STOPPED);
    }
    last_error = client ? ERR_CLIENT_TERMINATED : ERR_SERVER_TERMINATED;
    fail_and_exit(t, "interrupt - %s", error_text(last_error));
}
