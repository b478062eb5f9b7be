// Serving cost: reads a whole edited image through getlbs and compares the
// time with reading the same number of bytes straight from the source
// reader, in the same run. Also reports the cost of adding files.
//   serve_bench SOURCE.iso [ADDED-FILES]
#include "benchutil.h"
#include "editableiso.h"
#include "filesrc.h"

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using bench::clk;
using bench::seconds;
using dravik::editableimg;

namespace {

// Reads [0, n) blocks of L bytes in runs of step blocks through f.
template <class F> double timed(uint32_t n, uint32_t L, uint32_t step, F f)
{
    bench::pagebuf buf(size_t(step) * L); // both sides read into a page-aligned buffer
    clk::time_point t = clk::now();
    for (uint32_t lb = 0; lb < n; lb += step)
        if (!f(lb, n - lb < step ? n - lb : step, buf.data()))
            exit(1);
    return seconds(t);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fprintf(stderr, "usage: serve_bench SOURCE.iso [ADDED-FILES]\n"), 2;
    const int added = argc > 2 ? atoi(argv[2]) : 1000;
    setmemfuns(bench::hostalloc, bench::hostfree);
    dravik::filesrc src(argv[1]);
    clk::time_point t = clk::now();
    editableimg* img = create_editableiso(&src, 2048);
    if (!img)
        return fprintf(stderr, "serve_bench: source refused\n"), 1;
    const double open = seconds(t);
    dravik::memsrc small(std::vector<unsigned char>(3000, 'x'));
    editableimg::dir* d = img->root()->adddir("BENCH", "2026-12-22T00:00:00Z");
    t = clk::now();
    for (int i = 0; i < added; ++i)
        d->addfile(("F" + std::to_string(i) + ".DAT;1").c_str(), "2026-12-22T00:00:00Z", &small);
    const double adds = seconds(t);
    const uint32_t L = img->lbsize(), n = img->lbcnt();
    const uint32_t srcblocks = uint32_t(src.size() / L);
    // One pass first, so that both measurements find the source cached.
    timed(srcblocks, L, 256, [&](uint32_t lb, uint32_t k, unsigned char* b) {
        return src.read(uint64_t(lb) * L, b, k * L);
    });
    for (uint32_t step : {1u, 16u, 256u}) {
        double raw = timed(srcblocks, L, step, [&](uint32_t lb, uint32_t k, unsigned char* b) {
            return src.read(uint64_t(lb) * L, b, k * L);
        });
        double served = timed(srcblocks, L, step, [&](uint32_t lb, uint32_t k, unsigned char* b) {
            return img->getlbs(lb, k, b) == 1;
        });
        printf("runs of %3u blocks: source %.3f s, edited image %.3f s, ratio %.2f\n", step, raw,
               served, served / raw);
    }
    printf("open %.4f s; %d files added in %.4f s (%.1f us each); image %u -> %u blocks\n", open,
           added, adds, adds * 1e6 / added, srcblocks, n);
    img->release();
    return 0;
}
