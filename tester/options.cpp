// SPDX-License-Identifier: MIT
#include "options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <new>
#include <string>
#include <sys/socket.h>

#include <blapi_traffic.h>

#include "errors.h"
#include "host_info.h"
#include "net/net.h"
#include "protocol.h"
#include "test.h"
#include "units/units.h"

namespace {

// Codes of the long options without a short letter.
enum long_only : int {
    OPT_LOGFILE = 2,
    OPT_GET_SERVER_OUTPUT = 3,
    OPT_UDP_COUNTERS_64BIT = 4,
    OPT_CLIENT_PORT = 5,
    OPT_FORCEFLUSH = 7,
    OPT_NO_FQ_SOCKET_PACING = 9,
};

constexpr const char short_options[] =
    "p:f:i:D1VJvsc:ub:t:n:k:l:P:Rw:B:M:N46S:L:ZO:F:A:T:C:dI:hX:EegG:";

const struct option long_options[] = {
    {"port", required_argument, nullptr, 'p'},
    {"format", required_argument, nullptr, 'f'},
    {"interval", required_argument, nullptr, 'i'},
    {"daemon", no_argument, nullptr, 'D'},
    {"one-off", no_argument, nullptr, '1'},
    {"verbose", no_argument, nullptr, 'V'},
    {"json", no_argument, nullptr, 'J'},
    {"version", no_argument, nullptr, 'v'},
    {"server", no_argument, nullptr, 's'},
    {"client", required_argument, nullptr, 'c'},
    {"udp", no_argument, nullptr, 'u'},
    {"bandwidth", required_argument, nullptr, 'b'},
    {"time", required_argument, nullptr, 't'},
    {"bytes", required_argument, nullptr, 'n'},
    {"blockcount", required_argument, nullptr, 'k'},
    {"length", required_argument, nullptr, 'l'},
    {"parallel", required_argument, nullptr, 'P'},
    {"reverse", no_argument, nullptr, 'R'},
    {"window", required_argument, nullptr, 'w'},
    {"bind", required_argument, nullptr, 'B'},
    {"cport", required_argument, nullptr, OPT_CLIENT_PORT},
    {"set-mss", required_argument, nullptr, 'M'},
    {"no-delay", no_argument, nullptr, 'N'},
    {"version4", no_argument, nullptr, '4'},
    {"version6", no_argument, nullptr, '6'},
    {"tos", required_argument, nullptr, 'S'},
    {"flowlabel", required_argument, nullptr, 'L'},
    {"zerocopy", no_argument, nullptr, 'Z'},
    {"omit", required_argument, nullptr, 'O'},
    {"file", required_argument, nullptr, 'F'},
    {"affinity", required_argument, nullptr, 'A'},
    {"title", required_argument, nullptr, 'T'},
    {"congestion", required_argument, nullptr, 'C'},
    {"linux-congestion", required_argument, nullptr, 'C'},
    {"pidfile", required_argument, nullptr, 'I'},
    {"logfile", required_argument, nullptr, OPT_LOGFILE},
    {"forceflush", no_argument, nullptr, OPT_FORCEFLUSH},
    {"get-server-output", no_argument, nullptr, OPT_GET_SERVER_OUTPUT},
    {"udp-counters-64bit", no_argument, nullptr, OPT_UDP_COUNTERS_64BIT},
    {"no-fq-socket-pacing", no_argument, nullptr, OPT_NO_FQ_SOCKET_PACING},
    {"debug", no_argument, nullptr, 'd'},
    {"speedtest_up", no_argument, nullptr, 'E'},
    {"speedtest_down", no_argument, nullptr, 'e'},
    {"isppp", no_argument, nullptr, 'g'},
    {"gateway", required_argument, nullptr, 'G'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Four placeholders: default UDP rate (Mbit/s), default time (s), default
// TCP and UDP block lengths (KB).
constexpr const char usage_text[] =
    "Usage: tarvo [-s|-c host] [options]\n"
    "       tarvo [-h|--help] [-v|--version]\n"
    "\n"
    "Server or Client:\n"
    "  -p, --port      #         server port to listen on/connect to\n"
    "  -f, --format    [kmgKMG]  format to report: Kbits, Mbits, KBytes, MBytes\n"
    "  -i, --interval  #         seconds between periodic bandwidth reports\n"
    "  -F, --file name           xmit/recv the specified file\n"
    "  -A, --affinity n/n,m      set CPU affinity\n"
    "  -B, --bind      <host>    bind to a specific interface\n"
    "  -V, --verbose             more detailed output\n"
    "  -J, --json                output in JSON format\n"
    "  --logfile f               send output to a log file\n"
    "  --forceflush              force flushing output at every interval\n"
    "  -d, --debug               emit debugging output\n"
    "  -v, --version             show version information and quit\n"
    "  -h, --help                show this message and quit\n"
    "Server specific:\n"
    "  -s, --server              run in server mode\n"
    "  -D, --daemon              run the server as a daemon\n"
    "  -I, --pidfile file        write PID file\n"
    "  -1, --one-off             handle one client connection then exit\n"
    "Client specific:\n"
    "  -c, --client    <host>    run in client mode, connecting to <host>\n"
    "  -u, --udp                 use UDP rather than TCP\n"
    "  -b, --bandwidth #[KMG][/#] target bandwidth in bits/sec (0 for unlimited)\n"
    "                            (default %d Mbit/sec for UDP, unlimited for TCP)\n"
    "                            (optional slash and packet count for burst mode)\n"
    "  -t, --time      #         time in seconds to transmit for (default %d secs)\n"
    "  -n, --bytes     #[KMG]    number of bytes to transmit (instead of -t)\n"
    "  -k, --blockcount #[KMG]   number of blocks (packets) to transmit (instead of -t or -n)\n"
    "  -l, --len       #[KMG]    length of buffer to read or write\n"
    "                            (default %d KB for TCP, %d KB for UDP)\n"
    "  --cport         <port>    bind to a specific client port (TCP and UDP, default: ephemeral port)\n"
    "  -P, --parallel  #         number of parallel client streams to run\n"
    "  -R, --reverse             run in reverse mode (server sends, client receives)\n"
    "  -w, --window    #[KMG]    set window size / socket buffer size\n"
    "  -C, --congestion <algo>   set TCP congestion control algorithm (Linux and FreeBSD only)\n"
    "  -M, --set-mss   #         set TCP/SCTP maximum segment size (MTU - 40 bytes)\n"
    "  -N, --no-delay            set TCP/SCTP no delay, disabling Nagle's Algorithm\n"
    "  -4, --version4            only use IPv4\n"
    "  -6, --version6            only use IPv6\n"
    "  -S, --tos N               set the IP 'type of service'\n"
    "  -L, --flowlabel N         set the IPv6 flow label (only supported on Linux)\n"
    "  -Z, --zerocopy            use a 'zero copy' method of sending data\n"
    "  -O, --omit N              omit the first n seconds\n"
    "  -T, --title str           prefix every output line with this string\n"
    "  --get-server-output       get results from server\n"
    "  --udp-counters-64bit      use 64-bit counters in UDP test packets\n"
    "\n"
    "[KMG] indicates options that support a K/M/G suffix for kilo-, mega-, or giga-\n"
    "\n"
    ;

// What the scan learns beyond the record.
struct scan {
    bool time_given = false;
    bool rate_given = false;
    bool server_only_seen = false;
    bool client_only_seen = false;
    bool length_given = false;  // -l
    bool length_valid = false;  // its text reads in full
    uint64_t length = 0;        // its value, not cut to 32 bits
};

// strtol with base 0 that has to read at least one character.
bool read_long(const char *s, long *value)
{
    char *end;
    *value = strtol(s, &end, 0);
    return end != s;
}

bool in_range(long value, long lo, long hi)
{
    return value >= lo && value <= hi;
}

// A whole argument that is a decimal integer (leading blanks and a sign
// allowed, as atoi takes them), without wrapping.
bool read_integer(const char *s, long *value)
{
    char *end;
    errno = 0;
    const long long v = strtoll(s, &end, 10);
    if (end == s || *end || errno == ERANGE || v < LONG_MIN || v > LONG_MAX) {
        errno = 0;
        return false;
    }
    *value = static_cast<long>(v);
    return true;
}

// A whole argument that is a finite number.
bool read_real(const char *s, double *value)
{
    char *end;
    const double v = strtod(s, &end);
    if (end == s || *end || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// What the unit parsers read in full: a finite number and at most one K, M
// or G (either case) right after it.
bool is_unit_text(const char *s)
{
    char *end;
    const double v = strtod(s, &end);
    if (end == s || !std::isfinite(v))
        return false;
    if (*end && strchr("KMGkmg", *end))
        ++end;
    return *end == '\0';
}

// A rate in bit/s; negative or unreadable counts as unlimited, beyond the
// 64-bit range as the largest rate.
uint64_t rate_from(double value)
{
    if (!(value > 0))
        return 0;
    if (value >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

int parse_port(const char *arg, int *port)
{
    long value;
    if (!read_integer(arg, &value) || !in_range(value, 0, MAX_PORT))
        return fail(ERR_PORT);
    *port = static_cast<int>(value);
    return 0;
}

int parse_bandwidth(test *t, const char *arg)
{
    std::string rate = arg;
    const auto slash = rate.find('/');
    if (slash != std::string::npos) {
        long burst;
        if (!read_integer(rate.c_str() + slash + 1, &burst) || !in_range(burst, 1, MAX_BURST))
            return fail(ERR_BURST);
        t->settings->burst = static_cast<int>(burst);
        rate.resize(slash);
    }
    if (!is_unit_text(rate.c_str()) || unit_atof_rate(rate.c_str()) < 0)
        return fail(ERR_BAD_NUMBER);
    t->settings->rate = rate_from(unit_atof_rate(rate.c_str()));
    return 0;
}

// -A n or -A n,m: this process's CPU and the one the server is to use.
int parse_affinity(test *t, const char *arg, scan *sc)
{
    long cpu;
    if (!read_long(arg, &cpu) || !in_range(cpu, 0, MAX_CPU)) {
        errno = 0;
        return fail(ERR_AFFINITY);
    }
    t->affinity = static_cast<int>(cpu);
    if (const char *comma = strchr(arg, ',')) {
        long server_cpu;
        if (!read_integer(comma + 1, &server_cpu) || !in_range(server_cpu, 0, MAX_CPU)) {
            errno = 0;
            return fail(ERR_AFFINITY);
        }
        t->server_affinity = static_cast<int>(server_cpu);
        sc->client_only_seen = true;
    }
    return 0;
}

[[noreturn]] void print_version()
{
    printf("%s (with Velmora speedtest)\n%s\n%s\n", TARVO_VERSION,
           system_info_string(), features_string());
    exit(0);
}

[[noreturn]] void usage_and_exit()
{
    print_full_usage();
    exit(1);
}

// Applies one option. 0, or -1 with last_error set.
int apply_option(test *t, int opt, const char *arg, scan *sc)
{
    settings &s = *t->settings;
    long value;

    switch (opt) {
    case 'p':
        return parse_port(arg, &t->server_port);
    case 'f':
        // An empty argument keeps the format as it was.
        if (arg[0])
            s.format = arg[0];
        return 0;
    case 'i': {
        double interval;
        if (!read_real(arg, &interval) ||
            (interval != 0 && !(interval >= MIN_INTERVAL && interval <= MAX_INTERVAL)))
            return fail(ERR_INTERVAL);
        t->stats_interval = t->reporter_interval = interval;
        return 0;
    }
    case 'D':
        t->daemon = 1;
        sc->server_only_seen = true;
        return 0;
    case '1':
        t->one_off = 1;
        sc->server_only_seen = true;
        return 0;
    case 'V':
        t->verbose = 1;
        return 0;
    case 'J':
        t->json_output = 1;
        return 0;
    case 'v':
        print_version();
    case 's':
        if (t->role == 'c')
            return fail(ERR_BOTH_ROLES);
        t->role = 's';
        t->sender = t->reverse ? 1 : 0;
        update_retransmit_reporting(t);
        return 0;
    case 'c':
        if (t->role == 's')
            return fail(ERR_BOTH_ROLES);
        t->role = 'c';
        t->sender = t->reverse ? 0 : 1;
        update_retransmit_reporting(t);
        t->server_host = arg;
        blapi_traffic_speedtest_reset(t->server_host->c_str());
        return 0;
    case 'u':
        sc->client_only_seen = true;
        return select_protocol(t, PROTO_UDP);
    case 'b':
        sc->client_only_seen = true;
        sc->rate_given = true;
        return parse_bandwidth(t, arg);
    case 't':
        sc->client_only_seen = true;
        sc->time_given = true;
        if (!read_integer(arg, &value))
            return fail(ERR_BAD_NUMBER);
        if (value < 0)
            return fail(ERR_NEGATIVE_TIME);
        if (value > MAX_TIME)
            return fail(ERR_DURATION);
        t->duration = static_cast<int>(value);
        return 0;
    case 'n':
        sc->client_only_seen = true;
        if (!is_unit_text(arg) || unit_atof(arg) < 0)
            return fail(ERR_BAD_NUMBER);
        s.bytes = unit_atoi(arg);
        return 0;
    case 'k':
        sc->client_only_seen = true;
        if (!is_unit_text(arg) || unit_atof(arg) < 0)
            return fail(ERR_BAD_NUMBER);
        s.blocks = unit_atoi(arg);
        return 0;
    case 'l':
        sc->client_only_seen = true;
        // Checked whole, before anything is cut to 32 bits: 4G is not 0.
        sc->length_given = true;
        sc->length_valid = is_unit_text(arg) && unit_atof(arg) >= 1;
        sc->length = sc->length_valid ? unit_atoi(arg) : 0;
        return 0;
    case 'P':
        sc->client_only_seen = true;
        if (!read_integer(arg, &value))
            return fail(ERR_BAD_NUMBER);
        if (value < 1)
            return fail(ERR_FEW_STREAMS);
        if (value > MAX_STREAMS)
            return fail(ERR_NUM_STREAMS);
        t->num_streams = static_cast<int>(value);
        return 0;
    case 'R':
        sc->client_only_seen = true;
        t->sender = !t->sender;
        t->reverse = 1;
        update_retransmit_reporting(t);
        return 0;
    case 'w': {
        sc->client_only_seen = true;
        if (!is_unit_text(arg))
            return fail(ERR_BAD_NUMBER);
        const double window = unit_atof(arg);
        if (!(window >= 0 && window <= MAX_TCP_BUFFER))
            return fail(ERR_BUFFER_SIZE);
        s.window = static_cast<int>(window);
        return 0;
    }
    case 'B':
        t->bind_host = arg;
        return 0;
    case OPT_CLIENT_PORT:
        return parse_port(arg, &t->cport);
    case 'M':
        sc->client_only_seen = true;
        if (!read_integer(arg, &value))
            return fail(ERR_BAD_NUMBER);
        if (!in_range(value, 0, MAX_MSS))
            return fail(ERR_MSS);
        s.mss = static_cast<int>(value);
        return 0;
    case 'N':
        sc->client_only_seen = true;
        t->no_delay = 1;
        return 0;
    case '4':
        s.domain = AF_INET;
        return 0;
    case '6':
        s.domain = AF_INET6;
        return 0;
    case 'S':
        sc->client_only_seen = true;
        if (!read_long(arg, &value) || !in_range(value, 0, MAX_TOS))
            return fail(ERR_TOS);
        s.tos = static_cast<int>(value);
        return 0;
    case 'L':
        sc->client_only_seen = true;
        if (!read_long(arg, &value) || !in_range(value, 1, MAX_FLOWLABEL))
            return fail(ERR_SET_FLOWLABEL);
        s.flowlabel = static_cast<int>(value);
        return 0;
    case 'Z':
        sc->client_only_seen = true;
        if (!sendfile_supported())
            return fail(ERR_NO_SENDFILE);
        t->zerocopy = 1;
        return 0;
    case 'O':
        sc->client_only_seen = true;
        if (!read_integer(arg, &value) || !in_range(value, 0, MAX_OMIT))
            return fail(ERR_OMIT);
        t->omit = static_cast<int>(value);
        return 0;
    case 'F':
        t->diskfile_name = arg;
        return 0;
    case 'A':
        return parse_affinity(t, arg, sc);
    case 'T':
        sc->client_only_seen = true;
        t->title = arg;
        return 0;
    case 'C':
        sc->client_only_seen = true;
        t->congestion = arg;
        return 0;
    case 'I':
        sc->server_only_seen = true;
        t->pidfile = arg;
        return 0;
    case OPT_LOGFILE:
        t->logfile = arg;
        return 0;
    case OPT_FORCEFLUSH:
        t->forceflush = 1;
        return 0;
    case OPT_GET_SERVER_OUTPUT:
        sc->client_only_seen = true;
        t->get_server_output = 1;
        return 0;
    case OPT_UDP_COUNTERS_64BIT:
        t->udp_counters_64bit = 1;
        return 0;
    case OPT_NO_FQ_SOCKET_PACING:
        return fail(ERR_UNIMPLEMENTED);
    case 'd':
        t->debug = 1;
        return 0;
    case 'E':
        t->speedtest_up = 1;
        return 0;
    case 'e':
        t->speedtest_down = 1;
        return 0;
    case 'g':
        t->isppp = 1;
        return 0;
    case 'G':
        t->gateway_given = 1;
        t->gateway = arg;
        return 0;
    case 'X':
        try {
            t->extra_bind_hosts.push_back({arg});
        } catch (const std::bad_alloc &) {
            return fail(ERR_NO_MEMORY);
        }
        return 0;
    case 'h':
    default:
        // getopt_long has already named an unknown option or missing argument.
        usage_and_exit();
    }
}

// The rules that need the whole command line.
int check_combination(test *t, const scan &sc)
{
    settings &s = *t->settings;

    if (t->logfile) {
        FILE *log = fopen(t->logfile->c_str(), "a+");
        if (!log)
            return fail(ERR_LOGFILE);
        t->output = log;
    }

    if (t->role == 'c' && sc.server_only_seen)
        return fail(ERR_SERVER_ONLY);
    if (t->role == 's' && sc.client_only_seen)
        return fail(ERR_CLIENT_ONLY);

    if (t->cport && !t->bind_host)
        return fail(ERR_BIND_CPORT);

    const int proto = t->protocol ? t->protocol->id : 0;
    if (sc.length_given) {
        if (!sc.length_valid || sc.length < 1 || sc.length > MAX_BLOCKSIZE)
            return fail(ERR_BLOCK_SIZE);
        if (proto == PROTO_UDP && sc.length > MAX_UDP_BLOCKSIZE)
            return fail(ERR_UDP_BLOCK_SIZE);
        s.blksize = static_cast<int>(sc.length);
    } else if (proto == PROTO_UDP) {
        s.blksize = DEFAULT_UDP_BLKSIZE;
    } else if (proto == PROTO_SCTP) {
        s.blksize = DEFAULT_SCTP_BLKSIZE;
    } else {
        s.blksize = DEFAULT_TCP_BLKSIZE;
    }
    if (!sc.rate_given)
        s.rate = proto == PROTO_UDP ? DEFAULT_UDP_RATE : 0;

    if (s.bytes) {
        if (sc.time_given || s.blocks)
            return fail(ERR_END_CONDITIONS);
        t->duration = 0;
    } else if (s.blocks) {
        if (sc.time_given)
            return fail(ERR_END_CONDITIONS);
        t->duration = 0;
    }

    if (t->role != 'c' && t->role != 's')
        return fail(ERR_NO_ROLE);
    return 0;
}

} // namespace

int parse_command_line(test *t, int argc, char **argv)
{
    scan sc;
    optind = 0;  // a fresh scan, also when called more than once
    int opt;
    while ((opt = getopt_long(argc, argv, short_options, long_options,
                              nullptr)) != -1) {
        if (apply_option(t, opt, optarg, &sc) < 0)
            return -1;
    }
    return check_combination(t, sc);
}

void print_full_usage()
{
    fprintf(stderr, usage_text, 1, DEFAULT_DURATION,
            DEFAULT_TCP_BLKSIZE / 1024, DEFAULT_UDP_BLKSIZE / 1024);
}
