// The library's own additions of a tree, the baseline of bench/addtree.sh:
// DIRS directories of PER files of SIZE bytes added by name into a new
// directory of the root of SRC (readers in memory, no file read), then
// the edited image written to OUT block by block, as editiso writes it.
//   addtree_bench SRC DIRS PER SIZE OUT
// Prints "add S" and "write S", seconds.
#include "benchutil.h"
#include "filesrc.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: addtree_bench SRC DIRS PER SIZE OUT\n");
        return 2;
    }
    const int dirs = atoi(argv[2]), per = atoi(argv[3]);
    const size_t size = size_t(atol(argv[4]));
    setmemfuns(bench::hostalloc, bench::hostfree);
    bench::preadsrc src(argv[1]);
    auto* ex = static_cast<dravik::editableimgex*>(
        create_editableiso(&src, 2048 | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT));
    if (!ex)
        return 1;
    std::vector<std::unique_ptr<dravik::memsrc>> readers;
    const auto t0 = bench::clk::now();
    dravik::editableimgex::exdir* top = ex->exroot()->adddirname("t", "2026-12-22T12:00:00Z", nullptr);
    for (int d = 0; top && d < dirs; ++d) {
        dravik::editableimgex::exdir* sub =
            top->adddirname(("d" + std::to_string(d)).c_str(), "2026-12-22T12:00:00Z", nullptr);
        for (int f = 0; sub && f < per; ++f) {
            readers.emplace_back(new dravik::memsrc(std::vector<unsigned char>(size, 'x')));
            if (!sub->addfilename(("f" + std::to_string(f) + ".txt").c_str(), "2026-12-22T12:00:00Z",
                                  readers.back().get(), nullptr))
                return 1;
        }
    }
    const double add = bench::seconds(t0);
    const auto t1 = bench::clk::now();
    FILE* out = fopen(argv[5], "wb");
    const uint32_t n = ex->lbcnt(), L = ex->lbsize(), chunk = 256;
    std::vector<unsigned char> buf(size_t(chunk) * L);
    for (uint32_t lb = 0; out && lb < n; lb += chunk) {
        const uint32_t k = n - lb < chunk ? n - lb : chunk;
        if (!ex->getlbs(lb, k, buf.data()) || fwrite(buf.data(), L, k, out) != k)
            return 1;
    }
    if (!out || fclose(out) != 0)
        return 1;
    printf("add %.3f\nwrite %.3f\n", add, bench::seconds(t1));
    ex->release();
    return 0;
}
