// SPDX-License-Identifier: MIT
// The wiring of a test record: the record's own defaults, the reporters'
// hooks, the statistics callback and the two data protocols.
#include "test.h"

#include "json_report.h"
#include "protocol.h"
#include "report.h"
#include "stats.h"
#include "tcp.h"
#include "udp.h"

namespace {

void do_nothing(test *) {}

void finish_json_report(test *t)
{
    (void)json_report_finish(t);
}

} // namespace

int test_set_defaults(test *t)
{
    test_reset_settings(t);

    t->stats_callback = gather_interval_stats;
    t->reporter_callback = tarvo_reporter_callback;
    t->on_new_stream = report_new_stream;
    t->on_test_start = report_test_start;
    t->on_connect = report_on_connect;
    t->on_test_finish = do_nothing;
    t->finish_report = finish_json_report;

    if (test_add_protocol(t, {PROTO_TCP, "TCP", tcp_accept, tcp_listen, tcp_connect,
                              tcp_send, tcp_recv, nullptr, nullptr}) < 0 ||
        test_add_protocol(t, {PROTO_UDP, "UDP", udp_accept, udp_listen, udp_connect,
                              udp_send, udp_recv, udp_init, nullptr}) < 0)
        return -1;
    select_protocol(t, PROTO_TCP);
    return 0;
}
