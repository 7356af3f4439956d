/* SPDX-License-Identifier: MIT */
// The tester's error codes and the routines that print them.
//
// A failing operation sets last_error and returns -1 (a server that cannot
// set itself up returns -2). It prints nothing: its caller picks
// report_error (print and go on) or fail_and_exit (print, remove the pid
// file, exit 1). Messages read "tarvo3: <message>\n" on the test's output;
// in a JSON test they become "error" members of the report document.
#pragma once

#include <string>
#include <vector>

struct test;

// The code of the latest failure. Only ever assigned, never reset.
extern int last_error;

// Codes travel between client and server, so their values are fixed.
enum error_code : int {
    ERR_NONE = 0,
    // Command line.
    ERR_BOTH_ROLES = 1,
    ERR_NO_ROLE = 2,
    ERR_SERVER_ONLY = 3,
    ERR_CLIENT_ONLY = 4,
    ERR_DURATION = 5,
    ERR_NUM_STREAMS = 6,
    ERR_BLOCK_SIZE = 7,
    ERR_BUFFER_SIZE = 8,
    ERR_INTERVAL = 9,
    ERR_MSS = 10,
    ERR_NO_SENDFILE = 11,
    ERR_OMIT = 12,
    ERR_UNIMPLEMENTED = 13,
    ERR_DISKFILE = 14,
    ERR_BURST = 15,
    ERR_END_CONDITIONS = 16,
    ERR_LOGFILE = 17,
    ERR_NO_SCTP = 18,
    ERR_BIND_CPORT = 19,
    ERR_UDP_BLOCK_SIZE = 20,
    ERR_TOS = 21,
    ERR_PORT = 22,
    ERR_BAD_NUMBER = 23,
    ERR_FEW_STREAMS = 24,
    ERR_NEGATIVE_TIME = 25,
    // Test set-up and control channel.
    ERR_NEW_TEST = 100,
    ERR_INIT_TEST = 101,
    ERR_LISTEN = 102,
    ERR_CONNECT = 103,
    ERR_ACCEPT = 104,
    ERR_SEND_COOKIE = 105,
    ERR_RECV_COOKIE = 106,
    ERR_CTRL_WRITE = 107,
    ERR_CTRL_READ = 108,
    ERR_CTRL_CLOSED = 109,
    ERR_UNKNOWN_MESSAGE = 110,
    ERR_SEND_MESSAGE = 111,
    ERR_RECV_MESSAGE = 112,
    ERR_SEND_PARAMS = 113,
    ERR_RECV_PARAMS = 114,
    ERR_PACKAGE_RESULTS = 115,
    ERR_SEND_RESULTS = 116,
    ERR_RECV_RESULTS = 117,
    ERR_SELECT = 118,
    ERR_CLIENT_TERMINATED = 119,
    ERR_SERVER_TERMINATED = 120,
    ERR_SERVER_BUSY = 121,
    ERR_SET_NODELAY = 122,
    ERR_SET_MSS = 123,
    ERR_SET_BUFFER = 124,
    ERR_SET_TOS = 125,
    ERR_SET_TCLASS = 126,
    ERR_SET_FLOWLABEL = 127,
    ERR_REUSEADDR = 128,
    ERR_NONBLOCKING = 129,
    ERR_SET_WINDOW = 130,
    ERR_NO_PROTOCOL = 131,
    ERR_AFFINITY = 132,
    ERR_DAEMON = 133,
    ERR_SET_CONGESTION = 134,
    ERR_PIDFILE = 135,
    ERR_V6ONLY = 136,
    ERR_SCTP_NOFRAG = 137,
    ERR_SCTP_STREAMS = 138,
    ERR_NO_MEMORY = 139,
    ERR_SET_PACING = 140,
    // Streams.
    ERR_NEW_STREAM = 200,
    ERR_INIT_STREAM = 201,
    ERR_STREAM_LISTEN = 202,
    ERR_STREAM_CONNECT = 203,
    ERR_STREAM_ACCEPT = 204,
    ERR_STREAM_WRITE = 205,
    ERR_STREAM_READ = 206,
    ERR_STREAM_CLOSED = 207,
    ERR_STREAM_ID = 208,
    // Timers.
    ERR_NEW_TIMER = 300,
    ERR_UPDATE_TIMER = 301,
};

// Sets last_error to code: the way out of a failing operation, as in
// "return fail(ERR_CTRL_READ);". Always -1.
inline int fail(int code)
{
    last_error = code;
    return -1;
}

// The message of code, with the system (errno) or resolver (h_errno) text
// the code calls for, as they are now. An unknown code gives "". The text
// lives in a static buffer rebuilt by the next call; at most 255 bytes.
const char *error_text(int code);

// Prints the formatted message (cut at 999 bytes) and returns. Without a
// test, or before it has an output stream, the line goes to stderr.
void report_error(test *t, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Messages that report_error makes on the calling thread go to sink
// (null: printed again) instead of the output: a data worker's, which the
// loop prints. The sink must outlive the setting.
void defer_messages(std::vector<std::string> *sink);

// As report_error, then finishes the JSON report when there is one (the
// test's finish_report), removes the pid file and exits with status 1.
[[noreturn]] void fail_and_exit(test *t, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// "warning: <text>\n" on stderr.
void print_warning(const char *text);
