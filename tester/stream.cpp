// SPDX-License-Identifier: MIT
#include "stream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ctrl_state.h"
#include "errors.h"
#include "net/net.h"
#include "protocol.h"
#include "stats.h"
#include "test.h"
#include "timer_list.h"

namespace {

constexpr const char *default_template = "/tmp/tarvo3.XXXXXX";

// The block every stream sends: an unlinked temporary file mapped
// privately, so that -Z can hand its descriptor to sendfile.
bool make_buffer(stream *sp, const test *t)
{
    std::string path = t->tmp_template ? *t->tmp_template : default_template;
    sp->buffer_fd = mkstemp(path.data());
    if (sp->buffer_fd < 0)
        return false;
    unlink(path.c_str());
    const int blksize = t->settings->blksize;
    // A TCP receiver reads what has arrived, in chunks of at least
    // min_tcp_read: blocks count by bytes, and a read per -l bytes would
    // cost small blocks a system call each.
    constexpr int min_tcp_read = 256 * 1024;
    sp->buffer_len = is_tcp(t) && !t->sender ? std::max(blksize, min_tcp_read) : blksize;
    if (ftruncate(sp->buffer_fd, sp->buffer_len) < 0)
        return false;
    void *map = mmap(nullptr, static_cast<size_t>(sp->buffer_len), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE, sp->buffer_fd, 0);
    if (map == MAP_FAILED)
        return false;
    sp->buffer = static_cast<char *>(map);

    srandom(static_cast<unsigned>(time(nullptr)));
    for (int i = 0; i < blksize; ++i)
        sp->buffer[i] = static_cast<char>(random());
    return true;
}

// What stream_new acquired before it failed; stream_free without a list.
void release(stream *sp)
{
    if (sp->buffer)
        munmap(sp->buffer, static_cast<size_t>(sp->buffer_len));
    if (sp->buffer_fd >= 0)
        close(sp->buffer_fd);
    if (sp->diskfile_fd >= 0)
        close(sp->diskfile_fd);
    if (sp->result) {
        free_interval_results(sp);
        delete sp->result;
    }
    if (sp->pacing_timer)
        timer_cancel(sp->pacing_timer);
    delete sp;
}

stream *failed(stream *sp, int code)
{
    const int saved = errno;
    release(sp);
    errno = saved;
    last_error = code;
    return nullptr;
}

// The end of a -F stream's file: nothing more to send, so its socket
// leaves the write set (a writable socket would wake the loop for ever),
// a TCP peer is told the data ended, and the test is done once every
// stream's file is.
void file_ended(stream *sp)
{
    test *t = sp->test;
    sp->file_ended = true;
    select_set_remove(sp->socket, &t->write_set);
    if (!is_udp(t))
        shutdown(sp->socket, SHUT_WR);
    for (const stream *o = t->streams; o; o = o->next)
        if (!o->file_ended)
            return;
    t->done = 1;
}

} // namespace

int datagram_header_room(const test *t)
{
    const int header = udp_header_size(t->udp_counters_64bit != 0);
    return is_udp(t) && t->settings->blksize >= header ? header : 0;
}

