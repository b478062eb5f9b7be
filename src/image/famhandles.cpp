#include "image/famhandles.h"

#include "image/famimg.h"
#include "tree/dir_impl.h"

namespace dravik {

editableimg::file* famdir::addfile(const char* id, const char* date, datasrc* src) noexcept
{
    if (!img->prepare(d, famimg::contents))
        return nullptr;
    return img->handle(d->addfile(id, date, src), nullptr);
}

editableimg::dir* famdir::adddir(const char* id, const char* date) noexcept
{
    if (!img->prepare(d, famimg::directories))
        return nullptr;
    return img->handle(d->adddir(id, date));
}

editableimgex::exdir* famdir::lookupdir(const char* name) noexcept
{
    if (!img->prepare(d, famimg::lookup))
        return nullptr;
    return img->handle(d->lookupdir(name));
}

editableimgex::exfile* famdir::lookupfile(const char* name) noexcept
{
    if (!img->prepare(d, famimg::handout))
        return nullptr;
    editableimgex::exfile* const f = d->lookupfile(name);
    return img->handle(f, f);
}

editableimgex::exfile* famdir::addfilename(const char* name, const char* date, datasrc* src,
                                           const exattrs* attrs) noexcept
{
    if (!img->prepare(d, famimg::contents | famimg::naming))
        return nullptr;
    editableimgex::exfile* const f = d->addfilename(name, date, src, attrs);
    img->named();
    return img->handle(f, f);
}

editableimgex::exdir* famdir::adddirname(const char* name, const char* date,
                                         const exattrs* attrs) noexcept
{
    if (!img->prepare(d, famimg::directories | famimg::naming))
        return nullptr;
    editableimg::dir* const n = d->adddirname(name, date, attrs);
    img->named();
    return img->handle(n);
}

editableimgex::exfile* famdir::replacefile(const char* name, const char* date,
                                           datasrc* src) noexcept
{
    if (!img->prepare(d, famimg::contents))
        return nullptr;
    editableimgex::exfile* const f = d->replacefile(name, date, src);
    return img->handle(f, f);
}

int32_t famdir::removefile(const char* name) noexcept
{
    if (!img->prepare(d, famimg::contents))
        return 0;
    return d->removefile(name);
}

dir_impl* famdir::current() noexcept
{
    return img->prepare(d, famimg::lookup) ? d : nullptr;
}

uint32_t famdir::count() noexcept
{
    if (!img->prepare(d, famimg::lookup))
        return 0;
    return d->count();
}

int32_t famdir::entry(uint32_t i, ixentry* out) noexcept
{
    if (!img->prepare(d, famimg::lookup))
        return 0;
    return d->entry(i, out);
}

editableimgix::ixdir* famdir::entrydir(uint32_t i) noexcept
{
    if (!img->prepare(d, famimg::lookup))
        return nullptr;
    return img->handle(d->entrydir(i));
}

int32_t famdir::addsymlinkname(const char* name, const char* date, const char* target,
                               const exattrs* attrs) noexcept
{
    if (!img->prepare(d, famimg::contents | famimg::naming))
        return 0;
    const int32_t r = d->addsymlinkname(name, date, target, attrs);
    img->named();
    return r;
}

uint32_t famfile::firstlb() noexcept
{
    img->activate();
    return f->firstlb();
}

uint64_t famfile::length() noexcept
{
    img->activate();
    return ex ? ex->length() : 0;
}

} // namespace dravik
