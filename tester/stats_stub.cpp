// Placeholder until the test timers and statistics are built.
#include <cerrno>
#include <cmath>

#include "errors.h"
#include "stats.h"

int init_test_run(test *)
{
    errno = ENOSYS;
    last_error = ERR_INIT_TEST;
    return -1;
}

void gather_interval_stats(test *) {}

void reset_stats(test *) {}

double timeval_diff(const struct timeval *a, const struct timeval *b)
{
    const double d = (a->tv_sec - b->tv_sec) + (a->tv_usec - b->tv_usec) / 1e6;
    return std::fabs(d);
}

int timeval_equal(const struct timeval *a, const struct timeval *b)
{
    return a->tv_sec == b->tv_sec && a->tv_usec == b->tv_usec;
}
