/* SPDX-License-Identifier: MIT */
// Small fixtures shared by the tarvo3 command-line tests.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "options.h"
#include "test.h"
#include "test_support/temp_dir.h"

// A defaulted test record, destroyed at the end of the scope.
struct test_record {
    test *t;
    test_record() : t(test_create()) { test_set_defaults(t); }
    ~test_record() { test_destroy(t); }
    test_record(const test_record &) = delete;
    test_record &operator=(const test_record &) = delete;
    test *operator->() const { return t; }
};

// parse_command_line with "tarvo3" in front of args. The strings outlive the
// call because -F keeps a pointer into argv.
inline int parse(test *t, const std::vector<std::string> &args)
{
    static std::deque<std::string> storage;
    std::vector<char *> argv;
    storage.emplace_back("tarvo3");
    argv.push_back(storage.back().data());
    for (const auto &a : args) {
        storage.push_back(a);
        argv.push_back(storage.back().data());
    }
    argv.push_back(nullptr);
    return parse_command_line(t, static_cast<int>(argv.size()) - 1, argv.data());
}

using test_support::read_file;
using test_support::temp_dir;
