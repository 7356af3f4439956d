// SPDX-License-Identifier: MIT
// Runs a harness over the files named on its command line, or the files of
// the folders named there, once each: the corpus and the inputs of past
// findings as plain tests, in builds without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

int run_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(f), {}};
    std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 0;
}

int run_path(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) < 0)
        return 0;  // a folder of findings that has none yet
    if (!S_ISDIR(st.st_mode))
        return run_file(path);
    int failed = 0;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                failed += run_path(path + "/" + e->d_name);
        closedir(d);
    }
    return failed;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int failed = 0;
    for (int i = 1; i < argc; i++)
        failed += run_path(argv[i]);
    return failed ? 1 : 0;
}
