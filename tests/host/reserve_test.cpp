// Without memory hooks the library has only its 1024-byte static reserve:
// a create, which needs far more, fails with null, and neither the
// process's allocator nor hooks removed with setmemfuns(nullptr, nullptr)
// are ever called. Each case needs a process in which the reserve is as
// the load left it, so this is a program of its own:
//   host_reserve_test fresh|reset
// masters its source with genisoimage and exits 0 when every check holds,
// 77 when genisoimage is missing.
#include "editableiso.h"
#include "hostutil.h"
#include "interpose.h"
#include "isotools.h"

#include <stdio.h>
#include <string.h>

#include <string>

using dravik::editableimg;
using namespace hosttest;

namespace {

unsigned long hookcalls = 0;
int failures = 0;

void* EDITABLEISO_CALL hookalloc(uint32_t n)
{
    outside o;
    ++hookcalls;
    return rawalloc(n != 0 ? n : 1);
}

void EDITABLEISO_CALL hookrelease(void* p)
{
    outside o;
    ++hookcalls;
    rawfree(p);
}

void expect(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

// Creates over src with no hooks, three times: each is null and reaches
// neither the process's allocator nor any hook.
void nohooks(memsrc& src)
{
    for (int i = 0; i < 3; ++i) {
        const unsigned long libc = libccalls(), hooks = hookcalls;
        editableimg* img;
        {
            inside in;
            img = create_editableiso(&src, 2048);
        }
        expect(img == nullptr, "a create without hooks fails");
        expect(libccalls() == libc, "a create without hooks leaves the process's allocator alone");
        expect(hookcalls == hooks, "a create without hooks calls no hook");
        {
            inside in;
            img = create_editableiso(&src, 3000);
        }
        expect(img == nullptr, "a refused size without hooks fails");
        expect(libccalls() == libc, "a refused size leaves the process's allocator alone");
    }
}

// With hooks the same source opens and serves its blocks.
void withhooks(memsrc& src)
{
    setmemfuns(hookalloc, hookrelease);
    const unsigned long hooks = hookcalls;
    editableimg* img = create_editableiso(&src, 2048);
    expect(img != nullptr, "a create with hooks succeeds");
    if (img) {
        const bytes b = served(img);
        expect(b.size() <= src.data.size() && !b.empty() &&
                   memcmp(b.data(), src.data.data(), b.size()) == 0,
               "the unedited image is the source");
        img->release();
    }
    expect(hookcalls > hooks, "the hooks are used");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (strcmp(argv[1], "fresh") != 0 && strcmp(argv[1], "reset") != 0)) {
        fprintf(stderr, "usage: host_reserve_test fresh|reset\n");
        return 2;
    }
    if (!have("genisoimage"))
        return 77;
    memsrc src(sourceimage(plainsource));
    if (src.data.empty()) {
        fprintf(stderr, "cannot master the source image\n");
        return 2;
    }
    if (strcmp(argv[1], "fresh") == 0) {
        // setmemfuns never called: the state the load left.
        nohooks(src);
        withhooks(src);
    } else {
        // Hooks used, then removed: the load-time state again.
        withhooks(src);
        setmemfuns(nullptr, nullptr);
        nohooks(src);
        withhooks(src);
    }
    if (failures == 0)
        printf("ok\n");
    return failures == 0 ? 0 : 1;
}
