// The Linux twin of the Win32 test host: the same edits of the same
// source images, made through the native shared library.
//   win32_twin OUTDIR SOURCE.iso...
// writes OUTDIR/edited-N.iso and OUTDIR/edits-N.log for the Nth source.
#include "editableiso.h"
#include "edits.h"
#include "filesrc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

void* EDITABLEISO_CALL hostalloc(uint32_t n) { return malloc(n); }
void EDITABLEISO_CALL hostfree(void* p) { free(p); }

// The edits of one source; the number of failures.
int editone(const std::string& src, const std::string& out, const std::string& logpath)
{
    dravik::filesrc in(src);
    FILE* log = fopen(logpath.c_str(), "wb");
    if (!in.ok() || !log) {
        fprintf(stderr, "FAIL cannot open %s or %s\n", src.c_str(), logpath.c_str());
        return 1;
    }
    int failures = 0;
    dravik::editableimg* img = create_editableiso(&in, 2048);
    if (!img) {
        fprintf(stderr, "FAIL %s refused\n", src.c_str());
        failures = 1;
    } else {
        edits::run r(img, log);
        r.apply();
        failures = r.write(out.c_str());
        img->release();
    }
    fclose(log);
    return failures;
}

// The edits by name of one source in the extended mode; the number of
// failures.
int editex(const std::string& src, const std::string& out, const std::string& logpath)
{
    dravik::filesrc in(src);
    FILE* log = fopen(logpath.c_str(), "wb");
    dravik::editableimg* img = in.ok() ? create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED) : nullptr;
    int failures = 1;
    if (img && log) {
        edits::exrun r(static_cast<dravik::editableimgex*>(img), log);
        r.apply();
        failures = r.write(out.c_str());
    } else {
        fprintf(stderr, "FAIL %s refused in the extended mode\n", src.c_str());
    }
    if (img)
        img->release();
    if (log)
        fclose(log);
    return failures;
}

// The same edits by name in a further image sharing the first's tree,
// sealed before it is written when seal asks.
int editsh(const std::string& src, const std::string& out, const std::string& logpath, bool seal)
{
    dravik::filesrc in(src);
    FILE* log = fopen(logpath.c_str(), "wb");
    int failures = 1;
    if (in.ok() && log)
        failures = edits::sharedrun(create_editableiso, &in, out.c_str(), log, seal);
    if (log)
        fclose(log);
    return failures;
}

// The inspection slots over one source; the number of failures.
int inspect(const std::string& src, const std::string& logpath)
{
    dravik::filesrc in(src);
    FILE* log = fopen(logpath.c_str(), "wb");
    int failures = 1;
    if (in.ok() && log)
        failures = edits::inspectrun(create_editableiso, &in, log);
    if (log)
        fclose(log);
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: win32_twin OUTDIR SOURCE.iso...\n");
        return 2;
    }
    setmemfuns(hostalloc, hostfree);
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string n = std::to_string(i - 1), dir = argv[1];
        failures += editone(argv[i], dir + "/edited-" + n + ".iso", dir + "/edits-" + n + ".log");
        failures += editex(argv[i], dir + "/edited-ex-" + n + ".iso", dir + "/edits-ex-" + n + ".log");
        failures += editsh(argv[i], dir + "/edited-sh-" + n + ".iso", dir + "/edits-sh-" + n + ".log", false);
        failures += editsh(argv[i], dir + "/edited-sx-" + n + ".iso", dir + "/edits-sx-" + n + ".log", true);
        failures += inspect(argv[i], dir + "/edits-ix-" + n + ".log");
    }
    printf("%s: %d failures\n", argv[0], failures);
    return failures ? 1 : 0;
}
