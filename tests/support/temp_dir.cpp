// SPDX-License-Identifier: MIT
#include "test_support/temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace test_support {

// Makes a uniquely named directory and removes its tree when the object goes; read_file gathers a
// file in chunks until fread returns nothing.
temp_dir::temp_dir(const std::string &prefix)
{
    const char *tmp = getenv("TMPDIR");
    const std::string name_part = prefix.empty() ? program_invocation_short_name : prefix;
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name_part + ".XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()))
        path = name.data();
}

temp_dir::~temp_dir()
{
    if (path.empty())
        return;
    // With an error_code remove_all reports failure there and does not throw out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

}  // namespace test_support
