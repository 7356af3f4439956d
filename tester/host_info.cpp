// SPDX-License-Identifier: MIT
// CPU use of this process, the host line and the feature line.
#include "host_info.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/utsname.h>

namespace {

struct cpu_sample {
    int64_t wall_usec;
    int64_t process_usec;  // processor time, as clock() counts it
    int64_t user_usec;
    int64_t system_usec;
};

// Zero until the first baseline: a measurement without one counts from
// the epoch.
cpu_sample baseline;

int64_t usec_of(const struct timeval &tv)
{
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// clock() itself would do, but a 32-bit clock_t runs out after about 36
// minutes of processor time, which a long-lived server reaches.
int64_t process_cpu_usec()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) < 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

cpu_sample take_sample()
{
    cpu_sample s{};
    struct timeval now;
    gettimeofday(&now, nullptr);
    s.wall_usec = usec_of(now);
    s.process_usec = process_cpu_usec();
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    s.user_usec = usec_of(ru.ru_utime);
    s.system_usec = usec_of(ru.ru_stime);
    return s;
}

char system_info_buf[1024];
char features_buf[1024];

void append(char *buf, size_t size, const char *text)
{
    size_t used = strlen(buf);
    if (used + 1 < size)
        strncat(buf, text, size - used - 1);
}

} // namespace

void measure_cpu_util(double *result)
{
    const cpu_sample now = take_sample();
    if (!result) {
        baseline = now;
        return;
    }
    const double elapsed = static_cast<double>(now.wall_usec - baseline.wall_usec);
    // No time has passed (or the clock stepped back): no share to report.
    if (elapsed <= 0.0) {
        result[CPU_UTIL_TOTAL] = result[CPU_UTIL_USER] = result[CPU_UTIL_SYSTEM] = 0.0;
        return;
    }
    const double process = static_cast<double>(now.process_usec - baseline.process_usec);
    const double user = static_cast<double>(now.user_usec - baseline.user_usec);
    const double system = static_cast<double>(now.system_usec - baseline.system_usec);
    result[CPU_UTIL_TOTAL] = process / elapsed * 100.0;
    result[CPU_UTIL_USER] = user / elapsed * 100.0;
    result[CPU_UTIL_SYSTEM] = system / elapsed * 100.0;
}

const char *system_info_string()
{
    struct utsname uts;
    system_info_buf[0] = '\0';
    if (uname(&uts) == 0)
        snprintf(system_info_buf, sizeof system_info_buf, "%s %s %s %s %s",
                 uts.sysname, uts.nodename, uts.release, uts.version, uts.machine);
    return system_info_buf;
}

const char *features_string()
{
    static const char *const features[] = {
        "CPU affinity setting",
        "IPv6 flow label",
        "TCP congestion algorithm setting",
        "sendfile / zerocopy",
    };
    snprintf(features_buf, sizeof features_buf, "%s", "Optional features available: ");
    const char *sep = "";
    for (const char *f : features) {
        append(features_buf, sizeof features_buf, sep);
        append(features_buf, sizeof features_buf, f);
        sep = ", ";
    }
    return features_buf;
}
