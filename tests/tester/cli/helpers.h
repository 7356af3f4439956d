/* SPDX-License-Identifier: MIT */
// Small fixtures shared by the tarvo3 command-line tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "options.h"
#include "test.h"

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

inline std::string read_file(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

// A temporary directory, removed with its files at the end of the scope.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        char tmpl[] = "/tmp/tarvo3-test.XXXXXX";
        if (mkdtemp(tmpl))
            path = tmpl;
    }
    ~temp_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char *name) const { return path + "/" + name; }
};
