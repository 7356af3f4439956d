/* SPDX-License-Identifier: MIT */
// The control connection: cookie, state bytes, the server's failure report
// and the length-prefixed JSON documents (parameters, results).
//
// Every function that fails sets last_error and returns -1 (or null); none
// prints an error itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json_numbers.h"
#include "net/deadline_io.h"

struct cJSON;
struct test;

// Bounds of the documents a side reads, checked before anything is
// allocated, and of the memory their parse may take (docs/reliability.md
// says how they were sized). A server reads parameters (about 300 bytes)
// and a client's results (128 streams take about 15 KiB); a client reads
// the server's results, which with --get-server-output carry the server's
// whole report.
struct document_limits {
    uint32_t max_length;
    size_t parse_budget;
};
inline constexpr document_limits server_document_limits{64u * 1024, 4u << 20};
inline constexpr document_limits client_document_limits{32u << 20, 256u << 20};
// The largest frame any side accepts.
inline constexpr uint32_t MAX_JSON_LENGTH = client_document_limits.max_length;
// The limits of the side t plays.
const document_limits &document_limits_of(const test *t);

// Every exchange on the control connection has a deadline for the whole
// of it, not a time-out per read: CTRL_EXCHANGE_MS from its start, and one
// second more for every CTRL_MIN_RATE bytes a long document moves. An
// honest peer answers at once; one that trickles or stops is dropped when
// the deadline passes. The waits let the stop signals in.
inline constexpr int CTRL_EXCHANGE_MS = 10000;
inline constexpr int CTRL_MIN_RATE = 64 * 1024;

// TCP keepalive and a user time-out on a control connection, so that a
// peer whose host vanished is noticed though nothing is sent to it
// (docs/reliability.md). 0, or -1 with errno.
int ctrl_watch_peer(int fd);

// 36 printable characters and a zero into cookie[COOKIE_SIZE].
void generate_cookie(char *cookie);

// Stores state in t->state and writes it as one byte on the control
// socket. 0, or -1 with ERR_SEND_MESSAGE.
int send_state(test *t, int8_t state);
// The same without waiting: for the way out after a stop signal, when a
// peer that does not read must not keep the process. 0, or -1.
int send_state_now(test *t, int8_t state);

// The server's failure report: CTRL_SERVER_FAILURE, then last_error and
// errno as big-endian 32-bit integers. Always -1; last_error becomes
// ERR_SEND_MESSAGE or ERR_CTRL_WRITE when the report cannot be written.
int send_server_failure(test *t);
// Client, after reading CTRL_SERVER_FAILURE: takes the server's error code
// into last_error and its errno into errno (ERR_CTRL_READ when the report
// is cut short). Always -1.
int receive_server_failure(test *t);

// Frames: a 32-bit big-endian length and the compact JSON text.
// 0, or -1 when the document cannot be printed or written.
int send_json(int fd, const cJSON *doc);
// The parsed document (the caller deletes it), or null: connection closed or
// failed or past its deadline, length all ones or above the limit, document
// cut short (with the size warning on stdout), not valid JSON or beyond the
// parse budget. Integers stay exact (see json_numbers.h).
cJSON *receive_json(int fd, const document_limits &limits);
// With the client's limits.
cJSON *receive_json(int fd);

// Client: builds and sends the parameter document (ERR_SEND_PARAMS).
// Server: receives it (ERR_RECV_PARAMS), checks every value against the
// limits of the command line, applies it and opens the data listener; a
// refused value or a listener that cannot be opened is sent to the client as
// the failure report. 0, or -1.
int exchange_parameters(test *t);
// Client: send_results, then receive_results; server the other way round.
int exchange_results(test *t);
// 0, or -1 with ERR_PACKAGE_RESULTS or ERR_SEND_RESULTS.
int send_results(test *t);
// 0, or -1 with ERR_RECV_RESULTS or ERR_STREAM_ID.
int receive_results(test *t);

// The exact-integer parse with the largest budget any side allows.
cJSON *json_parse_exact(const char *text, size_t length,
                        size_t budget = client_document_limits.parse_budget);
