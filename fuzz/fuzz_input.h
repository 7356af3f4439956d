/* SPDX-License-Identifier: MIT */
// Takes typed values off the front of a fuzzer input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class fuzz_input {
public:
    fuzz_input(const uint8_t *data, size_t size) : p_(data), left_(size) {}

    size_t left() const { return left_; }

    template <typename T> T take()
    {
        T v{};
        const size_t n = left_ < sizeof v ? left_ : sizeof v;
        std::memcpy(&v, p_, n);
        p_ += n;
        left_ -= n;
        return v;
    }

    // Up to the next zero byte (dropped) or the end.
    std::string text()
    {
        const void *zero = std::memchr(p_, 0, left_);
        const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - p_) : left_;
        std::string s(reinterpret_cast<const char *>(p_), n);
        const size_t used = zero ? n + 1 : n;
        p_ += used;
        left_ -= used;
        return s;
    }

    std::string rest()
    {
        std::string s(reinterpret_cast<const char *>(p_), left_);
        p_ += left_;
        left_ = 0;
        return s;
    }

private:
    const uint8_t *p_;
    size_t left_;
};
