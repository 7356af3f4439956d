// SPDX-License-Identifier: MIT
// Checks host-log lines: "LEVEL TEXT" lines on stdin (as kmsg_tail prints
// them) whose text is a host-log record must each be one JSON object with
// exactly the members mac, dstmac and url, hold no raw control byte, and
// carry the expected values.
//
//   hostlog_json --mac M --dstmac D [--url U] [--level N] [--min N] [--max N]
//                [--prefix P] [--cut]
//
// --prefix: the text after the opening brace is P (as logged, escaped), and
// is left out before the rest is parsed. --cut: the url may be any non-empty
// beginning of U.
//
// Prints the number of records checked; exits 1 on the first bad one or a
// count outside [min, max] (default 1 and unbounded).
#include <cjson/cJSON.h>

#include <algorithm>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

struct Expected {
    std::string mac, dstmac, url, prefix;
    bool cut = false;
    int level = -1;
    long min = 1, max = LONG_MAX;
};

bool fail(const std::string& why, const std::string& line)
{
    std::fprintf(stderr, "hostlog_json: %s: %s\n", why.c_str(), line.c_str());
    return false;
}

const char* member(const cJSON* obj, const char* name)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(obj, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

bool check(const std::string& text, int level, const Expected& want)
{
    for (unsigned char c : text)
        if (c < 0x20)
            return fail("raw control byte", text);
    if (text.compare(0, 1 + want.prefix.size(), "{" + want.prefix) != 0)
        return fail("wrong prefix (want \"" + want.prefix + "\")", text);
    const std::string object = "{" + text.substr(1 + want.prefix.size());
    const char* end = nullptr;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(
        cJSON_ParseWithOpts(object.c_str(), &end, true), cJSON_Delete);
    if (!doc || !cJSON_IsObject(doc.get()))
        return fail("not a JSON object", text);
    if (cJSON_GetArraySize(doc.get()) != 3)
        return fail("members other than mac, dstmac and url", text);
    const char* mac = member(doc.get(), "mac");
    const char* dstmac = member(doc.get(), "dstmac");
    const char* url = member(doc.get(), "url");
    if (!mac || !dstmac || !url)
        return fail("missing member", text);
    if (mac != want.mac || dstmac != want.dstmac)
        return fail("wrong MAC address (want " + want.mac + " -> " + want.dstmac + ")", text);
    const std::string got = url;
    if (want.cut ? got.empty() || want.url.compare(0, got.size(), got) != 0 : got != want.url)
        return fail("wrong url (want \"" + want.url + "\")", text);
    if (want.level >= 0 && level != want.level)
        return fail("wrong level " + std::to_string(level), text);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Expected want;
    int nargs = argc;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--cut") == 0) {
            want.cut = true;
            std::rotate(argv + i, argv + i + 1, argv + argc);
            nargs--;
            break;
        }
    for (int i = 1; i + 1 < nargs; i += 2) {
        std::string opt = argv[i], val = argv[i + 1];
        if (opt == "--mac") want.mac = val;
        else if (opt == "--dstmac") want.dstmac = val;
        else if (opt == "--url") want.url = val;
        else if (opt == "--prefix") want.prefix = val;
        else if (opt == "--level") want.level = std::atoi(val.c_str());
        else if (opt == "--min") want.min = std::atol(val.c_str());
        else if (opt == "--max") want.max = std::atol(val.c_str());
        else {
            std::fprintf(stderr, "hostlog_json: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    if (nargs % 2 != 1 || want.mac.empty() || want.dstmac.empty()) {
        std::fprintf(stderr, "usage: hostlog_json --mac M --dstmac D [--url U] [--level N] [--min N] [--max N]"
                             " [--prefix P] [--cut]\n");
        return 2;
    }

    long count = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        std::string text = line.substr(sp + 1);
        if (text.find("\"dstmac\"") == std::string::npos)
            continue;
        if (!check(text, std::atoi(line.c_str()), want))
            return 1;
        count++;
    }
    std::printf("%ld\n", count);
    if (count < want.min || count > want.max) {
        std::fprintf(stderr, "hostlog_json: %ld records, want %ld to %ld\n", count, want.min, want.max);
        return 1;
    }
    return 0;
}
