#include "runtime/win32/services.h"

#include "runtime/win32/runtime.h"

namespace dravik {
namespace svc {

namespace {

const int slotsize = 128;
const int namemax = 123;
char nameslot[slotsize];

} // namespace

unsigned short __stdcall addatom(const char* name)
{
    int i = 0;
    for (; i < namemax && name[i]; ++i)
        nameslot[i] = name[i];
    for (; i < slotsize; ++i)
        nameslot[i] = 0;
    return 1;
}

unsigned short __stdcall findatom(const char* name)
{
    (void)name;
    return 0;
}

unsigned __stdcall atomname(unsigned atom, char* buf, int n)
{
    (void)atom;
    for (int i = 0; i < n && i < slotsize; ++i)
        buf[i] = nameslot[i];
    return 1;
}

unsigned long __stdcall lasterror()
{
    return 0;
}

void __stdcall setlasterror(unsigned long code)
{
    (void)code;
}

void* __stdcall createsem(void* attr, long initial, long max, const void* name)
{
    (void)attr;
    (void)initial;
    (void)max;
    (void)name;
    return nullptr;
}

int __stdcall releasesem(void* sem, long count, long* previous)
{
    (void)sem;
    (void)count;
    (void)previous;
    return 0;
}

unsigned long __stdcall waitfor(void* handle, unsigned long ms)
{
    (void)handle;
    (void)ms;
    return 0;
}

void __stdcall sleep(unsigned long ms)
{
    (void)ms;
}

unsigned long __stdcall tlsalloc()
{
    return 0;
}

int __stdcall tlsfree(unsigned long slot)
{
    (void)slot;
    return 0;
}

void* __stdcall tlsget(unsigned long slot)
{
    (void)slot;
    return nullptr;
}

int __stdcall tlsset(unsigned long slot, void* value)
{
    (void)slot;
    (void)value;
    return 0;
}

long __stdcall increment(volatile long* v)
{
    long n = *v + 1;
    *v = n;
    return n;
}

long __stdcall decrement(volatile long* v)
{
    long n = *v - 1;
    *v = n;
    return n;
}

void assertfail(const char* msg, const char* file, unsigned line)
{
    (void)file;
    (void)line;
    const char head[] = "assertion failed: ";
    rt::errout(head, sizeof head - 1);
    size_t n = 0;
    while (msg[n])
        ++n;
    rt::errout(msg, n);
    rt::hang();
}

} // namespace svc
} // namespace dravik
