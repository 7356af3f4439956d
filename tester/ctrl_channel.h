/* SPDX-License-Identifier: MIT */
// The control connection: cookie, state bytes, the server's failure report
// and the length-prefixed JSON documents (parameters, results).
//
// Every function that fails sets last_error and returns -1 (or null); none
// prints an error itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct cJSON;
struct test;

// A document frame announcing more than this is refused before anything is
// allocated. It holds the results of a 128-stream test whose server output
// (--get-server-output) runs to hours of text or tens of minutes of JSON
// intervals; a peer that wants more is not a tester.
inline constexpr uint32_t MAX_JSON_LENGTH = 64u * 1024 * 1024;

// 36 printable characters and a zero into cookie[COOKIE_SIZE].
void generate_cookie(char *cookie);

// Stores state in t->state and writes it as one byte on the control
// socket. 0, or -1 with ERR_SEND_MESSAGE.
int send_state(test *t, int8_t state);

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
// failed, length all ones or above MAX_JSON_LENGTH, document cut short (with
// the size warning on stdout) or not valid JSON. Numbers carry their exact
// text (see json_parse_exact).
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

// Exact 64-bit numbers. cJSON keeps numbers as doubles, which hold integers
// only up to 2^53: these members are printed from the integer and read back
// from the text the peer sent.
//
// An item that prints as the exact decimal value.
cJSON *json_create_uint64(uint64_t value);
// Adds it to object under key; false when out of memory.
bool json_add_uint64(cJSON *object, const char *key, uint64_t value);
// Parses text[0..length) like cJSON_ParseWithLength and keeps the source
// text of every number in the item's valuestring, where json_get_uint64
// finds it. Null when the text is not valid JSON.
cJSON *json_parse_exact(const char *text, size_t length);
// The value of a number item: exact when it is written as an integer,
// otherwise its double truncated (a double peer). False for an item that is
// not a number, or a negative, non-finite or out-of-range value.
bool json_get_uint64(const cJSON *item, uint64_t *value);
// A number item as a signed 64-bit integer, by the same rules.
bool json_get_int64(const cJSON *item, int64_t *value);
