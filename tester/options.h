/* SPDX-License-Identifier: MIT */
// The command line of tarvo3: options into the test record, usage text,
// version banner.
#pragma once

struct test;

// Limits of the option checks; the error texts quote them.
inline constexpr int MAX_TIME = 86400;               // seconds
inline constexpr int MAX_STREAMS = 128;
inline constexpr int MAX_BLOCKSIZE = 1024 * 1024;
inline constexpr int MAX_UDP_BLOCKSIZE = 65507;
inline constexpr int MAX_TCP_BUFFER = 512 * 1024 * 1024;
inline constexpr int MAX_MSS = 9 * 1024;
inline constexpr int MAX_BURST = 1000;
inline constexpr int MAX_OMIT = 60;
inline constexpr int MAX_TOS = 255;
inline constexpr int MAX_FLOWLABEL = 1048575;
inline constexpr int MAX_CPU = 1024;
inline constexpr int MAX_PORT = 65535;
inline constexpr double MIN_INTERVAL = 0.1;         // seconds, or 0 for none
inline constexpr double MAX_INTERVAL = 60.0;

inline constexpr const char *TARVO_VERSION = "tarvo 3.1";

// Fills t from the command line. -v and -h print and exit here. 0, or -1
// with last_error set at the first option that fails its check.
int parse_command_line(test *t, int argc, char **argv);

// The full usage text, on stderr.
void print_full_usage();
