// Substitutes for the operating system services that the C++ runtime and
// the unwinder call. The runtime reaches them through import slots
// (imports.cpp), so each has the system function's stdcall signature.
// All are inert or trivial: the library runs on one thread, the runtime's
// multi-thread flag is off, and no service touches the system.
#ifndef EDITABLEISO_RUNTIME_WIN32_SERVICES_H
#define EDITABLEISO_RUNTIME_WIN32_SERVICES_H

namespace dravik {
namespace svc {

#define SVC_API __stdcall

// Atoms. One 128-byte slot stands in for the system's table of names.
// Copies at most 123 bytes of name, up to its NUL, into the slot; atom 1.
unsigned short SVC_API addatom(const char* name);
// Never finds an atom: 0.
unsigned short SVC_API findatom(const char* name);
// Copies n bytes (at most the slot's 128) of the slot into buf; 1.
unsigned SVC_API atomname(unsigned atom, char* buf, int n);

// The last error code: always 0; setting it does nothing.
unsigned long SVC_API lasterror();
void SVC_API setlasterror(unsigned long code);

// Semaphores: a null handle; release reports failure (0); a wait is
// satisfied at once (0, signalled); sleeping returns at once.
void* SVC_API createsem(void* attr, long initial, long max, const void* name);
int SVC_API releasesem(void* sem, long count, long* previous);
unsigned long SVC_API waitfor(void* handle, unsigned long ms);
void SVC_API sleep(unsigned long ms);

// Thread-local slots: slot 0; freeing reports 0; values read as null and
// setting one reports 0.
unsigned long SVC_API tlsalloc();
int SVC_API tlsfree(unsigned long slot);
void* SVC_API tlsget(unsigned long slot);
int SVC_API tlsset(unsigned long slot, void* value);

// Interlocked operations: a plain increment or decrement of *v; the new
// value.
long SVC_API increment(volatile long* v);
long SVC_API decrement(volatile long* v);

// The C library's failed assertion: reports to the inert error output and
// never returns.
[[noreturn]] void assertfail(const char* msg, const char* file, unsigned line);

#undef SVC_API

} // namespace svc
} // namespace dravik

#endif
