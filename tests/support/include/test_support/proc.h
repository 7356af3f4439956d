/* SPDX-License-Identifier: MIT */
// What the kernel shows in /proc of sockets and processes: conditions a
// test can await instead of sleeping.
#pragma once

#include <sys/types.h>

#include <vector>

namespace test_support {

// A TCP socket of this network namespace (/proc/net/tcp and tcp6).
struct tcp_socket {
    int local_port = 0;
    int remote_port = 0;
    int state = 0;        // tcp_established, tcp_listen, ... as the kernel numbers them
    long send_queue = 0;  // bytes not yet acknowledged by the peer
    // Bytes received and not yet read; on a listening socket, the
    // connections waiting in its accept queue.
    long receive_queue = 0;
};

inline constexpr int tcp_established = 0x01;
inline constexpr int tcp_listen = 0x0A;

std::vector<tcp_socket> tcp_sockets();

// The sockets with local port local (and remote port remote, when given).
std::vector<tcp_socket> tcp_sockets_on(int local, int remote = 0);

// Whether a socket listens on the port (a probe connection would be taken
// for a client).
bool listening_on(int port);

// The state letter of a process in /proc/<pid>/stat ('R' running, 'S'
// asleep in a system call, 'Z' ended...), or 0 when there is none.
char process_state(pid_t pid);

// The number of the system call the process (its main thread) is in, as
// /proc/<pid>/syscall shows it (SYS_read...), or -1 while it runs outside
// one or when that cannot be read. With process_state 'S': where it sleeps.
long current_syscall(pid_t pid);

}  // namespace test_support
