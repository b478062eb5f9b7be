// The Win32 test host: an ordinary Windows program that loads
// editableiso.dll at run time, as any host would, and checks it.
//   wintest OUTDIR SOURCE.iso...
//   wintest --exit SOURCE.iso
// For the Nth source it writes OUTDIR/edited-N.iso and OUTDIR/edits-N.log,
// which the test compares with the Linux twin's. Besides the edits it
// checks the memory contract: every block that the hooks hand out comes
// back by the time the DLL is unloaded, an allocation hook that fails
// makes the operation that needed it fail cleanly, and the load-time
// allocations are served before any hook is installed. With --exit it
// uses the DLL and ends without unloading it: the DLL must then call no
// hook while the process ends.
#include "editableiso.h"
#include "edits.h"
#include "filesrc.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <map>
#include <string>
#include <vector>

using dravik::datasrc;
using dravik::editableimg;

namespace {

typedef editableimg* (EDITABLEISO_CALL* createfn)(datasrc*, uint32_t);
typedef void* (EDITABLEISO_CALL* allocfn)(uint32_t);
typedef void (EDITABLEISO_CALL* releasefn)(void*);
typedef void (EDITABLEISO_CALL* setmemfn)(allocfn, releasefn);

// What the hooks handed out and took back.
struct ledger {
    std::map<void*, uint32_t> live;
    unsigned long allocs = 0, frees = 0;
    unsigned long strays = 0; // releases of memory the hook never handed out
    unsigned long seen = 0; // allocation requests since the last arm()
    unsigned long failat = 0; // the request to refuse (1-based), or 0
    bool onward = false; // refuse every request from failat on

