/* SPDX-License-Identifier: MIT */
// Control states: one signed byte on the control connection, and the value
// of test::state on both sides.
#pragma once

#include <cstdint>

enum ctrl_state : int8_t {
    CTRL_NONE = 0,
    CTRL_BEGIN_TEST = 1,
    CTRL_TEST_RUNNING = 2,
    CTRL_TEST_FINISHED = 4,
    CTRL_SEND_PARAMETERS = 9,
    CTRL_OPEN_STREAMS = 10,
    CTRL_SERVER_STOPPED = 11,
    CTRL_CLIENT_STOPPED = 12,
    CTRL_SWAP_RESULTS = 13,
    CTRL_SHOW_RESULTS = 14,
    CTRL_AWAITING_CLIENT = 15,  // server's local state, never sent
    CTRL_ALL_DONE = 16,
    CTRL_REFUSED_BUSY = -1,     // refuses a connection; not stored in state
    CTRL_SERVER_FAILURE = -2,   // followed by the error code and errno
};
