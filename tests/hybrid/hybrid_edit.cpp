// Opens a hybrid source image, adds to its root the files that change the
// boot loaders' marker (MARKER.CFG, which GRUB's configuration sources, and
// MARKER.SLX, which isolinux's includes) and count directories, so that the
// root grows and everything after it moves, and writes the edited image.
// The image is opened in the extended mode, so that GRUB finds its modules
// and configuration by their Rock Ridge names.
//   hybrid_edit SOURCE.iso EDITED.iso COUNT
#include "editableiso.h"
#include "filesrc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

void* EDITABLEISO_CALL hostalloc(uint32_t n) { return malloc(n); }
void EDITABLEISO_CALL hostfree(void* p) { free(p); }

const char date[] = "2026-12-22T00:00:00Z";

dravik::memsrc text(const char* s)
{
    return dravik::memsrc(std::vector<unsigned char>(s, s + strlen(s)));
}

// Writes every block of img to path; false on any failure.
bool writeout(dravik::editableimg* img, const char* path)
{
    FILE* out = fopen(path, "wb");
    std::vector<unsigned char> buf(64u * img->lbsize());
    const uint32_t n = img->lbcnt();
    bool ok = out != nullptr && n != 0;
    for (uint32_t lb = 0; ok && lb < n; lb += 64) {
        const uint32_t k = n - lb < 64 ? n - lb : 64;
        ok = img->getlbs(lb, k, buf.data()) == 1 && fwrite(buf.data(), img->lbsize(), k, out) == k;
    }
    return out && fclose(out) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fprintf(stderr, "usage: hybrid_edit SOURCE.iso EDITED.iso COUNT\n"), 2;
    setmemfuns(hostalloc, hostfree);
    dravik::filesrc src(argv[1]);
    dravik::memsrc grub = text("set marker=ADDED\n");
    dravik::memsrc isolinux = text("say HYBRID-MARKER-ADDED\n");
    dravik::editableimg* img = src.ok() ? create_editableiso(&src, 2048 | EDITABLEISO_EXTENDED) : nullptr;
    if (!img)
        return fprintf(stderr, "hybrid_edit: %s refused\n", argv[1]), 1;
    dravik::editableimg::dir* root = img->root();
    bool ok = root->addfile("MARKER.CFG;1", date, &grub) && root->addfile("MARKER.SLX;1", date, &isolinux);
    for (int i = 0; ok && i < atoi(argv[3]); ++i)
        ok = root->adddir(("ADDED" + std::to_string(i)).c_str(), date) != nullptr;
    ok = ok && writeout(img, argv[2]);
    img->release();
    if (!ok)
        return fprintf(stderr, "hybrid_edit: cannot edit or write %s\n", argv[2]), 1;
    return 0;
}
