/* SPDX-License-Identifier: MIT */
/* Speedtest entry points of the platform traffic-acceleration library.
 *
 * Before moving data on a test stream, the tester offers the stream to the
 * library; a setting call answering 1 means the platform generates (upload)
 * or absorbs (download) the stream's traffic itself for that pass.
 */
#ifndef BLAPI_TRAFFIC_H
#define BLAPI_TRAFFIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets the streams of the previous test. server_host is the host the
 * tester is about to connect to. */
int blapi_traffic_speedtest_reset(const char *server_host);

/* Ports in host byte order; addresses as the 32-bit word that follows the
 * port in the stream's socket address, in network byte order. gateway is
 * null unless gateway_given is 1. duration in seconds, 0 for a test ended by
 * a byte or block count. 1: the library handles the stream. */
int blapi_traffic_speedtest_setting(uint16_t local_port, uint16_t remote_port,
                                    uint32_t local_addr, uint32_t remote_addr,
                                    int isppp, int gateway_given,
                                    const char *gateway, int duration);

int blapi_traffic_speedtest_setting_downstream(uint16_t local_port,
                                               uint16_t remote_port,
                                               uint32_t local_addr,
                                               uint32_t remote_addr,
                                               int isppp, int gateway_given,
                                               const char *gateway,
                                               int duration);

#ifdef __cplusplus
}
#endif

#endif
