// A data stream: one data connection of a test, its buffer and its totals.
#pragma once

#include <cstdint>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

struct interval_results;
struct settings;
struct test;
struct timer;

struct stream_result {
    uint64_t bytes_received;           // reset when the omit period ends
    uint64_t bytes_sent;               // since the data phase started
    uint64_t bytes_received_interval;
    uint64_t bytes_sent_interval;
    uint64_t bytes_sent_omitted;       // bytes_sent when the omit period ended
    int32_t prev_total_retrans;
    int32_t retrans;
    int32_t max_rtt;                   // microseconds
    int32_t min_rtt;                   // 0: no sample yet
    int32_t sum_rtt;
    int32_t rtt_count;
    int32_t max_snd_cwnd;              // bytes
    struct timeval start_time;
    struct timeval end_time;
    struct timeval pace_start;         // base of the send-rate check
    interval_results *intervals;       // oldest first
    interval_results *intervals_tail;
};

struct stream {
    struct test *test;
    int socket;
    int id;                            // 1, 3, 4, 5...: both peers agree
    struct settings *settings;         // the test's, not owned
    stream_result *result;
    struct timer *pacing_timer;
    int may_send;
    int buffer_fd;
    char *buffer;                      // blksize bytes
    int diskfile_fd;                   // -1 without -F
    int32_t packet_count;
    int32_t omitted_packet_count;
    double jitter;                     // seconds
    double prev_transit;
    int32_t out_of_order_count;
    int32_t omitted_out_of_order_count;
    int32_t lost_count;
    int32_t omitted_lost_count;
    struct sockaddr_storage local_addr;
    struct sockaddr_storage remote_addr;
    int (*recv)(stream *sp);
    int (*send)(stream *sp);
    int (*file_recv_inner)(stream *sp);
    int (*file_send_inner)(stream *sp);
    stream *next;
};

// New stream on a connected socket, appended to the test's list; or null
// with last_error set.
stream *stream_new(test *t, int socket);
// Releases the stream's buffer, files and results; leaves its socket open.
void stream_free(stream *sp);

// One sending call over all streams / one receiving pass. 0, or a negative
// value with last_error set.
int send_data(test *t, fd_set *write_set);
int recv_data(test *t, fd_set *read_set);