    void arm(unsigned long n, bool from)
    {
        seen = 0;
        failat = n;
        onward = from;
    }
    bool refuse() const { return failat && (onward ? seen >= failat : seen == failat); }
};

ledger book;

bool exiting = false;

void* EDITABLEISO_CALL countalloc(uint32_t n)
{
    ++book.seen;
    if (book.refuse())
        return nullptr;
    void* p = malloc(n ? n : 1);
    if (p) {
        book.live[p] = n;
        ++book.allocs;
    }
    return p;
}

void EDITABLEISO_CALL countfree(void* p)
{
    if (exiting)
        TerminateProcess(GetCurrentProcess(), 7);
    std::map<void*, uint32_t>::iterator it = book.live.find(p);
    if (it == book.live.end()) {
        ++book.strays;
        return;
    }
    book.live.erase(it);
    ++book.frees;
    free(p);
}

void* EDITABLEISO_CALL nullalloc(uint32_t n)
{
    (void)n;
    return nullptr;
}

int failures = 0;

bool expect(bool ok, const char* what)
{
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
    return ok;
}

template <typename F>
F symbol(HMODULE dll, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

// Before any hook is installed the DLL has already been loaded: its
// load-time allocations came from its static reserve. A refused block size
// allocates nothing and works as well.
void beforehooks(createfn create, const char* src)
{
    dravik::filesrc in(src);
    expect(create(&in, 1000) == nullptr, "before setmemfuns: block size 1000 refused");
    expect(create(&in, 0) == nullptr, "before setmemfuns: block size 0 refused");
}

// Refusals that throw and catch inside the DLL.
void refusals(createfn create, const char* src)
{
    dravik::filesrc in(src);
    const uint32_t sizes[] = {0, 1024, 2047, 65536, 0xFFFFFFFFu};
    for (uint32_t s : sizes)
        expect(create(&in, s) == nullptr, ("block size " + std::to_string(s) + " refused").c_str());
    edits::memsrc zeros(std::vector<unsigned char>(64 * 2048, 0), false);
    expect(create(&zeros, 2048) == nullptr, "a source of zeros is refused (bad format)");
    edits::memsrc broken(std::vector<unsigned char>(64 * 2048, 0), true);
    expect(create(&broken, 2048) == nullptr, "a source that cannot be read is refused (I/O error)");
}

// The edits of the nth source, written for comparison with the twin.
void edit(createfn create, const std::string& src, const std::string& outdir, int n)
{
    const size_t before = book.live.size();
    dravik::filesrc in(src);
    const std::string tag = std::to_string(n);
    FILE* log = fopen((outdir + "/edits-" + tag + ".log").c_str(), "wb");
    if (!expect(in.ok() && log, ("source " + tag + " and its log open").c_str()))
        return;
    editableimg* img = create(&in, 2048);
    if (expect(img != nullptr, ("source " + tag + " accepted").c_str())) {
        edits::run r(img, log);
        expect(r.apply() == 0, ("source " + tag + ": edits as expected").c_str());
        expect(r.write((outdir + "/edited-" + tag + ".iso").c_str()) == 0,
               ("source " + tag + ": edited image written").c_str());
        img->release();
    }
    fclose(log);
    expect(book.live.size() == before, ("source " + tag + ": release returns every block").c_str());

    // The same source edited by name in the extended mode.
    FILE* exlog = fopen((outdir + "/edits-ex-" + tag + ".log").c_str(), "wb");
    editableimg* ex = exlog ? create(&in, 2048 | EDITABLEISO_EXTENDED) : nullptr;
    if (expect(ex != nullptr, ("source " + tag + " accepted in the extended mode").c_str())) {
        edits::exrun r(static_cast<dravik::editableimgex*>(ex), exlog);
        expect(r.apply() == 0, ("source " + tag + ": edits by name as expected").c_str());
        expect(r.write((outdir + "/edited-ex-" + tag + ".iso").c_str()) == 0,
               ("source " + tag + ": edited image by name written").c_str());
        ex->release();
    }
    if (exlog)
        fclose(exlog);
    expect(book.live.size() == before, ("source " + tag + ": extended release returns every block").c_str());

    // The same edits by name in a further image sharing the first's tree.
    FILE* shlog = fopen((outdir + "/edits-sh-" + tag + ".log").c_str(), "wb");
    if (expect(shlog != nullptr, ("source " + tag + ": the shared log opens").c_str())) {
        expect(edits::sharedrun(create, &in, (outdir + "/edited-sh-" + tag + ".iso").c_str(),
                                shlog) == 0,
               ("source " + tag + ": edits by name in a further image as expected").c_str());
        fclose(shlog);
    }
    expect(book.live.size() == before, ("source " + tag + ": shared images return every block").c_str());

    // The same, the further image sealed before it is written.
    FILE* sxlog = fopen((outdir + "/edits-sx-" + tag + ".log").c_str(), "wb");
    if (expect(sxlog != nullptr, ("source " + tag + ": the sealed log opens").c_str())) {
        expect(edits::sharedrun(create, &in, (outdir + "/edited-sx-" + tag + ".iso").c_str(), sxlog,
                                true) == 0,
               ("source " + tag + ": edits by name in a sealed further image as expected").c_str());
        fclose(sxlog);
    }
    expect(book.live.size() == before, ("source " + tag + ": sealed images return every block").c_str());

    // The inspection slots.
    FILE* ixlog = fopen((outdir + "/edits-ix-" + tag + ".log").c_str(), "wb");
    if (expect(ixlog != nullptr, ("source " + tag + ": the inspection log opens").c_str())) {
        expect(edits::inspectrun(create, &in, ixlog) == 0,
               ("source " + tag + ": the inspection slots answer").c_str());
        fclose(ixlog);
    }
    expect(book.live.size() == before, ("source " + tag + ": inspected images return every block").c_str());
}

// Refuses the 1st, 2nd, ... allocation of op (only that one, or that one
// and every later one) until op needs fewer; every refused run must fail
// and leave what state() reports as it was.
template <typename Op, typename State>
void sweep(const char* what, bool onward, Op op, State state)
{
    const auto before = state();
    unsigned long n = 1, bad = 0;
    for (; n < 100000; ++n) {
        book.arm(n, onward);
        const bool ok = op(n);
        const bool refused = book.seen >= n;
        book.arm(0, false);
        if (!refused)
            break; // op needed fewer than n allocations and ran through
        if (ok || state() != before)
            ++bad;
    }
    const std::string name = std::string(what) + (onward ? ", refusing from then on" : "");
    printf("     %s: %lu allocations refused\n", name.c_str(), n - 1);
    expect(n > 1 && bad == 0, (name + ": each refusal fails cleanly").c_str());
}

// Every block of the image.
std::vector<unsigned char> contents(editableimg* img)
{
    const uint32_t n = img->lbcnt();
    std::vector<unsigned char> all(size_t(n) * 2048);
    if (n == 0 || !img->getlbs(0, n, all.data()))
        all.clear();
    return all;
}

void failinghooks(createfn create, setmemfn setmem, const char* src)
{
    dravik::filesrc in(src);
    setmem(nullalloc, countfree);
    expect(create(&in, 2048) == nullptr, "an allocation hook that returns null: create fails");
    setmem(countalloc, countfree);

    const auto memory = [] { return book.live.size(); };
    for (bool onward : {false, true}) {
        sweep("create_editableiso", onward, [&](unsigned long) {
            editableimg* img = create(&in, 2048);
            if (img)
                img->release();
            return img != nullptr;
        }, memory);
    }

    // A refused edit leaves the image as it was (what it allocated stays
    // owned by the image until its release).
    editableimg* img = create(&in, 2048);
    if (!expect(img != nullptr, "source 1 accepted for the edit sweeps"))
        return;
    expect(!contents(img).empty(), "source 1 read whole");
    const auto blocks = [&] { return contents(img); };
    edits::patsrc data(5000, 1);
    for (bool onward : {false, true}) {
        sweep("addfile", onward, [&](unsigned long n) {
            const std::string id = "P" + std::to_string(n) + (onward ? "B" : "A") + ".DAT;1";
            return img->root()->addfile(id.c_str(), "2026-12-22T12:00:00Z", &data) != nullptr;
        }, blocks);
        sweep("adddir", onward, [&](unsigned long n) {
            const std::string id = "Q" + std::to_string(n) + (onward ? "B" : "A");
            return img->root()->adddir(id.c_str(), "2026-12-22T12:00:00Z") != nullptr;
        }, blocks);
    }
    img->release();
}

void markexit()
{
    exiting = true;
}

// Leaves the runtime holding memory (the unwinder's sorted table, made at
// the first throw) and ends the process with the DLL loaded. A release
// hook called from then on ends the process with status 7.
int endloaded(createfn create, setmemfn setmem, const char* src)
{
    setmem(countalloc, countfree);
    refusals(create, src);
    expect(!book.live.empty(), "the runtime holds memory until unload");
    atexit(markexit);
    printf("%s: %d failures; ending with the DLL loaded\n", "wintest --exit", failures);
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: wintest OUTDIR SOURCE.iso... | wintest --exit SOURCE.iso\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA("editableiso.dll");
    if (!expect(dll != nullptr, "LoadLibrary editableiso.dll"))
        return 1;
    createfn create = symbol<createfn>(dll, "create_editableiso");
    setmemfn setmem = symbol<setmemfn>(dll, "setmemfuns");
    if (!expect(create && setmem, "GetProcAddress create_editableiso, setmemfuns"))
        return 1;
    if (std::string(argv[1]) == "--exit")
        return endloaded(create, setmem, argv[2]);

    beforehooks(create, argv[2]);
    setmem(countalloc, countfree);
    refusals(create, argv[2]);
    const size_t kept = book.live.size();
    for (int i = 2; i < argc; ++i)
        edit(create, argv[i], argv[1], i - 1);
    failinghooks(create, setmem, argv[2]);
    expect(book.live.size() == kept, "between images the DLL holds only its runtime's blocks");
    printf("     %lu blocks allocated; %zu held by the runtime until unload\n",
           book.allocs, book.live.size());

    expect(FreeLibrary(dll) != 0, "FreeLibrary");
    expect(book.live.empty() && book.allocs == book.frees,
           "after FreeLibrary every block handed out was released");
    expect(book.strays == 0, "no release of memory the hooks never handed out");
    printf("%s: %d failures\n", argv[0], failures);
    return failures ? 1 : 0;
}
