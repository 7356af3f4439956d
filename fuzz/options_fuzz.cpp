// SPDX-License-Identifier: MIT
// parse_command_line on arbitrary argument vectors: the input's zero bytes
// separate the arguments.
//
// The harness is linked with --wrap=exit and --wrap=fopen: -v, -h and an
// unknown option end the program, which here only ends the parse, and a
// --logfile opens /dev/null instead of a file named by the fuzzer.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "options.h"
#include "test.h"

extern "C" {
[[noreturn]] void __real_exit(int status);
FILE *__real_fopen(const char *path, const char *mode);
}

namespace {

bool parsing = false;
sigjmp_buf parse_exit;
FILE *devnull = nullptr;

} // namespace

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (parsing) {
        parsing = false;
        siglongjmp(parse_exit, 1);
    }
    __real_exit(status);
}

extern "C" FILE *__wrap_fopen(const char *path, const char *mode)
{
    return parsing ? __real_fopen("/dev/null", mode) : __real_fopen(path, mode);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!devnull)
        devnull = __real_fopen("/dev/null", "w");

    fuzz_input in(data, size);
    std::vector<std::string> words{"tarvo3"};
    while (in.left() && words.size() < 64)
        words.push_back(in.text());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    test *t = test_create();
    if (!t)
        return 0;
    test_set_defaults(t);

    // Usage and version texts go nowhere; sanitizer reports still reach fd 2.
    FILE *out = stdout, *err = stderr;
    stdout = stderr = devnull;
    parsing = true;
    if (sigsetjmp(parse_exit, 0) == 0)
        parse_command_line(t, static_cast<int>(words.size()), argv.data());
    parsing = false;
    stdout = out;
    stderr = err;

    test_destroy(t);
    return 0;
}
