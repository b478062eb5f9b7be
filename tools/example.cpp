// A small host: opens a source image, adds the files named on the command
// line under /ADDED, and writes the edited image served by the library.
//   example SOURCE.iso EDITED.iso [FILE...]
#include "editableiso.h"
#include "filesrc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using dravik::editableimg;
using dravik::filesrc;

namespace {

void* EDITABLEISO_CALL hostalloc(uint32_t n) { return malloc(n); }
void EDITABLEISO_CALL hostfree(void* p) { free(p); }

std::string isoname(const std::string& path)
{
    std::string base = path.substr(path.find_last_of('/') + 1), out;
    for (char c : base)
        out += (c >= 'a' && c <= 'z') ? char(c - 32) : ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') ? c : '_';
    if (out.find('.') == std::string::npos)
        out += '.';
    return out + ";1";
}

int fail(const char* what)
{
    fprintf(stderr, "example: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return fail("usage: example SOURCE.iso EDITED.iso [FILE...]");
    setmemfuns(hostalloc, hostfree);
    filesrc src(argv[1]);
    if (!src.ok())
        return fail("cannot open the source image");
    editableimg* img = create_editableiso(&src, 2048);
    if (!img)
        return fail("the source image is not a bootable ISO 9660 image that can be edited");
    std::vector<filesrc*> added;
    editableimg::dir* dir = argc > 3 ? img->root()->adddir("ADDED", "2026-12-22T12:00:00Z") : nullptr;
    for (int i = 3; i < argc; ++i) {
        added.push_back(new filesrc(argv[i]));
        editableimg::file* f = dir ? dir->addfile(isoname(argv[i]).c_str(), "2026-12-22T12:00:00Z", added.back()) : nullptr;
        if (!f)
            return fail("cannot add a file");
        printf("%s at block %u\n", isoname(argv[i]).c_str(), f->firstlb());
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out)
        return fail("cannot create the edited image");
    const uint32_t n = img->lbcnt(), L = img->lbsize(), step = 256;
    std::vector<unsigned char> buf(size_t(step) * L);
    for (uint32_t lb = 0; lb < n; lb += step) {
        uint32_t k = n - lb < step ? n - lb : step;
        if (!img->getlbs(lb, k, buf.data()) || fwrite(buf.data(), L, k, out) != k)
            return fail("cannot write the edited image");
    }
    fclose(out);
    printf("%u blocks of %u bytes written\n", n, L);
    img->release();
    for (filesrc* f : added)
        delete f;
    return 0;
}
