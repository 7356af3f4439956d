// SPDX-License-Identifier: MIT
#include "options.h"

#include <algorithm>
#include <array>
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

// Codes of the long options without a short letter, above every letter.
enum long_only : int {
    // The first value above UCHAR_MAX, the limit by which short_options leaves these codes out.
    // The following ones count up from it.
    OPT_LOGFILE = 256,
    OPT_GET_SERVER_OUTPUT,
    OPT_UDP_COUNTERS_64BIT,
    OPT_CLIENT_PORT,
    OPT_FORCEFLUSH,
    OPT_NO_FQ_SOCKET_PACING,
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
    // Lets check_combination refuse -t beside -n or -k, even when the time given equals the
    // default.
    bool time_given = false;
    // Tells "-b 0", a wish for no limit, from no -b at all, which gets the protocol's default
    // rate.
    bool rate_given = false;
    // These two only collect what was seen. The role may come later on the command line, so the
    // conflict is judged after the scan.
    bool server_only_seen = false;
    bool client_only_seen = false;
    // The length is kept here and not in the settings, since its limit depends on the protocol and
    // -u may follow -l.
    bool length_given = false;  // -l
    bool length_valid = false;  // its text reads in full
    uint64_t length = 0;        // its value, not cut to 32 bits
};

// strtol with base 0 that has to read at least one character.
bool read_long(const char *s, long *value)
{
    // Base 0 takes hexadecimal and octal as well: "0x10" and "020" both give 16. Text after the
    // number is ignored, which parse_affinity relies on to stop at the comma of "2,5".
    char *end;
    *value = strtol(s, &end, 0);
    return end != s;
}

// Both bounds are included.
bool in_range(long value, long lo, long hi)
{
    return value >= lo && value <= hi;
}

