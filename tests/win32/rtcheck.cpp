// Checks of the DLL runtime's C library functions and operating system
// service substitutes, linked into a Windows program of their own (the DLL
// exports neither). The program itself runs on these C functions too.
// The runtime's error output and its endless abort are replaced here by a
// recorder and a jump back into the check.
#include "runtime/win32/runtime.h"
#include "runtime/win32/services.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// Gathers the text passed to errout. It lives outside fatal() because errout is called from within
// the runtime and has no other way to hand the text back.
std::string said;
jmp_buf back;
// True only while back holds a usable jump target. hang() reads it to choose between returning to
// fatal() and ending the program.
bool armed = false;

int failures = 0;

// A failed check is counted and the run goes on, so one run reports each failure it reaches.
void expect(bool ok, const char* what)
{
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

// The functions of libc.cpp, reached by their symbol names: the system
// headers would send some calls to the C library's DLL instead, and the
// compiler would evaluate others itself.
extern "C" {
// The labels carry the leading underscore that 32-bit Windows puts before C function names.
int c_isdigit(int) __asm__("_isdigit");
size_t c_strlen(const char*) __asm__("_strlen");
int c_strcmp(const char*, const char*) __asm__("_strcmp");
int c_memcmp(const void*, const void*, size_t) __asm__("_memcmp");
void* c_memcpy(void*, const void*, size_t) __asm__("_memcpy");
void* c_memmove(void*, const void*, size_t) __asm__("_memmove");
void* c_memset(void*, int, size_t) __asm__("_memset");
void* c_memchr(const void*, int, size_t) __asm__("_memchr");
}

// main fills this by position. memcpy and memmove have the same type, so swapping them would
// compile without complaint.
struct cfuns {
    int (*isdigit)(int);
    size_t (*strlen)(const char*);
    int (*strcmp)(const char*, const char*);
    int (*memcmp)(const void*, const void*, size_t);
    void* (*memcpy)(void*, const void*, size_t);
    void* (*memmove)(void*, const void*, size_t);
    void* (*memset)(void*, int, size_t);
    void* (*memchr)(const void*, int, size_t);
};

void strings(const cfuns& c)
{
    bool digits = true;
    // Runs from -1, the usual EOF, through every unsigned char value. Both sides are reduced to
    // bool because isdigit may return any nonzero value for a digit.
    for (int ch = -1; ch < 256; ++ch)
        digits = digits && (c.isdigit(ch) != 0) == (ch >= '0' && ch <= '9');
    expect(digits, "isdigit: exactly '0' to '9'");
    expect(c.strlen("") == 0 && c.strlen("abc") == 3, "strlen");
    // The last case tells signed from unsigned comparison: 0xff is 255 and sorts after 'a' (97),
    // but as a signed char it would be -1 and sort before it.
    expect(c.strcmp("abc", "abc") == 0 && c.strcmp("abc", "abd") < 0 && c.strcmp("abd", "abc") > 0
               && c.strcmp("ab", "abc") < 0 && c.strcmp("\xff", "a") > 0,
           "strcmp orders by unsigned bytes");
    expect(c.memcmp("abcx", "abcy", 3) == 0 && c.memcmp("abcx", "abcy", 4) < 0
               && c.memcmp("\x80", "\x01", 1) > 0 && c.memcmp("a", "b", 0) == 0,
           "memcmp");
    const char hay[] = "find the x here";
    // 'x' is at index 9, so a search of 9 bytes (0 to 8) must miss it. The terminator counts as a
    // searchable byte.
    expect(c.memchr(hay, 'x', sizeof hay) == hay + 9 && !c.memchr(hay, 'x', 9)
               && c.memchr(hay, 0, sizeof hay) == hay + sizeof hay - 1,
           "memchr");
}

void bytes(const cfuns& c)
{
    char buf[32];
    expect(c.memset(buf, 0x1AB, sizeof buf) == buf && buf[0] == '\xAB' && buf[31] == '\xAB',
           "memset fills with the byte value");
    char dst[8] = "-------";
    expect(c.memcpy(dst, "abc", 3) == dst && strncmp(dst, "abc----", 7) == 0, "memcpy");
    char up[] = "0123456789";
    // A plain forward copy would reread bytes it had just written and give 0101010189.
    c.memmove(up + 2, up, 6);
    expect(strcmp(up, "0101234589") == 0, "memmove to a higher, overlapping place");
    char down[] = "0123456789";
    // The opposite case: a copy from the end backwards would give 6786786789.
    c.memmove(down, down + 3, 6);
    expect(strcmp(down, "3456786789") == 0, "memmove to a lower, overlapping place");
}

void atoms()
{
    using namespace dravik::svc;
    std::string longname(200, 'n');
    // Index 122 is the last byte that fits in the slot, so the z shows the name is cut right after
    // it.
    longname[122] = 'z';
    expect(findatom("anything") == 0, "FindAtom finds nothing");
    expect(addatom(longname.c_str()) == 1, "AddAtom returns atom 1");
    char out[200];
    // The filler shows how far atomname writes: 128 bytes asked for, so out[127] is zero and
    // out[128] keeps its '?'.
    memset(out, '?', sizeof out);
    expect(atomname(1, out, 128) == 1, "GetAtomName returns 1");
    expect(out[122] == 'z' && out[123] == 0 && out[127] == 0 && out[128] == '?',
           "the name slot holds 123 bytes of the name");
    // The second name takes the place of the first under atom 1.
    addatom("short");
    memset(out, '?', sizeof out);
    atomname(1, out, 6);
    expect(memcmp(out, "short", 6) == 0 && out[6] == '?', "GetAtomName copies the bytes asked for");
}

void threads()
{
    using namespace dravik::svc;
    expect(lasterror() == 0, "GetLastError is 0");
    setlasterror(5);
    expect(lasterror() == 0, "SetLastError changes nothing");
    expect(createsem(nullptr, 0, 1, nullptr) == nullptr, "CreateSemaphore: a null handle");
    expect(releasesem(nullptr, 1, nullptr) == 0, "ReleaseSemaphore fails");
    // The timeout is Win32's INFINITE, so a substitute that really waited would hang the program
    // here, as would the sleep below.
    expect(waitfor(nullptr, 0xFFFFFFFFu) == 0, "WaitForSingleObject: signalled at once");
    sleep(0xFFFFFFFFu);
    expect(tlsalloc() == 0 && tlsfree(0) == 0, "TlsAlloc slot 0, TlsFree 0");
    int x = 0;
    expect(tlsset(0, &x) == 0 && tlsget(0) == nullptr, "TLS values: set 0, get null");
    volatile long v = 41;
    expect(increment(&v) == 42 && v == 42, "InterlockedIncrement");
    // && runs left to right, so the two decrements give 41, then 40.
    expect(decrement(&v) == 41 && decrement(&v) == 40 && v == 40, "InterlockedDecrement");
}

void fatal()
{
    said.clear();
    armed = true;
    // setjmp returns 0 at first, which starts the assertion. The longjmp in hang() makes it return
    // 1, so the call is skipped and control goes on below.
    if (setjmp(back) == 0)
        dravik::svc::assertfail("x == y", "file.cpp", 7);
    // back becomes invalid once fatal() returns, so later aborts must not jump to it.
    armed = false;
    expect(said.find("x == y") != std::string::npos, "a failed assertion reaches the error output and abort");
}

} // namespace

namespace dravik {
namespace rt {

int errout(const char* text, size_t len) noexcept
{
    // Appending keeps a message whole if it comes in several calls; len is used, so text needs no
    // terminator.
    said.append(text, len);
    return 0;
}

// Does not return on either path. Status 3 sets an unexpected abort apart from the 0 or 1 that
// main returns.
void hang() noexcept
{
    if (armed)
        longjmp(back, 1);
    fprintf(stderr, "FAIL the runtime aborted\n");
    exit(3);
}

} // namespace rt
} // namespace dravik

int main()
{
    const cfuns c = {c_isdigit, c_strlen, c_strcmp, c_memcmp, c_memcpy, c_memmove, c_memset, c_memchr};
    strings(c);
    bytes(c);
    atoms();
    threads();
    fatal();
    printf("rtcheck: %d failures\n", failures);
    return failures ? 1 : 0;
}
