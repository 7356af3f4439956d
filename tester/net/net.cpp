// SPDX-License-Identifier: MIT
// Socket utilities over plain descriptors.
#include "net/net.h"
#include "stop_signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// getaddrinfo results, released on every path.
class addr_list {
public:
    addr_list() = default;
    // Two copies would free the same list twice.
    addr_list(const addr_list &) = delete;
    addr_list &operator=(const addr_list &) = delete;
    ~addr_list() { reset(); }

    // Returns getaddrinfo's own code, 0 on success. A resolver error is remembered for
    // resolver_failure() and errno is cleared, since it says nothing about that error. With
    // EAI_SYSTEM the cause is in errno, which stays as it is.
    int resolve(const char *host, const char *service, const addrinfo &hints)
    {
        reset();
        const int rc = getaddrinfo(host, service, &hints, &list_);
        if (rc != 0 && rc != EAI_SYSTEM) {
            last_resolver_failure = rc;
            errno = 0;
        }
        return rc;
    }
    // One per thread, so that opens running side by side do not mix up their failures. Both open
    // functions clear it on entry.
    static inline thread_local int last_resolver_failure = 0;
    // Clearing the pointer makes a second call harmless, which the destructor needs after an
    // explicit reset.
    void reset()
    {
        if (list_)
            freeaddrinfo(list_);
        list_ = nullptr;
    }
    // Still owned by the list: the pointer is good until the next reset or resolve.
    addrinfo *first() const { return list_; }

private:
    addrinfo *list_ = nullptr;
};

