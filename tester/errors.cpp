// SPDX-License-Identifier: MIT
#include "errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

#include <cjson/cJSON.h>

#include "net/net.h"
#include "tester_limits.h"
#include "pid_file.h"
#include "test.h"

int last_error;

namespace {

enum class suffix { none, system, resolver };

struct error_entry {
    int code;
    const char *text;
    suffix kind;
};

// Texts with a limit in them are filled in by error_text.
constexpr error_entry error_table[] = {
    {ERR_NONE, "no error", suffix::none},
    {ERR_BOTH_ROLES, "cannot be both server and client", suffix::none},
    {ERR_NO_ROLE, "must either be a client (-c) or server (-s)", suffix::none},
    {ERR_SERVER_ONLY, "some option you are trying to set is server only", suffix::none},
    {ERR_CLIENT_ONLY, "some option you are trying to set is client only", suffix::none},
    {ERR_DURATION, "test duration too long (maximum = %d seconds)", suffix::none},
    {ERR_NUM_STREAMS, "number of parallel streams too large (maximum = %d)", suffix::none},
    {ERR_BLOCK_SIZE, "block size too large (maximum = %d bytes)", suffix::none},
    {ERR_BUFFER_SIZE, "socket buffer size too large (maximum = %d bytes)", suffix::none},
    {ERR_INTERVAL, "invalid report interval (min = %g, max = %g seconds)", suffix::none},
    {ERR_MSS, "TCP MSS too large (maximum = %d bytes)", suffix::none},
    {ERR_NO_SENDFILE, "this OS does not support sendfile", suffix::none},
    {ERR_OMIT, "bogus value for --omit", suffix::none},
    {ERR_UNIMPLEMENTED, "an option you are trying to set is not implemented yet", suffix::none},
    {ERR_DISKFILE, "unable to open -F file", suffix::system},
    {ERR_BURST, "invalid burst count (maximum = %d)", suffix::none},
    {ERR_END_CONDITIONS, "only one test end condition (-t, -n, -k) may be specified", suffix::none},
    {ERR_LOGFILE, "unable to open log file", suffix::system},
    {ERR_NO_SCTP, "no SCTP support available", suffix::none},
    {ERR_BIND_CPORT, "--bind must be specified to use --cport", suffix::none},
    {ERR_UDP_BLOCK_SIZE, "block size too large (maximum = %d bytes)", suffix::none},
    {ERR_TOS, "bad TOS value (must be between 0 and 255 inclusive)", suffix::none},
    {ERR_PORT, "bad port number (must be between 0 and 65535 inclusive)", suffix::none},
    {ERR_BAD_NUMBER, "option value is not a number of the kind it takes", suffix::none},
    {ERR_FEW_STREAMS, "number of parallel streams too small (minimum = 1)", suffix::none},
    {ERR_NEGATIVE_TIME, "test duration must not be negative", suffix::none},
    {ERR_NEW_TEST, "unable to create a new test", suffix::system},
    {ERR_INIT_TEST, "test initialization failed", suffix::system},
    {ERR_LISTEN, "unable to start listener for connections", suffix::system},
    {ERR_CONNECT, "unable to connect to server", suffix::system},
    {ERR_ACCEPT, "unable to accept connection from client", suffix::resolver},
    {ERR_SEND_COOKIE, "unable to send cookie to server", suffix::system},
    {ERR_RECV_COOKIE, "unable to receive cookie at server", suffix::system},
    {ERR_CTRL_WRITE, "unable to write to the control socket", suffix::system},
    {ERR_CTRL_READ, "unable to read from the control socket", suffix::system},
    {ERR_CTRL_CLOSED, "control socket has closed unexpectedly", suffix::none},
    {ERR_UNKNOWN_MESSAGE, "received an unknown control message", suffix::none},
    {ERR_SEND_MESSAGE, "unable to send control message", suffix::system},
    {ERR_RECV_MESSAGE, "unable to receive control message", suffix::system},
    {ERR_SEND_PARAMS, "unable to send parameters to server", suffix::system},
    {ERR_RECV_PARAMS, "unable to receive parameters from client", suffix::system},
    {ERR_PACKAGE_RESULTS, "unable to package results", suffix::system},
    {ERR_SEND_RESULTS, "unable to send results", suffix::system},
    {ERR_RECV_RESULTS, "unable to receive results", suffix::system},
    {ERR_SELECT, "select failed", suffix::system},
    {ERR_CLIENT_TERMINATED, "the client has terminated", suffix::none},
    {ERR_SERVER_TERMINATED, "the server has terminated", suffix::none},
    {ERR_SERVER_BUSY, "the server is busy running a test. try again later", suffix::none},
    {ERR_SET_NODELAY, "unable to set TCP/SCTP NODELAY", suffix::system},
    {ERR_SET_MSS, "unable to set TCP/SCTP MSS", suffix::system},
    {ERR_SET_BUFFER, "unable to set socket buffer size", suffix::system},
    {ERR_SET_TOS, "unable to set IP TOS", suffix::system},
    {ERR_SET_TCLASS, "unable to set IPv6 traffic class", suffix::system},
    {ERR_SET_FLOWLABEL, "unable to set IPv6 flow label", suffix::none},
    {ERR_REUSEADDR, "unable to reuse address on socket", suffix::system},
    {ERR_NONBLOCKING, "unable to set socket to non-blocking", suffix::system},
    {ERR_SET_WINDOW, "unable to set socket window size", suffix::system},
    {ERR_NO_PROTOCOL, "protocol does not exist", suffix::none},
    {ERR_AFFINITY, "unable to set CPU affinity", suffix::system},
    {ERR_DAEMON, "unable to become a daemon", suffix::system},
    {ERR_SET_CONGESTION, "unable to set TCP_CONGESTION: Supplied congestion control algorithm not supported on this host", suffix::none},
    {ERR_PIDFILE, "unable to write PID file", suffix::system},
    {ERR_V6ONLY, "Unable to set/reset IPV6_V6ONLY", suffix::system},
    {ERR_SCTP_NOFRAG, "unable to set SCTP_DISABLE_FRAGMENTS", suffix::system},
    {ERR_SCTP_STREAMS, "unable to set SCTP_INIT num of SCTP streams\n", suffix::system},
    {ERR_NO_MEMORY, "", suffix::none},
    {ERR_SET_PACING, "unable to set socket pacing", suffix::system},
    {ERR_NEW_STREAM, "unable to create a new stream", suffix::resolver},
    {ERR_INIT_STREAM, "unable to initialize stream", suffix::resolver},
    {ERR_STREAM_LISTEN, "unable to start stream listener", suffix::system},
    {ERR_STREAM_CONNECT, "unable to connect stream", suffix::resolver},
    {ERR_STREAM_ACCEPT, "unable to accept stream connection", suffix::system},
    {ERR_STREAM_WRITE, "unable to write to stream socket", suffix::system},
    {ERR_STREAM_READ, "unable to read from stream socket", suffix::system},
    {ERR_STREAM_CLOSED, "stream socket has closed unexpectedly", suffix::none},
    {ERR_STREAM_ID, "stream has an invalid id", suffix::none},
    {ERR_NEW_TIMER, "unable to create new timer", suffix::system},
    {ERR_UPDATE_TIMER, "unable to update timer", suffix::system},
};

const error_entry *find_error(int code)
{
    for (const auto &e : error_table)
        if (e.code == code)
            return &e;
    return nullptr;
}

// The limit each formatted text names; the option checks use the same ones.
int error_limit(int code)
{
    switch (code) {
    case ERR_DURATION: return MAX_TIME;
    case ERR_NUM_STREAMS: return MAX_STREAMS;
    case ERR_BLOCK_SIZE: return MAX_BLOCKSIZE;
    case ERR_BUFFER_SIZE: return MAX_TCP_BUFFER;
    case ERR_MSS: return MAX_MSS;
    case ERR_BURST: return MAX_BURST;
    case ERR_UDP_BLOCK_SIZE: return MAX_UDP_BLOCKSIZE;
    default: return 0;
    }
}

constexpr size_t error_text_size = 256;
constexpr size_t message_size = 1000;

// strncat bounded so that the text never passes 255 characters.
void append(char *buf, const char *text)
{
    size_t used = strlen(buf);
    if (used < error_text_size - 1)
        strncat(buf, text, error_text_size - 1 - used);
}

void vprint_message(test *t, const char *format, va_list ap)
{
    char message[message_size];
    vsnprintf(message, sizeof message, format, ap);
    if (t && t->json_output && t->json_top) {
        cJSON_AddItemToObject(t->json_top, "error", cJSON_CreateString(message));
        return;
    }
    FILE *out = (t && t->output) ? t->output : stderr;
    fprintf(out, "tarvo3: %s\n", message);
    fflush(out);  // keeps its place before what follows on stderr
}

} // namespace

