// A member of the standard library that the library never calls but whose
// use in another member drags its object into the link. The string
// instantiations that the exception classes need refer to random_device's
// initialiser, whose object calls the system's random number source and
// file functions. Defining it here keeps that object out; nothing in the
// library makes a random_device, so this never runs.
#include "runtime/win32/runtime.h"

#include <random>

void std::random_device::_M_init(const char* token, size_t len)
{
    (void)token;
    (void)len;
    dravik::rt::hang();
}
