// Edits a source image by name in the extended mode and writes the edited
// image: the host of the boot tests of editing by name.
//   byname SOURCE.iso EDITED.iso OP...
// where OP is replace:PATH=FILE, add:PATH=FILE or remove:PATH, PATH being
// the names people use from the root ("/isolinux/isolinux.cfg").
#include "editableiso.h"
#include "filesrc.h"
#include "hostutil.h"
#include "openex.h"

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using dravik::editableimgex;

const char* const when = "2026-12-22T12:00:00Z";

int fail(const std::string& what)
{
    fprintf(stderr, "byname: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return fail("usage: byname SOURCE.iso EDITED.iso OP...");
    hosttest::usemalloc();
    dravik::filesrc src(argv[1]);
    editableimgex* ex = nullptr;
    dravik::editableimg* img = src.ok() ? dravik::openex(create_editableiso, &src, 2048, &ex) : nullptr;
    if (!ex)
        return fail("the source does not open in the extended mode");
    std::vector<std::unique_ptr<dravik::filesrc> > readers;
    for (int i = 3; i < argc; ++i) {
        const std::string op = argv[i];
        const size_t colon = op.find(':'), eq = op.find('=');
        const std::string verb = op.substr(0, colon);
        const std::string path = op.substr(colon + 1, eq == std::string::npos ? eq : eq - colon - 1);
        std::string name;
        editableimgex::exdir* d = colon == std::string::npos ? nullptr : dravik::walkto(ex->exroot(), path, &name);
        if (!d)
            return fail("no directory for " + op);
        if (verb == "remove") {
            if (d->removefile(name.c_str()) != 1)
                return fail("refused: " + op);
            continue;
        }
        readers.emplace_back(new dravik::filesrc(op.substr(eq + 1)));
        if (eq == std::string::npos || !readers.back()->ok())
            return fail("no file for " + op);
        editableimgex::exfile* f = verb == "replace" ? d->replacefile(name.c_str(), when, readers.back().get())
                                   : verb == "add"   ? d->addfilename(name.c_str(), when, readers.back().get(), nullptr)
                                                     : nullptr;
        if (!f)
            return fail("refused: " + op);
        printf("%s at block %u, %llu bytes\n", path.c_str(), f->firstlb(), (unsigned long long)f->length());
    }
    if (!hosttest::serve(img, argv[2]))
        return fail("cannot write the edited image");
    img->release();
    return 0;
}
