// The process's C allocator, replaced in the test executable: every call
// made while the library is running (between enter and leave, outside the
// host's own callbacks) is counted, so that a test sees whether the
// library ever reaches the process's allocator instead of its hooks.
#ifndef EDITABLEISO_TESTS_HOST_INTERPOSE_H
#define EDITABLEISO_TESTS_HOST_INTERPOSE_H

#include <stddef.h>

namespace hosttest {

// Calls of malloc, calloc, realloc, free and the aligned forms counted so
// far while inside the library.
unsigned long libccalls();

// The allocator underneath, never counted: for the host's memory hooks.
void* rawalloc(size_t n);
void rawfree(void* p);

// Marks a call into the library; nests.
struct inside {
    inside();
    ~inside();
    inside(const inside&) = delete;
    inside& operator=(const inside&) = delete;
};

// Marks host code that the library calls back (readers, hooks).
struct outside {
    outside();
    ~outside();
    outside(const outside&) = delete;
    outside& operator=(const outside&) = delete;

private:
    int saved;
};

} // namespace hosttest

#endif
