// SPDX-License-Identifier: MIT
#include "test_support/proc.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "test_support/temp_dir.h"

namespace test_support {

namespace {

// "0100007F:1451" or the IPv6 form: the port is the hex after the colon.
int port_of(const std::string &address)
{
    // "0100007F:1451" gives 0x1451, port 5201.
    const size_t colon = address.rfind(':');
    return colon == std::string::npos
               ? -1
               : static_cast<int>(std::stol(address.substr(colon + 1), nullptr, 16));
}

}  // namespace

std::vector<tcp_socket> tcp_sockets()
{
    std::vector<tcp_socket> found;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(read_file(table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            // A line with fewer than five fields is skipped here, because stol throws on an empty
            // text.
            if (!(fields >> slot >> local >> remote >> state >> queues))
                continue;
            const size_t colon = queues.find(':');
            if (colon == std::string::npos)
                continue;
            tcp_socket s;
            s.local_port = port_of(local);
            s.remote_port = port_of(remote);
            // The state is hex like the ports: "0A" gives 10, which is tcp_listen.
            s.state = static_cast<int>(std::stol(state, nullptr, 16));
            // Both queues share one field, send before receive: "00000000:00000002" means nothing
            // unacknowledged and two bytes unread.
            s.send_queue = std::stol(queues.substr(0, colon), nullptr, 16);
            s.receive_queue = std::stol(queues.substr(colon + 1), nullptr, 16);
            found.push_back(s);
        }
    }
    return found;
}

std::vector<tcp_socket> tcp_sockets_on(int local, int remote)
{
    std::vector<tcp_socket> found;
    // A remote of 0 matches every peer, listening sockets included.
    for (const tcp_socket &s : tcp_sockets())
        if (s.local_port == local && (remote == 0 || s.remote_port == remote))
            found.push_back(s);
    return found;
}

bool listening_on(int port)
{
    for (const tcp_socket &s : tcp_sockets_on(port))
        if (s.state == tcp_listen)
            return true;
    return false;
}

char process_state(pid_t pid)
{
    // read_file gives an empty text for a process that is gone, so no parenthesis is found and the
    // result is 0. In "12 (a) b) S 1" the last parenthesis ends the name, and the state stands two
    // characters after it.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (comm) S ...": the name may hold spaces and parentheses.
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= stat.size())
        return 0;
    return stat[close_paren + 2];
}

long current_syscall(pid_t pid)
{
    // The digit test also turns away a leading minus sign. stol stops at the first space, so the
    // arguments after the number are ignored: "0 0x3 ..." gives 0.
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/syscall");
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return -1;  // "running", or nothing to read
    return std::stol(text);
}

}  // namespace test_support
