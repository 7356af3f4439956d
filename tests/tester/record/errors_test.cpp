// SPDX-License-Identifier: MIT
// Error texts with their suffixes, and where the error routines print.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "errors.h"
#include "helpers.h"
#include "run.h"
#include "test.h"

namespace {

std::string text_with(int code, int err, int herr)
{
    errno = err;
    h_errno = herr;
    std::string s = error_text(code);
    errno = 0;
    h_errno = 0;
    return s;
}

TEST(ErrorText, FixedAndFormattedTexts)
{
    struct {
        int code;
        const char *text;
    } const table[] = {
        {0, "no error"},
        {1, "cannot be both server and client"},
        {2, "must either be a client (-c) or server (-s)"},
        {5, "test duration too long (maximum = 86400 seconds)"},
        {6, "number of parallel streams too large (maximum = 128)"},
        {7, "block size too large (maximum = 1048576 bytes)"},
        {8, "socket buffer size too large (maximum = 536870912 bytes)"},
        {9, "invalid report interval (min = 0.1, max = 60 seconds)"},
        {10, "TCP MSS too large (maximum = 9216 bytes)"},
        {15, "invalid burst count (maximum = 1000)"},
        {20, "block size too large (maximum = 65507 bytes)"},
        {21, "bad TOS value (must be between 0 and 255 inclusive)"},
        {127, "unable to set IPv6 flow label"},
        {134, "unable to set TCP_CONGESTION: Supplied congestion control "
              "algorithm not supported on this host"},
        {208, "stream has an invalid id"},
        // Unlisted codes and 139 are empty, and get no suffix.
        {50, ""},
        {139, ""},
        {99, ""},
        {250, ""},
        {302, ""},
        {-1, ""},
    };
    for (const auto &row : table)
        EXPECT_EQ(text_with(row.code, EIO, HOST_NOT_FOUND), row.text) << row.code;
}

TEST(ErrorText, SystemSuffix)
{
    EXPECT_EQ(text_with(103, 0, 0), "unable to connect to server: ");
    EXPECT_EQ(text_with(103, ECONNREFUSED, 0),
              std::string("unable to connect to server: ") + strerror(ECONNREFUSED));
    // h_errno does not count for a system suffix.
    EXPECT_EQ(text_with(135, 0, HOST_NOT_FOUND), "unable to write PID file: ");
    EXPECT_EQ(text_with(138, 0, 0), "unable to set SCTP_INIT num of SCTP streams\n: ");
}

TEST(ErrorText, ResolverSuffixPrefersTheResolverText)
{
    EXPECT_EQ(text_with(104, ECONNREFUSED, HOST_NOT_FOUND),
              std::string("unable to accept connection from client: ") +
                  hstrerror(HOST_NOT_FOUND));
    EXPECT_EQ(text_with(203, ECONNREFUSED, 0),
              std::string("unable to connect stream: ") + strerror(ECONNREFUSED));
    EXPECT_EQ(text_with(200, 0, 0), "unable to create a new stream: ");
}

// An in-memory output stream for the test record.
struct captured_output {
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    ~captured_output()
    {
        fclose(f);
        free(data);
    }
    std::string text()
    {
        fflush(f);
        return std::string(data, size);
    }
};

TEST(ReportError, PrintsToTheTestOutput)
{
    test_record t;
    captured_output out;
    t->output = out.f;
    report_error(t.t, "error - %s", "boom");
    EXPECT_EQ(out.text(), "tarvo3: error - boom\n");
    t->output = stdout;
}

TEST(ReportError, WithoutTestGoesToStderr)
{
    testing::internal::CaptureStderr();
    report_error(nullptr, "create new test error - %s", "x");
    print_warning("careful");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tarvo3: create new test error - x\nwarning: careful\n");
}

TEST(ReportError, CutsLongMessages)
{
    test_record t;
    captured_output out;
    t->output = out.f;
    const std::string long_text(5000, 'x');
    report_error(t.t, "%s", long_text.c_str());
    EXPECT_EQ(out.text(), "tarvo3: " + std::string(999, 'x') + "\n");
    t->output = stdout;
}

TEST(ReportError, JsonDocumentCollectsEveryError)
{
    test_record t;
    captured_output out;
    t->output = out.f;
    t->json_output = 1;
    // Before the document exists the error is a text line.
    report_error(t.t, "parameter error - %s", "bad");
    EXPECT_EQ(out.text(), "tarvo3: parameter error - bad\n");

    t->json_top = cJSON_CreateObject();
    report_error(t.t, "first");
    report_error(t.t, "second");
    EXPECT_EQ(out.text(), "tarvo3: parameter error - bad\n");
    char *doc = cJSON_PrintUnformatted(t->json_top);
    EXPECT_STREQ(doc, R"({"error":"first","error":"second"})");
    free(doc);
    t->output = stdout;
}

TEST(FailAndExit, PrintsRemovesPidFileAndExits)
{
    temp_dir dir;
    const std::string pid = dir.file("pid");
    const std::string log = dir.file("log");
    test_record t;
    t->pidfile = pid;
    t->output = fopen(log.c_str(), "w");
    ASSERT_EQ(write_pid_file(t.t), 0);
    EXPECT_EXIT(fail_and_exit(t.t, "error - %s", "gone"), testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(log), "tarvo3: error - gone\n");
    EXPECT_NE(access(pid.c_str(), F_OK), 0);
    fclose(t->output);
    t->output = stdout;
}

} // namespace