// A descriptor closed on scope exit unless released; close keeps errno, so
// the caller still sees the failing call's error.
class fd_guard {
public:
    // Takes -1 too, so the result of socket() can be wrapped first and checked afterwards.
    explicit fd_guard(int fd) : fd_(fd) {}
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    ~fd_guard()
    {
        if (fd_ >= 0) {
            int saved = errno;
            close(fd_);
            errno = saved;
        }
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller; the destructor then finds -1 and closes nothing.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Port 0 is allowed and lets the kernel choose when binding. The upper bound protects the 16-bit
// cast in set_port, where 65536 would become 0.
bool valid_port(int port) { return port >= 0 && port <= 65535; }

// Port field of an IPv4 or IPv6 address.
void set_port(sockaddr *sa, int port)
{
    // Stored in network byte order: port 258 becomes the bytes 1 and 2. An address of another
    // family is left untouched.
    const in_port_t p = htons(static_cast<in_port_t>(port));
    if (sa->sa_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(sa)->sin6_port = p;
    else if (sa->sa_family == AF_INET)
        reinterpret_cast<sockaddr_in *>(sa)->sin_port = p;
}

addrinfo make_hints(int flags, int family, int type)
{
    // Zeroed first, because getaddrinfo requires the hint fields that are not used to be 0 or
    // null.
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = type;
    return hints;
}

} // namespace

// Text of the name lookup error met by this thread's latest open, or null when there was none;
// errno then tells the cause.
const char *resolver_failure()
{
    return addr_list::last_resolver_failure ? gai_strerror(addr_list::last_resolver_failure)
                                            : nullptr;
}

int open_client_socket(int family, int type, const char *local_host,
                       int local_port, const char *server_host,
                       int server_port)
{
    // Without this, an old lookup error would be reported for a later failure that has nothing to
    // do with names.
    addr_list::last_resolver_failure = 0;
    if (!server_host || !valid_port(local_port) || !valid_port(server_port)) {
        errno = EINVAL;
        return -1;
    }
    // The same hints serve both lookups. They carry no service, so the ports are written into the
    // addresses by set_port before bind and connect.
    const addrinfo hints = make_hints(0, family, type);
    addr_list local;
    if (local_host && local.resolve(local_host, nullptr, hints) != 0)
        return -1;
    addr_list server;
    if (server.resolve(server_host, nullptr, hints) != 0)
        return -1;

    // A successful lookup has at least one entry, so the pointer is not null. The first address is
    // the one used.
    addrinfo *srv = server.first();
    fd_guard s(socket(srv->ai_family, type, 0));
    if (s.get() < 0)
        return -1;

    // A local port without a local host leaves the socket unbound.
    if (local_host) {
        addrinfo *loc = local.first();
        // The lookup had no service and left the port 0, so skipping this lets the kernel pick a
        // free one.
        if (local_port != 0)
            set_port(loc->ai_addr, local_port);
        if (bind(s.get(), loc->ai_addr, loc->ai_addrlen) < 0)
            return -1;
    }

    set_port(srv->ai_addr, server_port);
    int rc;
    {
        // An unanswered connect waits for minutes; a stop signal may end it.
        stops_allowed stops;
        rc = connect(s.get(), srv->ai_addr, srv->ai_addrlen);
    }
    if (rc < 0 && errno != EINPROGRESS)
        return -1;
    // From here on the caller owns the descriptor; the earlier returns leave it to the guard to
    // close.
    return s.release();
}

int open_server_socket(int family, int type, const char *local_host, int port)
{
    addr_list::last_resolver_failure = 0;
    if (!valid_port(port)) {
        errno = EINVAL;
        return -1;
    }
    // Room for "65535" and its terminating zero, which is why the port is checked first.
    char service[6];
    snprintf(service, sizeof service, "%d", port);

    int hint_family = family;
    // With a host given, the family stays open and follows from the host's address.
    if (!local_host && family == AF_UNSPEC)
        hint_family = AF_INET6;
    // AI_PASSIVE turns a null host into the wildcard address; with a host it has no effect.
    const addrinfo hints = make_hints(AI_PASSIVE, hint_family, type);
    addr_list res;
    if (res.resolve(local_host, service, hints) != 0)
        return -1;

    addrinfo *ai = res.first();
    fd_guard s(socket(ai->ai_family, type, 0));
    if (s.get() < 0)
        return -1;

    // Has to be set before bind. It lets a restarted server take its port while old connections
    // still linger in TIME_WAIT.
    int one = 1;
    if (setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
        return -1;
    // Without an explicit family one IPv6 socket serves IPv4 peers too.
    if (ai->ai_family == AF_INET6 && (family == AF_UNSPEC || family == AF_INET6)) {
        // Written in both cases, because the system's default can be configured either way. It
        // also has to come before bind.
        int v6only = family == AF_INET6 ? 1 : 0;
        if (setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) < 0)
            return -1;
    }
    if (bind(s.get(), ai->ai_addr, ai->ai_addrlen) < 0)
        return -1;
    res.reset();

    // A datagram socket is ready once bound; listen would fail on it.
    if (type == SOCK_STREAM && listen(s.get(), 5) < 0)
        return -1;
    return s.release();
}

// Loops because one read may deliver less than asked for. A result below count, 0 included, does
// not tell end of file from a descriptor with nothing to read at the moment.
int read_full(int fd, void *buf, int count)
{
    if (count < 0) {
        errno = EINVAL;
        return IO_HARD_FAILURE;
    }
    char *p = static_cast<char *>(buf);
    int done = 0;
    while (done < count) {
        ssize_t r = read(fd, p + done, static_cast<size_t>(count - done));
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        // The test for 0 comes first: at end of file read leaves errno alone, so its value would
        // be a stale one.
        if (r == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return done;
        return IO_HARD_FAILURE;
    }
    return done;
}

namespace {

// send() keeps a vanished peer from raising SIGPIPE; other descriptors
// take a plain write().
ssize_t write_some(int fd, const char *p, size_t n)
{
    // The fallback is tried on each call; no state is kept about the kind of descriptor.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == ENOTSOCK)
        r = write(fd, p, n);
    return r;
}

} // namespace

// Unlike write_by this never waits by itself: when a non-blocking descriptor is full it returns
// what was written so far, which may be 0, and the caller continues from there.
int write_full(int fd, const void *buf, int count)
{
    if (count < 0) {
        errno = EINVAL;
        return IO_HARD_FAILURE;
    }
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < count) {
        ssize_t r = write_some(fd, p + done, static_cast<size_t>(count - done));
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r == 0)
            return IO_SOFT_FAILURE;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return done;
        if (errno == ENOBUFS)
            return IO_SOFT_FAILURE;
        return IO_HARD_FAILURE;
    }
    return done;
}

int sendfile_full(int file, int socket, int count)
{
    if (count < 0) {
        errno = EINVAL;
        return IO_HARD_FAILURE;
    }
    int done = 0;
    while (done < count) {
        // Passing an offset keeps sendfile from moving the file's own position. After 3000 of 8000
        // bytes the next round asks for 5000 from offset 3000.
        off_t offset = done;
        ssize_t r = sendfile(socket, file, &offset, static_cast<size_t>(count - done));
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        // The file has no bytes at this offset. Returning keeps the loop from spinning on a file
        // shorter than count.
        if (r == 0)
            return IO_SOFT_FAILURE;
        // Differs from write_full, which returns 0 when nothing has gone out yet.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return done == 0 ? IO_SOFT_FAILURE : done;
        if (errno == ENOMEM || errno == ENOBUFS)
            return IO_SOFT_FAILURE;
        return IO_HARD_FAILURE;
    }
    return done;
}

int set_socket_nonblocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        perror("fcntl(F_GETFL)");
        return -1;
    }
    // The other status flags are carried over, as F_SETFL replaces the whole set.
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted == flags)
        return 0;
    if (fcntl(fd, F_SETFL, wanted) < 0) {
        perror("fcntl(F_SETFL)");
        return -1;
    }
    return 0;
}

int socket_family(int fd)
{
    // sockaddr_storage is large enough for an address of any family.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) < 0)
        return -1;
    return ss.ss_family;
}

// Asked by the -Z option before it turns zero copy on.
bool sendfile_supported() { return true; }
bool tcp_info_supported() { return true; }
bool tcp_retransmits_supported() { return true; }

bool select_set_add(int fd, fd_set *set, int *max_fd)
{
    // FD_SET does not check its argument; a descriptor beyond the set would write outside it.
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EBADF;
        return false;
    }
    FD_SET(fd, set);
    // max_fd may be null. With *max_fd at 5, adding 9 raises it to 9 and adding 3 leaves it.
    if (max_fd && fd > *max_fd)
        *max_fd = fd;
    return true;
}

// The caller's max_fd is not lowered; select works with a bound that is too high.
void select_set_remove(int fd, fd_set *set)
{
    // Only a change writes: a data worker may drop a socket that the loop,
    // which copies the set, has taken out already.
    if (fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set))
        FD_CLR(fd, set);
}
