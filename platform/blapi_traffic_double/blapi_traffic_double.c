// SPDX-License-Identifier: MIT
/* Test double of the platform traffic library.
 *
 * Every call is appended as one line to the file named by
 * BLAPI_TRAFFIC_LOG (nothing is recorded without it):
 *
 *   reset <server_host>
 *   up <local_port> <remote_port> <local_addr> <remote_addr> <isppp> <gateway_given> <gateway> <duration>
 *   down <same eight fields>
 *
 * Ports and the duration in decimal, the two address words as 0x%08x of
 * their value in memory read as network byte order (so 127.0.0.1 prints
 * 0x7f000001), a null server host or gateway as "(null)".
 *
 * The setting calls answer BLAPI_TRAFFIC_ANSWER_UP or
 * BLAPI_TRAFFIC_ANSWER_DOWN, else BLAPI_TRAFFIC_ANSWER, else 0. A process
 * records at most BLAPI_TRAFFIC_MAX_RECORDS calls (default 10000), since a
 * library that takes every stream is asked again on every pass.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "blapi_traffic.h"

#define DEFAULT_MAX_RECORDS 10000L

static long records;

static long env_long(const char *name, long fallback)
{
	const char *value = getenv(name);
	char *end;
	long v;

	if (!value || !*value)
		return fallback;
	v = strtol(value, &end, 0);
	return *end ? fallback : v;
}

static void record(const char *line, int len)
{
	const char *path = getenv("BLAPI_TRAFFIC_LOG");
	int fd;

	if (!path || len <= 0)
		return;
	if (records >= env_long("BLAPI_TRAFFIC_MAX_RECORDS", DEFAULT_MAX_RECORDS))
		return;
	records++;
	/* Opened per call: the tester may fork into a daemon between calls. */
	fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	if (write(fd, line, (size_t)len) < 0) {
		/* nothing to do: the test sees the record missing */
	}
	close(fd);
}

static int setting(const char *direction, const char *answer_name,
		   uint16_t local_port, uint16_t remote_port,
		   uint32_t local_addr, uint32_t remote_addr, int isppp,
		   int gateway_given, const char *gateway, int duration)
{
	char line[512];
	int len;

	len = snprintf(line, sizeof(line),
		       "%s %u %u 0x%08x 0x%08x %d %d %s %d\n", direction,
		       (unsigned)local_port, (unsigned)remote_port,
		       (unsigned)ntohl(local_addr), (unsigned)ntohl(remote_addr),
		       isppp, gateway_given, gateway ? gateway : "(null)",
		       duration);
	if (len >= (int)sizeof(line))
		len = (int)sizeof(line) - 1;
	record(line, len);
	return (int)env_long(answer_name, env_long("BLAPI_TRAFFIC_ANSWER", 0));
}

int blapi_traffic_speedtest_reset(const char *server_host)
{
	char line[512];
	int len;

	len = snprintf(line, sizeof(line), "reset %s\n",
		       server_host ? server_host : "(null)");
	if (len >= (int)sizeof(line))
		len = (int)sizeof(line) - 1;
	record(line, len);
	return 0;
}

int blapi_traffic_speedtest_setting(uint16_t local_port, uint16_t remote_port,
				    uint32_t local_addr, uint32_t remote_addr,
				    int isppp, int gateway_given,
				    const char *gateway, int duration)
{
	return setting("up", "BLAPI_TRAFFIC_ANSWER_UP", local_port,
		       remote_port, local_addr, remote_addr, isppp,
		       gateway_given, gateway, duration);
}

int blapi_traffic_speedtest_setting_downstream(uint16_t local_port,
					       uint16_t remote_port,
					       uint32_t local_addr,
					       uint32_t remote_addr,
					       int isppp, int gateway_given,
					       const char *gateway,
					       int duration)
{
	return setting("down", "BLAPI_TRAFFIC_ANSWER_DOWN", local_port,
		       remote_port, local_addr, remote_addr, isppp,
		       gateway_given, gateway, duration);
}
