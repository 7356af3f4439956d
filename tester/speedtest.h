/* SPDX-License-Identifier: MIT */
// Speedtest offload: before a pass moves data on a stream, the stream is
// offered to the platform traffic library, which may generate or absorb the
// stream's traffic itself.
#pragma once

struct stream;
struct test;

// 1 when the library takes the stream for this pass; 0 without -E (the
// library is not called) or when it declines.
int speedtest_upload_hook(test *t, stream *sp);
// The same for a receiving stream, with -e.
int speedtest_download_hook(test *t, stream *sp);
