/* SPDX-License-Identifier: MIT */
// Waiting for something asynchronous: poll a condition, bounded in time.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

using namespace std::chrono_literals;

// Polls done() every `every` until it holds or `limit` has passed; whether
// it held. The condition is tried once more at the limit, so a slow last
// turn does not lose a result that came in meanwhile.
template <class Condition>
bool wait_until(Condition done, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = 10ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(every);
    }
    return done();
}

}  // namespace test_support
