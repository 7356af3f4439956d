/* SPDX-License-Identifier: MIT */
// Socket work shared by the control channel and the data protocols: open,
// move whole buffers, switch blocking mode, TCP statistics.
// Nothing here exits or sets last_error; callers pick the error code.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>

// Transfer result of read_full, write_full and sendfile_full: the bytes
// moved (>= 0), or one of these.
enum : int {
    IO_SOFT_FAILURE = -1,  // no buffer space / nothing sent yet; fd still usable
    IO_HARD_FAILURE = -2,  // the descriptor failed; the connection is lost
};

// Connected socket to server_host:server_port (family AF_UNSPEC, AF_INET or
// AF_INET6; type SOCK_STREAM or SOCK_DGRAM), bound to local_host and
// local_port first when local_host is given. A stream connect that is still
// in progress counts as success. Returns the descriptor, or -1 with errno
// from the failing call.
int open_client_socket(int family, int type, const char *local_host,
                       int local_port, const char *server_host,
                       int server_port);

// Socket bound to local_host (or any address) and port, listening when it
// is a stream socket. With neither a host nor a family it is an IPv6
// socket that also takes IPv4 peers. Returns the descriptor, or -1 with
// errno from the failing call (EAFNOSUPPORT when IPv6 is missing).
int open_server_socket(int family, int type, const char *local_host, int port);

// Reads up to count bytes; stops early at end of file or when the call
// would block or is interrupted. Returns the bytes read, or IO_HARD_FAILURE.
int read_full(int fd, void *buf, int count);

// Writes count bytes; stops early when the call would block or is
// interrupted and returns the bytes written so far. IO_SOFT_FAILURE when the
// kernel is out of buffers, IO_HARD_FAILURE when the descriptor failed.
// A vanished peer is reported as IO_HARD_FAILURE, never as SIGPIPE.
int write_full(int fd, const void *buf, int count);

// Sends the first count bytes of file (from offset 0, leaving its file
// position alone) to the socket. IO_SOFT_FAILURE when nothing could be sent
// yet, the bytes sent when the socket filled up part way.
int sendfile_full(int file, int socket, int count);

// 0, or -1 after perror when the flags cannot be read or written.
int set_socket_nonblocking(int fd, bool on);

// Sends small writes on a TCP socket at once. A control connection's
// messages are single bytes written back to back; held back for the
// peer's delayed ACK, each costs some 40 ms, by which one side's test
// would start before the other's.
void set_control_no_delay(int fd);

// Address family of the socket's local name, or -1.
int socket_family(int fd);

bool sendfile_supported();
bool tcp_info_supported();
bool tcp_retransmits_supported();

// Adds fd to a select set and raises *max_fd to it. Refuses (false, errno
// EBADF) a descriptor outside 0..FD_SETSIZE-1, which the set cannot hold.
bool select_set_add(int fd, fd_set *set, int *max_fd);
// Removes fd from the set when it can be in one.
void select_set_remove(int fd, fd_set *set);

// The kernel's TCP statistics of one socket, as TCP_INFO delivers them.
// The kernel is asked for tcp_info_request_len bytes, more than some C
// libraries' struct tcp_info holds, so the record reserves that room.
inline constexpr unsigned tcp_info_request_len = 224;
struct tcp_info_snapshot {
    union {
        struct tcp_info info;
        unsigned char raw[tcp_info_request_len];
    };
};

// Reads the socket's TCP statistics into *snap. 0, or -1 with errno set;
// *snap then keeps what it held. Prints nothing.
int tcp_info_read(int fd, tcp_info_snapshot *snap);
// The debug line "tcpi_snd_cwnd %u tcpi_snd_mss %u tcpi_rtt %u\n" on stdout.
void tcp_info_print_debug(const tcp_info_snapshot *snap);

uint32_t tcp_info_total_retransmits(const tcp_info_snapshot *snap);
// tcpi_snd_cwnd x tcpi_snd_mss, wrapping at 2^32.
uint32_t tcp_info_cwnd_bytes(const tcp_info_snapshot *snap);
// Smoothed round-trip time in microseconds.
uint32_t tcp_info_rtt(const tcp_info_snapshot *snap);
