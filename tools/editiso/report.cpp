/*
 * Builds JSON values and short texts from the structures the library fills in and from the nodes
 * of a listing. Within an object, a path, catalog, target or attribute that is absent becomes null
 * and its member stays, so a consumer can rely on the names being there. The functions keep no
 * state between calls.
 */
#include "report.h"

#include <stdio.h>
#include <string>

namespace editiso {

using nlohmann::json;

// The kinds are bits, so several can be named at once: with IX_SA_MBR and IX_SA_GPT set the result
// is MBR, GPT. A bit without a row in the table adds nothing.
std::vector<std::string> sysarea_kinds(const dravik::ixfacts& f)
{
    static const struct {
        uint32_t bit;
        const char* name;
    } kinds[] = {{IX_SA_MBR, "MBR"}, {IX_SA_GPT, "GPT"}, {IX_SA_APM, "Apple partition map"},
                 {IX_SA_OTHER, "boot code without a partition table"}};
    std::vector<std::string> out;
    for (const auto& k : kinds)
        if (f.sakinds & k.bit)
            out.push_back(k.name);
    return out;
}

namespace {

json boot_json(const dravik::ixboot& b)
{
    // An empty path is given as null. b.path is dereferenced to test this, so it must point to a
    // string.
    return json{{"platform", b.platform}, {"bootable", b.bootable != 0},
                {"emulation", b.emulation}, {"loadsize", b.loadsize},
                {"lb", b.lb},             {"path", *b.path ? json(b.path) : json(nullptr)},
                {"infotable", b.infotable != 0}};
}

const char* kind_name(uint32_t kind)
{
    switch (kind) {
    case dravik::ix_directory: return "directory";
    case dravik::ix_symlink: return "symlink";
    default: return "file";
    }
}

} // namespace

json facts_json(dravik::editableimgix* ix, const dravik::ixfacts& f)
{
    json boots = json::array();
    for (uint32_t i = 0; i < f.bootcount; ++i) {
        dravik::ixboot b;
        // An entry the library does not return is left out, so boot_entries can be shorter than
        // bootcount.
        if (ix->bootentry(i, &b))
            boots.push_back(boot_json(b));
    }
    const bool maintained = (f.flags & IX_SYSMAINTAINED) != 0;
    // The JSON library makes an object of a braced list only when each element is a pair starting
    // with a string; one that is not would turn the whole into an array.
    return json{
        {"volume_id", f.volid},
        {"block_size", ix->lbsize()},
        {"volume_blocks", f.volspace},
        {"rock_ridge", (f.flags & IX_ROCKRIDGE) != 0},
        {"joliet", (f.flags & IX_JOLIET) != 0},
        {"partition_tree", (f.flags & IX_PARTITION) != 0},
        {"data_after_volume", (f.flags & IX_TRAILING) != 0},
        {"system_area",
         {{"kinds", sysarea_kinds(f)}, {"maintained", maintained}, {"text", f.sysarea}}},
        {"boot_catalog_lb", f.catalog ? json(f.catalog) : json(nullptr)},
        {"boot_entries", boots}};
}

namespace {

// "1.02" of a BCD revision.
std::string revision_text(uint16_t r)
{
    char t[8];
    // BCD digits read correctly when printed as hexadecimal: 0x0102 gives 1 and 02, so 1.02. The
    // longest result, ff.ff, fits in t.
    snprintf(t, sizeof t, "%x.%02x", unsigned(r >> 8), unsigned(r & 0xFF));
    return t;
}

} // namespace

json udf_json(dravik::editableimgix2* ix)
{
    dravik::ixudf u;
    // u is read only after udf() has succeeded.
    if (!ix->udf(&u))
        return json(nullptr);
    return json{{"revision", revision_text(u.revision)}, {"edited", (u.flags & IX_UDF_EDITED) != 0},
                {"files", u.files},          {"directories", u.dirs},
                {"partition_lb", u.partstart}, {"partition_blocks", u.partblocks}};
}

std::string udf_text(dravik::editableimgix2* ix)
{
    dravik::ixudf u;
    if (!ix->udf(&u))
        return "no";
    return "UDF " + revision_text(u.revision) + ", " + std::to_string(u.files) + " files, " +
           std::to_string(u.dirs) + " directories, " +
           (u.flags & IX_UDF_EDITED ? "kept with every edit by name"
                                    : "kept as the source has it (edits refused)");
}

json entry_json(const node& n)
{
    // Null keeps missing attributes apart from real zeros, such as root's uid 0.
    const auto attr = [&](uint32_t v) { return n.hasattrs ? json(v) : json(nullptr); };
    return json{{"name", n.name},
                {"id", n.id},
                {"kind", kind_name(n.kind)},
                {"length", n.length},
                {"date", n.date},
                {"target", n.kind == dravik::ix_symlink ? json(n.target) : json(nullptr)},
                {"mode", attr(n.mode)},
                {"uid", attr(n.uid)},
                {"gid", attr(n.gid)}};
}

} // namespace editiso
