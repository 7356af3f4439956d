// SPDX-License-Identifier: MIT
/* Stand-in for the platform traffic library on machines without the
 * acceleration hardware: it takes over no stream, so the tester moves all
 * data itself. */
#include "blapi_traffic.h"

int blapi_traffic_speedtest_reset(const char *server_host)
{
	(void)server_host;
	return 0;
}

int blapi_traffic_speedtest_setting(uint16_t local_port, uint16_t remote_port,
				    uint32_t local_addr, uint32_t remote_addr,
				    int isppp, int gateway_given,
				    const char *gateway, int duration)
{
	(void)local_port;
	(void)remote_port;
	(void)local_addr;
	(void)remote_addr;
	(void)isppp;
	(void)gateway_given;
	(void)gateway;
	(void)duration;
	return 0;
}

int blapi_traffic_speedtest_setting_downstream(uint16_t local_port,
					       uint16_t remote_port,
					       uint32_t local_addr,
					       uint32_t remote_addr,
					       int isppp, int gateway_given,
					       const char *gateway,
					       int duration)
{
	(void)local_port;
	(void)remote_port;
	(void)local_addr;
	(void)remote_addr;
	(void)isppp;
	(void)gateway_given;
	(void)gateway;
	(void)duration;
	return 0;
}