const char *error_text(int code)
{
    static char buf[error_text_size];
    // The suffix must describe the failure, not what the lookup does.
    const int saved_errno = errno;
    const int saved_h_errno = h_errno;

    memset(buf, 0, sizeof buf);
    const error_entry *e = find_error(code);
    if (!e)
        return buf;

    if (code == ERR_INTERVAL)
        snprintf(buf, sizeof buf, e->text, MIN_INTERVAL, MAX_INTERVAL);
    else if (int limit = error_limit(code))
        snprintf(buf, sizeof buf, e->text, limit);
    else
        append(buf, e->text);

    switch (e->kind) {
    case suffix::none:
        break;
    case suffix::system:
        append(buf, ": ");
        if (saved_errno)
            append(buf, strerror(saved_errno));
        // A host that cannot be resolved sets no errno: say why instead.
        else if ((code == ERR_CONNECT || code == ERR_LISTEN) && resolver_failure())
            append(buf, resolver_failure());
        break;
    case suffix::resolver:
        append(buf, ": ");
        if (saved_h_errno)
            append(buf, hstrerror(saved_h_errno));
        else if (saved_errno)
            append(buf, strerror(saved_errno));
        break;
    }
    errno = saved_errno;
    return buf;
}

namespace {

thread_local std::vector<std::string> *message_sink = nullptr;

} // namespace

void defer_messages(std::vector<std::string> *sink)
{
    message_sink = sink;
}

void report_error(test *t, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (message_sink) {
        char text[1000];
        vsnprintf(text, sizeof text, format, ap);
        message_sink->emplace_back(text);
    } else {
        vprint_message(t, format, ap);
    }
    va_end(ap);
}

void fail_and_exit(test *t, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprint_message(t, format, ap);
    va_end(ap);

    if (t) {
        if (t->json_output && t->json_top && t->finish_report)
            t->finish_report(t);
        remove_pid_file(t);
    }
    exit(1);
}

void print_warning(const char *text)
{
    fprintf(stderr, "warning: %s\n", text);
}
