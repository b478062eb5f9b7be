// Digests of the images served to a host of today's interface, compared
// with the digests recorded in golden.txt: a change of any served byte for
// an image that such a host can open shows here.
//   host_golden DIR GOLDEN.txt [--record]
// masters every source under DIR with its dates fixed, serves each one
// unedited and with the fixed edits of the Win32 twin, and compares
// "NAME MODE SHA256" lines.
#include "editableiso.h"
#include "edits.h"
#include "filesrc.h"
#include "isotools.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using hosttest::bytes;
using hosttest::kind;
using hosttest::q;
using hosttest::run;

void* EDITABLEISO_CALL hostalloc(uint32_t n) { return malloc(n); }
void EDITABLEISO_CALL hostfree(void* p) { free(p); }

// The host tests' source kinds whose mastering can be made reproducible:
// genisoimage's clock frozen by faketime (its Rock Ridge records carry the
// tree's change times, which nothing can fix), every date of xorriso's
// given.
#define GENISO "faketime -f '2023-11-14 22:13:20' genisoimage"
#define XDATE "--modification-date=2023111422132000 --set_all_file_dates 2023111422132000 "
const kind kinds[] = {
    {"genisoimage", GENISO, "", false, false, true},
    {"genisoimage-level4", GENISO, "-iso-level 4", false, false, true},
    {"genisoimage-infotable", GENISO, "", false, true, true},
    {"xorriso-rr", "xorriso", XDATE, true, false, false},
    {"xorriso-norock", "xorriso", XDATE "--norock", false, false, true},
    {"xorriso-rr-infotable", "xorriso", XDATE, true, true, false},
};

// The SHA-256 of a file as sha256sum prints it, or empty.
std::string digest(const std::string& path)
{
    bytes out;
    if (run("sha256sum " + q(path), &out) != 0 || out.size() < 64)
        return "";
    return std::string(out.begin(), out.begin() + 64);
}

// The digest of the image served over src at sector size S, edited with
// the twin's edits when edit is set; "refused" when it does not open.
std::string served(const std::string& src, uint32_t S, bool edit, const std::string& tmp)
{
    dravik::filesrc in(src);
    dravik::editableimg* img = in.ok() ? create_editableiso(&in, S) : nullptr;
    if (!img)
        return "refused";
    FILE* log = fopen((tmp + ".log").c_str(), "wb");
    edits::run r(img, log);
    if (edit)
        r.apply();
    const bool ok = r.write(tmp.c_str()) == 0;
    img->release();
    fclose(log);
    return ok ? digest(tmp) : "failed";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return fprintf(stderr, "usage: host_golden DIR GOLDEN.txt [--record]\n"), 2;
    const std::string dir = argv[1], golden = argv[2];
    const bool record = argc > 3 && std::string(argv[3]) == "--record";
    if (!hosttest::have("genisoimage") || !hosttest::have("xorriso") || !hosttest::have("faketime"))
        return printf("SKIP genisoimage, xorriso or faketime missing\n"), 77;
    setmemfuns(hostalloc, hostfree);

    // Fixed dates everywhere: the tree's and, through SOURCE_DATE_EPOCH,
    // those the mastering tools record.
    if (run("rm -rf " + q(dir) + " && mkdir -p " + q(dir)) != 0 || !hosttest::maketree(dir))
        return fprintf(stderr, "FAIL cannot write the source tree\n"), 1;
    // Modification times fixed before each mastering (a boot info table is
    // written into the tree's boot file), access times in the future so
    // that reading the tree leaves them as they are.
    const std::string fixdates = "find " + q(dir + "/tree") + " -exec touch -h -m -d @1700000000 {} + && find " +
                                 q(dir + "/tree") + " -exec touch -h -a -d @1900000000 {} +";

    std::ostringstream now;
    for (const kind& k : kinds) {
        const std::string iso = run(fixdates) == 0 ? hosttest::master(dir, k) : "";
        if (iso.empty())
            return fprintf(stderr, "FAIL cannot master %s\n", k.name), 1;
        const std::string tmp = dir + "/served.iso";
        now << k.name << " source " << digest(iso) << "\n";
        now << k.name << " unedited-2048 " << served(iso, 2048, false, tmp) << "\n";
        now << k.name << " edited-2048 " << served(iso, 2048, true, tmp) << "\n";
    }
    if (record) {
        std::ofstream(golden) << now.str();
        printf("recorded %s\n", golden.c_str());
        return 0;
    }

    std::ifstream in(golden);
    std::map<std::string, std::string> want;
    for (std::string name, mode, sum; in >> name >> mode >> sum;)
        want[name + " " + mode] = sum;
    int failures = 0;
    std::istringstream got(now.str());
    for (std::string name, mode, sum; got >> name >> mode >> sum;) {
        const std::string key = name + " " + mode;
        if (want[key] == sum)
            continue;
        ++failures;
        printf("FAIL %s: served %s, recorded %s%s\n", key.c_str(), sum.c_str(), want[key].c_str(),
               mode == "source" ? " (the mastering tools changed, not the library)" : "");
    }
    printf("%d passed, %d failed\n", int(sizeof kinds / sizeof kinds[0]) * 3 - failures, failures);
    return failures ? 1 : 0;
}
