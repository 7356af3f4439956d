// SPDX-License-Identifier: MIT
// The C++ run time's terminate handler names an uncaught exception's type
// through __cxa_demangle, and that one call links the whole demangler
// (35 KB with libstdc++, 105 KB with libc++) into a program that links its
// run time statically. Defined here, the program keeps the mangled name
// ("St9bad_alloc") and the demangler stays out.
#include <cstddef>

extern "C" char *__cxa_demangle(const char *, char *, std::size_t *, int *status)
{
    if (status)
        *status = -2;  // "not a valid mangled name": callers print it as is
    return nullptr;
}
