// Serving cost of a hybrid image's boot structures: streams a whole hybrid
// image through getlbs as opened (nothing added) and after an edit that
// moves every boot structure (the system area's partition tables and boot
// code pointer regenerated, the GPT backup at the new end), in the same
// run, and prints the time per block of each and their ratio. Also times
// the system area (blocks 0-15) and the last block alone, and their share
// of streaming the whole edited image. Each stream is also set against
// reading the source file with pread in the same runs. With a partition
// tree at block 32 (xorriso's -partition_offset 16, as Ubuntu's images
// have) it says whether that tree is served, its copies of the image
// tree's directories with it.
//   hybrid_bench SOURCE.iso [ROUNDS]
#include "benchutil.h"
#include "editableiso.h"
#include "filesrc.h"

#include <algorithm>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using bench::clk;
using bench::seconds;
using dravik::editableimg;

namespace {

// Reads blocks [from, to) in runs of step blocks; seconds taken.
double stream(editableimg* img, uint32_t from, uint32_t to, uint32_t step)
{
    bench::pagebuf buf(size_t(step) * img->lbsize()); // as streamfile's
    clk::time_point t = clk::now();
    for (uint32_t lb = from; lb < to; lb += step)
        if (img->getlbs(lb, std::min(step, to - lb), buf.data()) != 1)
            exit(fprintf(stderr, "hybrid_bench: getlbs failed at %u\n", lb) ? 1 : 1);
    return seconds(t);
}

// Reads the source's blocks [0, n) with pread in runs of step blocks;
// seconds taken.
double streamfile(bench::preadsrc& f, uint32_t n, uint32_t step)
{
    bench::pagebuf buf(size_t(step) * 2048); // as stream's: page-aligned, step blocks
    clk::time_point t = clk::now();
    for (uint32_t lb = 0; lb < n; lb += step)
        if (!f.read(uint64_t(lb) * 2048, buf.data(), std::min(step, n - lb) * 2048u))
            exit(fprintf(stderr, "hybrid_bench: pread failed at %u\n", lb) ? 1 : 1);
    return seconds(t);
}

// The smallest of rounds timings of f.
template <class F> double best(int rounds, F f)
{
    double m = 1e300;
    for (int i = 0; i < rounds; ++i)
        m = std::min(m, f());
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fprintf(stderr, "usage: hybrid_bench SOURCE.iso [ROUNDS]\n"), 2;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    setmemfuns(bench::hostalloc, bench::hostfree);
    dravik::filesrc src(argv[1]);
    editableimg* plain = create_editableiso(&src, 2048);
    editableimg* edited = create_editableiso(&src, 2048);
    if (!plain || !edited)
        return fprintf(stderr, "hybrid_bench: source refused\n"), 1;
    dravik::memsrc cfg(std::vector<unsigned char>(100, 'x'));
    bool ok = edited->root()->addfile("MARKER.CFG;1", "2026-12-22T00:00:00Z", &cfg) != nullptr;
    for (int i = 0; ok && i < 150; ++i)
        ok = edited->root()->adddir(("ADDED" + std::to_string(i)).c_str(), "2026-12-22T00:00:00Z");
    if (!ok)
        return fprintf(stderr, "hybrid_bench: addition refused\n"), 1;
    const uint32_t n0 = plain->lbcnt(), n1 = edited->lbcnt();
    stream(plain, 0, n0, 256); // source in the page cache for both
    bench::preadsrc file(argv[1]);
    const uint32_t nf = uint32_t(file.size() / 2048);
    std::vector<unsigned char> d(2048);
    if (n1 > 32 && edited->getlbs(32, 1, d.data()) == 1 && d[1] == 'C' && d[2] == 'D')
        printf("partition tree at block 32: %s\n",
               d[0] == 1 ? "served, with its copies" : "served as terminators");
    for (uint32_t step : {16u, 256u}) {
        // Each image twice, in turn, so that drift hits both.
        double a = best(rounds, [&] { return stream(plain, 0, n0, step); });
        double b = best(rounds, [&] { return stream(edited, 0, n1, step); });
        double c = best(rounds, [&] { return streamfile(file, nf, step); });
        a = std::min(a, best(rounds, [&] { return stream(plain, 0, n0, step); }));
        b = std::min(b, best(rounds, [&] { return stream(edited, 0, n1, step); }));
        c = std::min(c, best(rounds, [&] { return streamfile(file, nf, step); }));
        printf("whole image, runs of %3u blocks: as opened %.4f s (%u blocks), edited %.4f s "
               "(%u blocks), pread %.4f s; per block, edited/as opened %.3f, "
               "edited/pread %.3f, as opened/pread %.3f\n",
               step, a, n0, b, n1, c, (b / n1) / (a / n0), (b / n1) / (c / nf),
               (a / n0) / (c / nf));
    }
    // The system area (blocks 0-15) and the last block (the GPT backup) once
    // each, as one stream of the whole image reads them, against that stream.
    const int reps = 2000;
    auto ends = [&](editableimg* img) {
        return best(rounds, [&] {
            double t = 0;
            for (int i = 0; i < reps; ++i)
                t += stream(img, 0, 16, 16) + stream(img, img->lbcnt() - 1, img->lbcnt(), 1);
            return t / reps;
        });
    };
    double ea = ends(plain), eb = ends(edited);
    ea = std::min(ea, ends(plain));
    eb = std::min(eb, ends(edited));
    const double whole = best(rounds, [&] { return stream(edited, 0, n1, 256); });
    printf("system area and last block: as opened %.1f us, edited %.1f us (ratio %.2f); "
           "edited, %.3f %% of streaming the whole edited image\n",
           ea * 1e6, eb * 1e6, eb / ea, 100 * eb / whole);
    plain->release();
    edited->release();
    return 0;
}
