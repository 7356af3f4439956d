// Placeholder until the UDP data protocol is built: every operation fails.
#include <cerrno>

#include "errors.h"
#include "net/net.h"
#include "udp.h"

namespace {

int unavailable(int code)
{
    errno = ENOSYS;
    last_error = code;
    return -1;
}

} // namespace

int udp_send(stream *) { return IO_HARD_FAILURE; }
int udp_recv(stream *) { return IO_HARD_FAILURE; }
int udp_accept(test *) { return unavailable(ERR_STREAM_ACCEPT); }
int udp_listen(test *) { return unavailable(ERR_STREAM_LISTEN); }
int udp_connect(test *) { return unavailable(ERR_STREAM_CONNECT); }
int udp_init(test *) { return 0; }
