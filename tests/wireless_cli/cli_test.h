/* SPDX-License-Identifier: MIT */
// Golden-text cases for the command handlers: argument vector, what the
// test table answers, and the exact output, status and calls expected.
#pragma once

#include "fake_ops.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

struct CliCase {
    std::string name;
    std::vector<std::string> args;  // interface, command, its arguments
    FakeDriver driver;              // result, out, out_len, value
    std::string output;
    int status = 0;
    std::vector<FakeCall> calls;
};

void PrintTo(const CliCase &c, std::ostream *os);

struct CliRun {
    std::string output;
    int status;
};

// Runs "wlanif_cli args..." through the command table against fake().
CliRun run_cli(const std::vector<std::string> &args);

// Sets up fake() from c.driver, runs c.args, checks output, status, calls.
void expect_case(const CliCase &c);

// Record building: little-endian numbers and byte runs at offsets.
Bytes zeros(size_t n);
void put(Bytes &b, size_t at, std::initializer_list<uint8_t> bytes);
void put_le(Bytes &b, size_t at, uint64_t value, size_t width);

inline const Bytes kStaMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const char *const kStaMacText = "00:11:22:33:44:55";
