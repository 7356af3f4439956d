/* SPDX-License-Identifier: MIT */
// The data workers' locks, straight over pthread's mutex: std::mutex would
// bring the C++ library's thread and error machinery (system_error and its
// strings) into a program whose flash is counted in kilobytes. Lockable,
// for std::lock_guard.
#pragma once

#include <pthread.h>

class plain_mutex {
public:
    plain_mutex() = default;
    ~plain_mutex() { pthread_mutex_destroy(&m_); }
    plain_mutex(const plain_mutex &) = delete;
    plain_mutex &operator=(const plain_mutex &) = delete;

    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }

private:
    pthread_mutex_t m_ = PTHREAD_MUTEX_INITIALIZER;
};
