/* SPDX-License-Identifier: MIT */
// Limits of the values tarvo3 accepts, on its command line and from a peer's
// parameters alike, and the one version text. The error texts quote the
// limits.
#pragma once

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
// What a server keeps of its output for --get-server-output, as it is
// written in the results document: the most a client reads of one (32 MiB)
// less room for the rest of the document.
inline constexpr unsigned long MAX_SERVER_OUTPUT = 31ul << 20;

inline constexpr char TARVO_VERSION[] = "tarvo 3.1";
// The number alone, as the parameter document carries it.
inline constexpr const char *TARVO_VERSION_NUMBER = TARVO_VERSION + sizeof "tarvo";
static_assert(TARVO_VERSION[sizeof "tarvo" - 1] == ' ');
