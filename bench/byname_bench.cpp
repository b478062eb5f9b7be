// Cost of additions by name (the extended interface): N files added with
// addfilename to one directory in ascending or random order of name, into
// the root or into a new directory, then the first block read (which lays
// out what is pending); or, for a baseline in the same run, the same count
// of additions by identifier (addfile).
//   byname_bench SOURCE.iso COUNT ORDER(asc|random) WHERE(root|newdir) MODE(name|id)
// Prints one line: "seconds per_add_us blocks".
#include "benchutil.h"
#include "editableiso.h"
#include "filesrc.h"
#include "openex.h"

#include <algorithm>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

using bench::clk;
using bench::seconds;
using dravik::editableimg;
using dravik::editableimgex;

int main(int argc, char** argv)
{
    if (argc < 6)
        return fprintf(stderr, "usage: byname_bench SOURCE.iso COUNT asc|random root|newdir name|id\n"),
               2;
    const uint32_t n = uint32_t(atol(argv[2]));
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    if (!strcmp(argv[3], "random"))
        std::shuffle(order.begin(), order.end(), std::mt19937(14));
    const bool byname = !strcmp(argv[5], "name");
    // Names that fit 8.3 (the identifier is the name upper-cased), so that
    // both kinds of addition make the same records.
    std::vector<std::string> names(n);
    for (uint32_t i = 0; i < n; ++i) {
        char b[32];
        snprintf(b, sizeof b, byname ? "f%07u.dat" : "F%07u.DAT;1", order[i]);
        names[i] = b;
    }
    setmemfuns(bench::hostalloc, bench::hostfree);
    dravik::filesrc src(argv[1]);
    editableimgex* ex = nullptr;
    editableimg* img = dravik::openex(create_editableiso, &src, 2048, &ex);
    if (!img || !ex)
        return fprintf(stderr, "byname_bench: source refused in the extended mode\n"), 1;
    dravik::memsrc small(std::vector<unsigned char>(3000, 'x'));
    const char* date = "2026-12-22T00:00:00Z";
    clk::time_point t = clk::now();
    editableimgex::exdir* d = ex->exroot();
    if (!strcmp(argv[4], "newdir"))
        d = byname ? d->adddirname("bench", date, nullptr)
                   : static_cast<editableimgex::exdir*>(d->adddir("BENCH", date));
    for (uint32_t i = 0; d && i < n; ++i) {
        const bool ok = byname ? d->addfilename(names[i].c_str(), date, &small, nullptr) != nullptr
                               : d->addfile(names[i].c_str(), date, &small) != nullptr;
        if (!ok)
            return fprintf(stderr, "byname_bench: addition %u refused\n", i), 1;
    }
    std::vector<unsigned char> block(img->lbsize());
    if (!d || img->getlbs(0, 1, block.data()) != 1)
        return fprintf(stderr, "byname_bench: read failed\n"), 1;
    const double s = seconds(t);
    printf("%.4f %.3f %u\n", s, s * 1e6 / (n ? n : 1), img->lbcnt());
    img->release();
    return 0;
}