stream *stream_new(test *t, int socket)
{
    h_errno = 0;
    stream *sp = new (std::nothrow) stream{};
    if (!sp) {
        last_error = ERR_NEW_STREAM;
        return nullptr;
    }
    sp->buffer_fd = -1;
    sp->diskfile_fd = -1;
    sp->socket = socket;
    sp->test = t;
    sp->settings = t->settings;
    sp->result = new (std::nothrow) stream_result{};
    if (!sp->result)
        return failed(sp, ERR_NEW_STREAM);
    if (!make_buffer(sp, t))
        return failed(sp, ERR_NEW_STREAM);

    sp->send = t->protocol->send;
    sp->recv = t->protocol->recv;
    sp->send_offset = 0;
    sp->send_len = t->settings->blksize;
    sp->block_len = t->settings->blksize;

    if (t->diskfile_name) {
        sp->diskfile_fd = t->sender ? open(t->diskfile_name, O_RDONLY)
                                    : open(t->diskfile_name,
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (sp->diskfile_fd < 0)
            return failed(sp, ERR_DISKFILE);
        sp->file_send_inner = sp->send;
        sp->file_recv_inner = sp->recv;
        sp->send = file_send;
        sp->recv = file_recv;
        sp->send_len = 0;  // nothing read from the file yet
    }

    if (stream_setup_socket(sp, t) < 0)
        return failed(sp, last_error);

    int count = 0;
    stream **tail = &t->streams;
    for (; *tail; tail = &(*tail)->next)
        ++count;
    *tail = sp;
    sp->id = count == 0 ? 1 : count + 2;
    return sp;
}

int stream_setup_socket(stream *sp, test *t)
{
    socklen_t len = sizeof sp->local_addr;
    if (getsockname(sp->socket, reinterpret_cast<sockaddr *>(&sp->local_addr), &len) < 0) {
        last_error = ERR_INIT_STREAM;
        return -1;
    }
    len = sizeof sp->remote_addr;
    if (getpeername(sp->socket, reinterpret_cast<sockaddr *>(&sp->remote_addr), &len) < 0) {
        last_error = ERR_INIT_STREAM;
        return -1;
    }
    const int tos = t->settings->tos;
    if (tos == 0)
        return 0;
    if (socket_family(sp->socket) == AF_INET6) {
        if (setsockopt(sp->socket, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) < 0) {
            last_error = ERR_SET_TCLASS;
            return -1;
        }
    } else if (setsockopt(sp->socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0) {
        last_error = ERR_SET_TOS;
        return -1;
    }
    return 0;
}

void stream_free(stream *sp)
{
    if (sp)
        release(sp);
}

int file_send(stream *sp)
{
    // A piece of the file is sent whole, over as many calls as the socket
    // takes, before the next one is read: the peer gets the file unaltered.
    // A datagram carries its header first and the file's bytes after it.
    if (sp->file_ended)
        return 0;
    if (sp->send_len == 0) {
        const int skip = datagram_header_room(sp->test);
        const ssize_t n = read(sp->diskfile_fd, sp->buffer + skip,
                               static_cast<size_t>(sp->block_len - skip));
        if (n < 0)
            return IO_HARD_FAILURE;
        if (n == 0) {
            file_ended(sp);
            return 0;
        }
        sp->send_offset = 0;
        sp->send_len = skip + static_cast<int>(n);
    }
    const int r = sp->file_send_inner(sp);
    if (r > 0) {
        sp->send_offset += r;
        sp->send_len -= r;
        if (sp->send_len <= 0) {
            sp->send_offset = 0;
            sp->send_len = 0;
        }
    }
    return r;
}

int file_recv(stream *sp)
{
    const int r = sp->file_recv_inner(sp);
    if (r > 0) {
        // The file's bytes of a datagram follow its header.
        const int skip = std::min(datagram_header_room(sp->test), r);
        if (write_full(sp->diskfile_fd, sp->buffer + skip, r - skip) != r - skip)
            return IO_HARD_FAILURE;
        fsync(sp->diskfile_fd);
    }
    return r;
}

int64_t datagrams_sent(const stream *sp)
{
    if (sp->test->sender && sp->sent_packet_count != 0)
        return int64_t{sp->sent_packet_count} - sp->sent_omitted_packet_count;
    return int64_t{sp->packet_count} - sp->omitted_packet_count;
}

uint64_t file_bytes_sent(const stream *sp, uint64_t sent)
{
    const test *t = sp->test;
    if (!is_udp(t))
        return sent;
    const int64_t datagrams = std::max<int64_t>(0, datagrams_sent(sp));
    const uint64_t headers = static_cast<uint64_t>(datagram_header_room(t)) * static_cast<uint64_t>(datagrams);
    return sent > headers ? sent - headers : 0;
}
