// SPDX-License-Identifier: MIT
// Checks host-log lines: "LEVEL TEXT" lines on stdin (as kmsg_tail prints
// them) whose text is a host-log record must each be one JSON object, the
// whole line parsed, with exactly the members mac, dstmac, url and those of
// the prefix, hold no raw control byte, and carry the expected values.
//
//   hostlog_json --mac M --dstmac D [--url U] [--level N] [--min N] [--max N]
//                [--prefix P] [--member NAME=VALUE]... [--cut]
//
// --prefix: the text after the opening brace begins with P, as the rule
// gave it. --member: a string member the prefix adds (repeatable). --cut:
// the url may be any non-empty beginning of U.
//
// Prints the number of records checked; exits 1 on the first bad one or a
// count outside [min, max] (default 1 and unbounded).
#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

struct expected_record {
    std::string mac, dstmac, url, prefix;
    std::map<std::string, std::string> members;  // the prefix's own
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

bool check(const std::string& text, int level, const expected_record& want)
{
    for (unsigned char c : text)
        if (c < 0x20)
            return fail("raw control byte", text);
    if (text.compare(0, 1 + want.prefix.size(), "{" + want.prefix) != 0)
        return fail("wrong prefix (want \"" + want.prefix + "\")", text);
    const char* end = nullptr;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(
        cJSON_ParseWithOpts(text.c_str(), &end, true), cJSON_Delete);
    if (!doc || !cJSON_IsObject(doc.get()))
        return fail("not a JSON object", text);
    if (cJSON_GetArraySize(doc.get()) != int(3 + want.members.size()))
        return fail("members other than mac, dstmac, url and the prefix's", text);
    for (const auto& [name, value] : want.members) {
        const char* got = member(doc.get(), name.c_str());
        if (!got || got != value)
            return fail("wrong prefix member " + name + " (want \"" + value + "\")", text);
    }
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

int usage()
{
    std::fprintf(stderr, "usage: hostlog_json --mac M --dstmac D [--url U] [--level N] [--min N] [--max N]"
                         " [--prefix P] [--member NAME=VALUE]... [--cut]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    expected_record want;
    for (int i = 1; i < argc; i++) {
        const std::string opt = argv[i];
        if (opt == "--cut") {
            want.cut = true;
            continue;
        }
        if (i + 1 == argc)
            return usage();
        const std::string val = argv[++i];
        if (opt == "--mac") want.mac = val;
        else if (opt == "--dstmac") want.dstmac = val;
        else if (opt == "--url") want.url = val;
        else if (opt == "--prefix") want.prefix = val;
        else if (opt == "--level") want.level = std::atoi(val.c_str());
        else if (opt == "--min") want.min = std::atol(val.c_str());
        else if (opt == "--max") want.max = std::atol(val.c_str());
        else if (opt == "--member" && val.find('=') != std::string::npos)
            want.members[val.substr(0, val.find('='))] = val.substr(val.find('=') + 1);
        else {
            std::fprintf(stderr, "hostlog_json: unknown option %s\n", opt.c_str());
            return usage();
        }
    }
    if (want.mac.empty() || want.dstmac.empty())
        return usage();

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
