/* SPDX-License-Identifier: MIT */
// An operations table of the library's own type whose slots record every
// call and answer with what the test set up.
#pragma once

#include <wlanif_nl.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct FakeCall {
    int slot;
    std::string ifname;
    Bytes in;                   // MAC, record or text handed over
    std::vector<int64_t> args;  // numbers handed over, in order
    bool operator==(const FakeCall &) const = default;
};

void PrintTo(const FakeCall &c, std::ostream *os);

struct FakeDriver {
    int result = 0;             // every operation answers this
    Bytes out;                  // copied into output buffers, cut to their size
    std::optional<int> out_len; // written to length outputs (default: out's size)
    uint32_t value = 0;         // written to number outputs
    std::vector<FakeCall> calls;
};

// The one driver the table's slots reach; tests reset it per case.
FakeDriver &fake();
const wlanif_nl_ops_table *fake_ops();
