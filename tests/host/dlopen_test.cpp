// The library loaded with dlopen, as plug-in hosts load it, in a process
// whose allocator is replaced (interpose.cpp): refused calls, which throw
// inside the library, on the main thread and on a second thread, reach
// the process's allocator not once. A library with thread-local storage
// has it taken with malloc on the first exception of each thread.
//   host_dlopen_test LIBRARY
// masters its source with genisoimage; exits 0 when every check holds, 77
// when genisoimage is missing.
#include "editableiso.h"
#include "hostutil.h"
#include "interpose.h"
#include "isotools.h"

#include <dlfcn.h>
#include <stdio.h>

#include <string>
#include <thread>

using dravik::editableimg;
using namespace hosttest;

namespace {

typedef editableimg* (*createfn)(dravik::datasrc*, uint32_t);
typedef void (*setmemfn)(void* (*)(uint32_t), void (*)(void*));

int failures = 0;

void expect(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

void* hookalloc(uint32_t n)
{
    outside o;
    return rawalloc(n != 0 ? n : 1);
}

void hookrelease(void* p)
{
    outside o;
    rawfree(p);
}

// Calls that the library refuses by throwing inside: a read past the
// image, a bad date, an empty identifier. Each must fail.
void refused(editableimg* img)
{
    inside in;
    unsigned char buf[2048];
    expect(img->getlbs(img->lbcnt(), 0, buf) == 0, "a read past the image is refused");
    expect(img->getlbs(0, img->lbcnt() + 1, buf) == 0, "a read too long is refused");
    expect(img->setdate("2026-13-01T00:00:00Z") == 0, "a bad date is refused");
    expect(img->root()->adddir("", "2026-12-22T12:00:00Z") == nullptr,
           "an empty identifier is refused");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: host_dlopen_test LIBRARY\n");
        return 2;
    }
    if (!have("genisoimage"))
        return 77;
    memsrc src(sourceimage(plainsource));
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (src.data.empty() || !lib) {
        fprintf(stderr, "cannot master the source image or load %s\n", argv[1]);
        return 2;
    }
    const createfn create = reinterpret_cast<createfn>(dlsym(lib, "create_editableiso"));
    const setmemfn setmem = reinterpret_cast<setmemfn>(dlsym(lib, "setmemfuns"));
    if (!create || !setmem) {
        fprintf(stderr, "the library lacks its exports\n");
        return 2;
    }
    const unsigned long before = libccalls();
    editableimg* img;
    {
        inside in;
        setmem(hookalloc, hookrelease);
        img = create(&src, 2048);
    }
    expect(img != nullptr, "the source opens");
    if (img) {
        refused(img);
        expect(libccalls() == before, "no allocation escapes on the main thread");
        std::thread second([img] { refused(img); });
        second.join();
        expect(libccalls() == before, "no allocation escapes on a second thread");
        inside in;
        img->release();
    }
    expect(libccalls() == before, "no allocation escapes at all");
    if (failures == 0)
        printf("ok\n");
    return failures == 0 ? 0 : 1;
}
