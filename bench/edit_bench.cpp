// Cost of additions: N files added to one directory in ascending,
// descending or random identifier order, into the root or into a new
// directory, then the first block read (which lays out what is pending).
//   edit_bench SOURCE.iso COUNT ORDER(asc|desc|random) WHERE(root|newdir|nested) [dirs]
// With "dirs" the additions are directories (nested: each in the last).
// Prints one line: "seconds per_add_us blocks".
#include "benchutil.h"
#include "editableiso.h"
#include "filesrc.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

using bench::clk;
using bench::seconds;
using dravik::editableimg;

namespace {

// Identifiers that sort in the order of i: F, eight digits, .DAT;1.
std::string ident(uint32_t i)
{
    char b[32];
    snprintf(b, sizeof b, "F%08u.DAT;1", i);
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return fprintf(stderr, "usage: edit_bench SOURCE.iso COUNT asc|desc|random root|newdir\n"),
               2;
    const uint32_t n = uint32_t(atol(argv[2]));
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    if (!strcmp(argv[3], "desc"))
        std::reverse(order.begin(), order.end());
    else if (!strcmp(argv[3], "random"))
        std::shuffle(order.begin(), order.end(), std::mt19937(14));
    const bool dirs = argc > 5 && !strcmp(argv[5], "dirs");
    const bool nested = !strcmp(argv[4], "nested");
    std::vector<std::string> ids(n);
    for (uint32_t i = 0; i < n; ++i)
        ids[i] = dirs ? "D" + std::to_string(10000000 + order[i]) : ident(order[i]);
    setmemfuns(bench::hostalloc, bench::hostfree);
    dravik::filesrc src(argv[1]);
    editableimg* img = create_editableiso(&src, 2048);
    if (!img)
        return fprintf(stderr, "edit_bench: source refused\n"), 1;
    dravik::memsrc small(std::vector<unsigned char>(3000, 'x'));
    clk::time_point t = clk::now();
    editableimg::dir* d = img->root();
    if (!strcmp(argv[4], "newdir"))
        d = d->adddir("BENCH", "2026-12-22T00:00:00Z");
    for (uint32_t i = 0; i < n; ++i) {
        editableimg::dir* sub = nullptr;
        if (dirs)
            sub = d->adddir(ids[i].c_str(), "2026-12-22T00:00:00Z");
        else
            sub = d->addfile(ids[i].c_str(), "2026-12-22T00:00:00Z", &small) ? d : nullptr;
        if (!sub)
            return fprintf(stderr, "edit_bench: addition %u refused\n", i), 1;
        if (nested)
            d = sub;
    }
    std::vector<unsigned char> block(img->lbsize());
    if (img->getlbs(0, 1, block.data()) != 1)
        return fprintf(stderr, "edit_bench: read failed\n"), 1;
    const double s = seconds(t);
    printf("%.4f %.3f %u\n", s, s * 1e6 / (n ? n : 1), img->lbcnt());
    img->release();
    return 0;
}
