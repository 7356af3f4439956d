/* SPDX-License-Identifier: MIT */
// A temporary directory, removed with everything in it at the end of the
// scope.
#pragma once

#include <string>

namespace test_support {

struct temp_dir {
    // Made as $TMPDIR/<prefix>.XXXXXX (/tmp without TMPDIR; the program's
    // name without a prefix), so a directory left by a killed test tells
    // whose it was. path stays empty when it cannot be made.
    explicit temp_dir(const std::string &prefix = "");
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    // The path of a file in the directory.
    std::string file(const std::string &name) const { return path + "/" + name; }

    std::string path;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

}  // namespace test_support