// A whole argument that is a decimal integer (leading blanks and a sign
// allowed, as atoi takes them), without wrapping.
bool read_integer(const char *s, long *value)
{
    char *end;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would look
    // like a new one.
    errno = 0;
    const long long v = strtoll(s, &end, 10);
    // Refuses empty text, trailing characters and overflow: "12" passes, "" and "12x" do not. Base
    // 10 makes "010" ten here, while read_long takes it as eight. *value is left alone on failure,
    // and errno is cleared so that ERANGE does not linger.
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
    // The finite check refuses "inf" and "nan", which strtod reads, and "1e999", which overflows
    // to infinity.
    if (end == s || *end || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// What the unit parsers read in full: a finite number and at most one K, M
// or G (either case) right after it.
bool is_unit_text(const char *s)
{
    // Run before unit_atof, unit_atoi and unit_atof_rate, so that text they cannot read in full is
    // an error. "10K" and "1.5m" pass; "10KB", "K" and "10 K" do not.
    char *end;
    const double v = strtod(s, &end);
    if (end == s || !std::isfinite(v))
        return false;
    // strchr also finds the terminating zero of its list, so without the first test a text with no
    // unit would move end past its own end.
    if (*end && strchr("KMGkmg", *end))
        ++end;
    return *end == '\0';
}

// A rate in bit/s; negative or unreadable counts as unlimited, beyond the
// 64-bit range as the largest rate.
uint64_t rate_from(double value)
{
    // Written as a negation so that a NaN lands here too.
    if (!(value > 0))
        return 0;
    // The constant is 2^64. A double at or above it does not fit, and the cast below would be
    // undefined. Smaller fractions are cut: 1.9 gives 1.
    if (value >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

int parse_port(const char *arg, int *port)
{
    long value;
    // Port 0 is accepted. A bad value leaves *port as it was.
    if (!read_integer(arg, &value) || !in_range(value, 0, MAX_PORT))
        return fail(ERR_PORT);
    *port = static_cast<int>(value);
    return 0;
}

// -n, -k: a count that may end in a unit letter.
int parse_count(const char *arg, uint64_t *count)
{
    // The text is checked before it is converted, and the sign before the value goes into an
    // unsigned count.
    if (!is_unit_text(arg) || unit_atof(arg) < 0)
        return fail(ERR_BAD_NUMBER);
    *count = unit_atoi(arg);
    return 0;
}

// Takes a rate, optionally followed by a slash and a burst count. "10M/5" sets the burst to 5,
// then cuts the text to "10M" for the rate. The work is done on a copy because the text has to be
// shortened.
int parse_bandwidth(test *t, const char *arg)
{
    std::string rate = arg;
    const auto slash = rate.find('/');
    if (slash != std::string::npos) {
        long burst;
        // The count has to fill the rest of the text, so "10M/" and "10M/5x" are refused.
        if (!read_integer(rate.c_str() + slash + 1, &burst) || !in_range(burst, 1, MAX_BURST))
            return fail(ERR_BURST);
        t->settings->burst = static_cast<int>(burst);
        rate.resize(slash);
    }
    // A text such as "/5" leaves an empty rate, which fails here.
    if (!is_unit_text(rate.c_str()) || unit_atof_rate(rate.c_str()) < 0)
        return fail(ERR_BAD_NUMBER);
    t->settings->rate = rate_from(unit_atof_rate(rate.c_str()));
    return 0;
}

// -A n or -A n,m: this process's CPU and the one the server is to use.
int parse_affinity(test *t, const char *arg, scan *sc)
{
    long cpu;
    // read_long stops at the comma, so "2,5" gives 2 here and the 5 is read below. The server's
    // CPU has to be a whole decimal number.
    if (!read_long(arg, &cpu) || !in_range(cpu, 0, MAX_CPU)) {
        // strtol may have set errno to ERANGE, which is not the cause to report with this error.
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
        // The table lists -A for either role; only the form with a comma belongs to the client, so
        // it is marked here and not by apply_option.
        sc->client_only_seen = true;
    }
    return 0;
}

// Leaves the process with status 0 before the rest of the command line is looked at.
[[noreturn]] void print_version()
{
    printf("%s (with Velmora speedtest)\n%s\n%s\n", TARVO_VERSION,
           system_info_string(), features_string());
    exit(0);
}

// Serves -h as well as unknown options and missing arguments, and exits with status 1 for all of
// them. The text goes to stderr.
[[noreturn]] void usage_and_exit()
{
    print_full_usage();
    exit(1);
}

// Handlers of the options that only switch a field on or keep their argument.
template <auto field>
int turn_on(test *t, const char *, scan *)
{
    // The member is a template argument, so each field gets a plain function of its own that fits
    // the table's apply pointer.
    t->*field = 1;
    return 0;
}

template <auto field>
int keep_arg(test *t, const char *arg, scan *)
{
    // The member's type has to accept assignment from a C string.
    t->*field = arg;
    return 0;
}

// The role an option belongs to; check_combination refuses it in the other.
enum class side : uint8_t { either, client, server };

// One row describes one option: the lists for getopt_long and the dispatch in apply_option are
// built from these rows, so a new option needs no other code. usage_text is separate and has to be
// edited by hand. The handlers capture nothing, which lets them convert to plain function
// pointers.
struct option_def {
    const char *name;  // long name; nullptr for a short letter only
    int code;          // the short letter, or a long_only code
    int has_arg;       // no_argument or required_argument
    side role;
    int (*apply)(test *t, const char *arg, scan *sc);  // 0, or -1 with last_error
    const char *alias = nullptr;  // a second long name
};

// Every option, in the order getopt_long lists ambiguous abbreviations.
constexpr option_def options[] = {
    {"port", 'p', required_argument, side::either,
     [](test *t, const char *arg, scan *) { return parse_port(arg, &t->server_port); }},
    {"format", 'f', required_argument, side::either,
     [](test *t, const char *arg, scan *) {
         if (arg[0])  // an empty argument keeps the format as it was
             t->settings->format = arg[0];
         return 0;
     }},
    {"interval", 'i', required_argument, side::either,
     [](test *t, const char *arg, scan *) {
         double interval;
         // 0 is let through outside the range; other values have to lie between the two limits.
         if (!read_real(arg, &interval) ||
             (interval != 0 && !(interval >= MIN_INTERVAL && interval <= MAX_INTERVAL)))
             return fail(ERR_INTERVAL);
         // Statistics and reports run on the same interval.
         t->stats_interval = t->reporter_interval = interval;
         return 0;
     }},
    {"daemon", 'D', no_argument, side::server, turn_on<&test::daemon>},
    {"one-off", '1', no_argument, side::server, turn_on<&test::one_off>},
    {"verbose", 'V', no_argument, side::either, turn_on<&test::verbose>},
    {"json", 'J', no_argument, side::either, turn_on<&test::json_output>},
    {"version", 'v', no_argument, side::either,
     [](test *, const char *, scan *) -> int { print_version(); }},
    {"server", 's', no_argument, side::either,
     [](test *t, const char *, scan *) {
         // Refused in either order, as -c has the matching check. Repeating -s is accepted.
         if (t->role == 'c')
             return fail(ERR_BOTH_ROLES);
         t->role = 's';
         // Normally the server receives; it sends only in reverse mode. A -R before this option
         // has already set reverse and is respected.
         t->sender = t->reverse ? 1 : 0;
         // Called after sender has its new value, as in the other two handlers that change it.
         update_retransmit_reporting(t);
         return 0;
     }},
    {"client", 'c', required_argument, side::either,
     [](test *t, const char *arg, scan *) {
         if (t->role == 's')
             return fail(ERR_BOTH_ROLES);
         t->role = 'c';
         // The mirror of -s: "-R -c host" arrives with reverse set and gives 0. In "-c host -R"
         // this gives 1 and the -R handler flips it to 0, so both orders agree.
         t->sender = t->reverse ? 0 : 1;
         update_retransmit_reporting(t);
         t->server_host = arg;
         blapi_traffic_speedtest_reset(t->server_host->c_str());
         return 0;
     }},
    {"udp", 'u', no_argument, side::client,
     [](test *t, const char *, scan *) { return select_protocol(t, PROTO_UDP); }},
    {"bandwidth", 'b', required_argument, side::client,
     [](test *t, const char *arg, scan *sc) {
         // Keeps check_combination from putting the default rate over this one.
         sc->rate_given = true;
         return parse_bandwidth(t, arg);
     }},
    {"time", 't', required_argument, side::client,
     [](test *t, const char *arg, scan *sc) {
         sc->time_given = true;
         long value;
         if (!read_integer(arg, &value))
             return fail(ERR_BAD_NUMBER);
         // Too small and too large have error codes of their own. A time of 0 is accepted.
         if (value < 0)
             return fail(ERR_NEGATIVE_TIME);
         if (value > MAX_TIME)
             return fail(ERR_DURATION);
         t->duration = static_cast<int>(value);
         return 0;
     }},
    {"bytes", 'n', required_argument, side::client,
     [](test *t, const char *arg, scan *) { return parse_count(arg, &t->settings->bytes); }},
    {"blockcount", 'k', required_argument, side::client,
     [](test *t, const char *arg, scan *) { return parse_count(arg, &t->settings->blocks); }},
    {"length", 'l', required_argument, side::client,
     [](test *, const char *arg, scan *sc) {
         // Checked whole, before anything is cut to 32 bits: 4G is not 0.
         sc->length_given = true;
         // At least one byte has to remain, so "0.5" is marked invalid and not cut to 0.
         sc->length_valid = is_unit_text(arg) && unit_atof(arg) >= 1;
         sc->length = sc->length_valid ? unit_atoi(arg) : 0;
         // A bad length is no error yet; check_combination reports it once the whole line has been
         // read.
         return 0;
     }},
    {"parallel", 'P', required_argument, side::client,
     [](test *t, const char *arg, scan *) {
         long value;
         if (!read_integer(arg, &value))
             return fail(ERR_BAD_NUMBER);
         // Separate checks, since too few and too many streams are reported differently.
         if (value < 1)
             return fail(ERR_FEW_STREAMS);
         if (value > MAX_STREAMS)
             return fail(ERR_NUM_STREAMS);
         t->num_streams = static_cast<int>(value);
         return 0;
     }},
    {"reverse", 'R', no_argument, side::client,
     [](test *t, const char *, scan *) {
         // Flips the value a role option has set, or the one from before the scan when no role has
         // been seen; a role option that follows then sets sender again from reverse.
         t->sender = !t->sender;
         t->reverse = 1;
         update_retransmit_reporting(t);
         return 0;
     }},
    {"window", 'w', required_argument, side::client,
     [](test *t, const char *arg, scan *) {
         if (!is_unit_text(arg))
             return fail(ERR_BAD_NUMBER);
         const double window = unit_atof(arg);
         // Compared as a double, before the cast to int could overflow. Window 0 is accepted.
         if (!(window >= 0 && window <= MAX_TCP_BUFFER))
             return fail(ERR_BUFFER_SIZE);
         t->settings->window = static_cast<int>(window);
         return 0;
     }},
    {"bind", 'B', required_argument, side::either, keep_arg<&test::bind_host>},
    {"cport", OPT_CLIENT_PORT, required_argument, side::either,
     [](test *t, const char *arg, scan *) { return parse_port(arg, &t->cport); }},
    {"set-mss", 'M', required_argument, side::client,
     [](test *t, const char *arg, scan *) {
         long value;
         if (!read_integer(arg, &value))
             return fail(ERR_BAD_NUMBER);
         // 0 is within the range here, unlike the flow label below.
         if (!in_range(value, 0, MAX_MSS))
             return fail(ERR_MSS);
         t->settings->mss = static_cast<int>(value);
         return 0;
     }},
    {"no-delay", 'N', no_argument, side::client, turn_on<&test::no_delay>},
    {"version4", '4', no_argument, side::either,
     [](test *t, const char *, scan *) {
         // -4 and -6 write the same field, so the later one on the command line wins.
         t->settings->domain = AF_INET;
         return 0;
     }},
    {"version6", '6', no_argument, side::either,
     [](test *t, const char *, scan *) {
         t->settings->domain = AF_INET6;
         return 0;
     }},
    {"tos", 'S', required_argument, side::client,
     [](test *t, const char *arg, scan *) {
         long value;
         // Read with base 0, because these values are often written in hexadecimal: "0x10" is 16.
         if (!read_long(arg, &value) || !in_range(value, 0, MAX_TOS))
             return fail(ERR_TOS);
         t->settings->tos = static_cast<int>(value);
         return 0;
     }},
    {"flowlabel", 'L', required_argument, side::client,
     [](test *t, const char *arg, scan *) {
         long value;
         // The range starts at 1, so a label of 0 is refused.
         if (!read_long(arg, &value) || !in_range(value, 1, MAX_FLOWLABEL))
             return fail(ERR_SET_FLOWLABEL);
         t->settings->flowlabel = static_cast<int>(value);
         return 0;
     }},
    {"zerocopy", 'Z', no_argument, side::client,
     [](test *t, const char *, scan *) {
         // Asked at parse time, so an unsupported platform fails here and not during the test.
         if (!sendfile_supported())
             return fail(ERR_NO_SENDFILE);
         t->zerocopy = 1;
         return 0;
     }},
    {"omit", 'O', required_argument, side::client,
     [](test *t, const char *arg, scan *) {
         long value;
         // One error covers text that is no number and a value out of range.
         if (!read_integer(arg, &value) || !in_range(value, 0, MAX_OMIT))
             return fail(ERR_OMIT);
         t->omit = static_cast<int>(value);
         return 0;
     }},
    {"file", 'F', required_argument, side::either, keep_arg<&test::diskfile_name>},
    // Client only with a server CPU: parse_affinity tells.
    {"affinity", 'A', required_argument, side::either, parse_affinity},
    {"title", 'T', required_argument, side::client, keep_arg<&test::title>},
    {"congestion", 'C', required_argument, side::client, keep_arg<&test::congestion>,
     "linux-congestion"},
    {"pidfile", 'I', required_argument, side::server, keep_arg<&test::pidfile>},
    {"logfile", OPT_LOGFILE, required_argument, side::either, keep_arg<&test::logfile>},
    {"forceflush", OPT_FORCEFLUSH, no_argument, side::either, turn_on<&test::forceflush>},
    {"get-server-output", OPT_GET_SERVER_OUTPUT, no_argument, side::client,
     turn_on<&test::get_server_output>},
    {"udp-counters-64bit", OPT_UDP_COUNTERS_64BIT, no_argument, side::either,
     turn_on<&test::udp_counters_64bit>},
    {"no-fq-socket-pacing", OPT_NO_FQ_SOCKET_PACING, no_argument, side::either,
     [](test *, const char *, scan *) { return fail(ERR_UNIMPLEMENTED); }},
    {"debug", 'd', no_argument, side::either, turn_on<&test::debug>},
    {"speedtest_up", 'E', no_argument, side::either, turn_on<&test::speedtest_up>},
    {"speedtest_down", 'e', no_argument, side::either, turn_on<&test::speedtest_down>},
    {"isppp", 'g', no_argument, side::either, turn_on<&test::isppp>},
    {"gateway", 'G', required_argument, side::either,
     [](test *t, const char *arg, scan *) {
         // Recorded beside the address, so that code can ask whether the option was given at all.
         t->gateway_given = 1;
         t->gateway = arg;
         return 0;
     }},
    {nullptr, 'X', required_argument, side::either,
     [](test *t, const char *arg, scan *) {
         // May be given more than once; each use adds a host to the list. Running out of memory
         // becomes an ordinary option error here, since the parser reports by return value.
         try {
             t->extra_bind_hosts.push_back({arg});
         } catch (const std::bad_alloc &) {
             return fail(ERR_NO_MEMORY);
         }
         return 0;
     }},
    {"help", 'h', no_argument, side::either,
     [](test *, const char *, scan *) -> int { usage_and_exit(); }},
};

// A letter or code given twice would leave its second entry unreachable.
constexpr bool codes_unique()
{
    // Compares each pair once, during compilation. Only the codes are covered: a long name used
    // twice would not be noticed.
    for (size_t i = 0; i < std::size(options); ++i)
        for (size_t j = i + 1; j < std::size(options); ++j)
            if (options[i].code == options[j].code)
                return false;
    return true;
}
static_assert(codes_unique());

// getopt_long's two lists, from the table.
constexpr auto short_options = [] {
    // Sized for the worst case, a letter and a colon per option, plus the terminating zero. The
    // array starts out zeroed, so the text is terminated wherever it ends.
    std::array<char, 2 * std::size(options) + 1> text{};
    size_t n = 0;
    for (const option_def &o : options) {
        // A long-only code does not fit a char; cut down, it would turn into some unrelated
        // character.
        if (o.code > UCHAR_MAX)
            continue;
        text[n++] = static_cast<char>(o.code);
        // A colon tells getopt_long that the letter takes an argument. The list begins
        // "p:f:i:D1VJ".
        if (o.has_arg == required_argument)
            text[n++] = ':';
    }
    return text;
}();

// The array size has to be known during compilation, so the names are counted first. An entry
// without a long name adds 0, and "congestion" with its alias adds 2.
constexpr size_t long_name_count()
{
    size_t n = 0;
    for (const option_def &o : options)
        n += (o.name != nullptr) + (o.alias != nullptr);
    return n;
}

constexpr auto long_options = [] {
    std::array<struct option, long_name_count() + 1> list{};  // ends in a zero entry
    size_t n = 0;
    for (const option_def &o : options) {
        // The null flag pointer makes getopt_long return the code itself, so a long name and its
        // letter reach the same table entry.
        if (o.name)
            list[n++] = {o.name, o.has_arg, nullptr, o.code};
        // The alias carries the same code, so nothing after the parser can tell which name was
        // used.
        if (o.alias)
            list[n++] = {o.alias, o.has_arg, nullptr, o.code};
    }
    return list;
}();

// Applies one option. 0, or -1 with last_error set.
int apply_option(test *t, int code, const char *arg, scan *sc)
{
    // getopt_long returns '?' for what it cannot match. No entry has that code, so the search ends
    // at the end of the table.
    const auto o = std::find_if(std::begin(options), std::end(options),
                                [code](const option_def &d) { return d.code == code; });
    // getopt_long has already named an unknown option or missing argument.
    if (o == std::end(options))
        usage_and_exit();
    // Noted before the handler runs and whatever the role is so far. Options for either role set
    // neither flag.
    if (o->role == side::client)
        sc->client_only_seen = true;
    else if (o->role == side::server)
        sc->server_only_seen = true;
    return o->apply(t, arg, sc);
}

// The rules that need the whole command line.
int check_combination(test *t, const scan &sc)
{
    settings &s = *t->settings;

    // The log is opened before the checks below, so it is already the test's output if one of them
    // fails. "a+" creates a missing file and adds to an existing one.
    if (t->logfile) {
        FILE *log = fopen(t->logfile->c_str(), "a+");
        if (!log)
            return fail(ERR_LOGFILE);
        t->output = log;
    }

    // Judged here so that the order of the options does not matter: "-D -c host" and "-c host -D"
    // fail alike.
    if (t->role == 'c' && sc.server_only_seen)
        return fail(ERR_SERVER_ONLY);
    if (t->role == 's' && sc.client_only_seen)
        return fail(ERR_CLIENT_ONLY);

    // open_client_socket binds only when it has a local host; a client port alone would have no
    // effect.
    if (t->cport && !t->bind_host)
        return fail(ERR_BIND_CPORT);

    // The protocol may not be set at this point; 0 then leads to the TCP defaults below.
    const int proto = t->protocol ? t->protocol->id : 0;
    if (sc.length_given) {
        // An unreadable length and one out of range give the same error. UDP has a limit of its
        // own, checked next, and the cast to int comes after the bounds.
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
        // Also taken when no protocol is set.
        s.blksize = DEFAULT_TCP_BLKSIZE;
    }
    // Decided after the scan, because -u may stand anywhere on the line. 0 means no limit.
    if (!sc.rate_given)
        s.rate = proto == PROTO_UDP ? DEFAULT_UDP_RATE : 0;

    // Bytes, blocks and time exclude one another as the end of the test. The counts are tested by
    // value, so "-n 0" is the same as no -n.
    if (s.bytes) {
        if (sc.time_given || s.blocks)
            return fail(ERR_END_CONDITIONS);
        // Clears the default duration, so that the byte count decides the end.
        t->duration = 0;
    } else if (s.blocks) {
        // bytes is 0 in this branch, so time is the one remaining rival.
        if (sc.time_given)
            return fail(ERR_END_CONDITIONS);
        t->duration = 0;
    }

    // Checked last, so a command line with several mistakes reports the more specific one first.
    if (t->role != 'c' && t->role != 's')
        return fail(ERR_NO_ROLE);
    return 0;
}

} // namespace

int parse_command_line(test *t, int argc, char **argv)
{
    // Starts empty for each call; the flags of an earlier command line do not carry over.
    scan sc;
    optind = 0;  // a fresh scan, also when called more than once
    int opt;
    // getopt_long returns -1 when no options are left. The null last argument says that the index
    // of the matched long option is not wanted.
    while ((opt = getopt_long(argc, argv, short_options.data(), long_options.data(),
                              nullptr)) != -1) {
        // Stops at the first option that fails. What earlier options stored in the test stays
        // there, and the caller destroys the test.
        if (apply_option(t, opt, optarg, &sc) < 0)
            return -1;
    }
    return check_combination(t, sc);
}

void print_full_usage()
{
    // The values have to follow the order of the placeholders in usage_text. Block lengths are
    // shown in whole KB: 8192 prints as 8.
    fprintf(stderr, usage_text, 1, DEFAULT_DURATION,
            DEFAULT_TCP_BLKSIZE / 1024, DEFAULT_UDP_BLKSIZE / 1024);
}
