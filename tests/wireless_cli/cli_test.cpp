// SPDX-License-Identifier: MIT
#include "cli_test.h"

#include "capture.h"
#include "cli_cmds.h"

void PrintTo(const CliCase &c, std::ostream *os)
{
    *os << c.name;
}

CliRun run_cli(const std::vector<std::string> &args)
{
    std::vector<const char *> argv{"wlanif_cli"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    int argc = int(argv.size());
    argv.push_back(nullptr);
    StdoutCapture capture;
    int status = cli_run_command(fake_ops(), argc, argv.data());
    return {capture.take(), status};
}

void expect_case(const CliCase &c)
{
    fake() = c.driver;
    fake().calls.clear();
    CliRun run = run_cli(c.args);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(fake().calls, c.calls);
}

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

void put(Bytes &b, size_t at, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t v : bytes)
        b.at(at++) = v;
}

void put_le(Bytes &b, size_t at, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; i++)
        b.at(at + i) = uint8_t(value >> (8 * i));
}
