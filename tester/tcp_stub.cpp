// Placeholder until the TCP data protocol is built: every operation fails.
#include <cerrno>

#include "errors.h"
#include "net/net.h"
#include "tcp.h"

namespace {

int unavailable(int code)
{
    errno = ENOSYS;
    last_error = code;
    return -1;
}

} // namespace

int tcp_send(stream *) { return IO_HARD_FAILURE; }
int tcp_recv(stream *) { return IO_HARD_FAILURE; }
int tcp_accept(test *) { return unavailable(ERR_STREAM_ACCEPT); }
int tcp_listen(test *) { return unavailable(ERR_STREAM_LISTEN); }
int tcp_connect(test *) { return unavailable(ERR_STREAM_CONNECT); }
