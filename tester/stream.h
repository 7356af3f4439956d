/* SPDX-License-Identifier: MIT */
// A data stream: one data connection of a test, its buffer and its totals.
#pragma once

#include <atomic>
#include <cstdint>
#include <sched.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

#include "plain_mutex.h"
#include "udp_datagram.h"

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
    struct timeval pace_checked;       // when the rate was last checked
    double pace_debt;                  // seconds of forgone UDP arrears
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
    char *buffer;                      // buffer_len bytes
    int buffer_len;                    // blksize, more for a TCP receiver's reads
    int diskfile_fd;                   // -1 without -F
    int32_t packet_count;
    int32_t omitted_packet_count;
    // A sender's own count, kept when the receiver's results replace
    // packet_count: the results it sends back carry it.
    int32_t sent_packet_count;
    int32_t sent_omitted_packet_count; // the sender's own omitted_packet_count
    double jitter;                     // seconds
    double prev_transit;
    int32_t out_of_order_count;
    int32_t omitted_out_of_order_count;
    int32_t lost_count;
    int32_t omitted_lost_count;
    int32_t interval_lost_count;       // receiver: see udp_counters
    int32_t interval_base;             // packet_count when the interval began
    struct sockaddr_storage local_addr;
    struct sockaddr_storage remote_addr;
    int (*recv)(stream *sp);
    int (*send)(stream *sp);
    int (*file_recv_inner)(stream *sp);
    int (*file_send_inner)(stream *sp);
    stream *next;
    // The part of buffer the next protocol send carries: the whole block,
    // except on a -F stream, which sends what it read from the file and,
    // after a partial write, the rest of it (send_len 0: read the file).
    int send_offset;
    int send_len;
    // Length of the next block the stream starts: blksize, or what a byte
    // limit leaves of it.
    int block_len;
    bool file_ended;                   // -F sender: the file is all sent
    std::atomic<bool> peer_ended;      // TCP receiver: the peer's data ended
    bool recv_mark_raised;             // TCP receiver: SO_RCVLOWAT is raised
    int recv_mark;                     // to this many bytes
    int recv_mark_floor;               // what it was raised to at first
    int64_t mark_since_usec;           // adapt_recv_mark: its span's start (monotonic)
    uint64_t mark_bytes;               // and the bytes received in it
    bool data_ended;                   // TCP sender: its data is shut down
    bool block_open;                   // limited sender: a block is admitted
    // UDP sender: batches go out as one segmented send (UDP_SEGMENT);
    // 0 not yet tried, 1 it works, -1 the socket or path cannot.
    int8_t udp_segmenting;
    // TCP receiver: bytes of the block under way. A read returns what has
    // arrived, not a block; blocks count as whole ones complete.
    int recv_block_fill;
    udp_seen seen;                     // receiver: numbers that arrived
    // Held by the stream's data worker while it sends or receives, and by
    // the loop while it reads or restarts the stream's counts: an interval
    // closes between two calls, never inside one.
    // Take it through loop_hold and step_hold.
    plain_mutex counters_lock;
    std::atomic<int> loop_waiting{0};  // the loop waits for counters_lock
    // Messages of the stream's worker, printed by the loop (counters_lock).
    std::vector<std::string> deferred_messages;
};

// The loop's hold on a stream's counts. A worker that sends back to back
// would take a plain mutex again before the waiting loop is woken, and an
// interval could close late by many sends: the loop says it waits, and the
// worker's next step lets it in first.
class loop_hold {
public:
    explicit loop_hold(stream *sp) : sp_(sp)
    {
        sp_->loop_waiting.fetch_add(1, std::memory_order_acq_rel);
        sp_->counters_lock.lock();
        sp_->loop_waiting.fetch_sub(1, std::memory_order_acq_rel);
    }
    ~loop_hold() { sp_->counters_lock.unlock(); }
    loop_hold(const loop_hold &) = delete;
    loop_hold &operator=(const loop_hold &) = delete;

private:
    stream *sp_;
};

// A data step's hold on its stream's counts, after the loop's.
class step_hold {
public:
    explicit step_hold(stream *sp) : sp_(sp)
    {
        while (sp_->loop_waiting.load(std::memory_order_acquire) != 0)
            sched_yield();
        sp_->counters_lock.lock();
    }
    ~step_hold() { sp_->counters_lock.unlock(); }
    step_hold(const step_hold &) = delete;
    step_hold &operator=(const step_hold &) = delete;

private:
    stream *sp_;
};

// New stream on a connected socket, appended to the test's list and
// numbered 1, 3, 4, 5...; or null with last_error set.
stream *stream_new(test *t, int socket);
// Addresses of the socket and its type of service. 0, or -1 (called by
// stream_new).
int stream_setup_socket(stream *sp, test *t);
// Releases the stream's buffer, files and results; leaves its socket open.
void stream_free(stream *sp);

// Bytes at the start of a UDP datagram that its header takes; 0 when the
// blocks are too short for one (they then go without) and for TCP.
int datagram_header_room(const test *t);

// The -F wrappers around the protocol's send and receive.
int file_send(stream *sp);
int file_recv(stream *sp);
// The datagrams the sender sent since the omit period: its own count on
// the sender, even once the receiver's results have replaced packet_count;
// on the receiver the sender's highest number, as far as it is known.
int64_t datagrams_sent(const stream *sp);
// Of sent bytes counted since the omit period (bytes_sent less
// bytes_sent_omitted), those that came from the -F file: a UDP datagram
// carries its header in front of the file's bytes.
uint64_t file_bytes_sent(const stream *sp, uint64_t sent);
