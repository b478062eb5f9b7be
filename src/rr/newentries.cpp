#include "rr/newentries.h"

#include "iso/codec.h"
#include "rr/rripentry.h"
#include "rr/rrtree.h"

#include <vector>

namespace dravik {
namespace rr {

namespace {

// One entry made, with the live field it holds (at < 0 for none).
struct made {
    std::string bytes;
    int links_at;
};

template <class E>
made bytesof(const E& e, uint32_t size, int links_at = -1)
{
    made m{std::string(size, '\0'), links_at};
    e.write(reinterpret_cast<byte*>(&m.bytes[0]));
    return m;
}

std::vector<made> entries(const rrtree& tree, const newentry& e)
{
    std::vector<made> out;
    px_entry px{e.mode, 0, e.uid, e.gid, e.serial, tree.serials()};
    out.push_back(bytesof(px, px.size(), px_entry::at_links));
    tf_entry tf{e.t};
    out.push_back(bytesof(tf, tf_entry::size));
    // NM pieces, all but the last flagged CONTINUE.
    for (size_t at = 0; at < e.name.size(); at += nm_entry::maxcontent) {
        const bool last = e.name.size() - at <= nm_entry::maxcontent;
        nm_entry nm{uint8_t(last ? 0 : nm_entry::flag_continue),
                    e.name.substr(at, nm_entry::maxcontent)};
        out.push_back(bytesof(nm, nm.size()));
    }
    if (!e.target.empty())
        for (const sl_entry& sl : slentries(e.target))
            out.push_back(bytesof(sl, sl.size()));
    return out;
}

// Appends m to field, and its link count, if any, to live.
void put(std::string& field, std::vector<livefield>* live, const made& m, const newentry& e)
{
    if (m.links_at >= 0)
        live->push_back(livefield{uint32_t(field.size() + m.links_at), e.links});
    field += m.bytes;
}

} // namespace

std::shared_ptr<sufield> makefield(const rrtree& tree, const newentry& e, uint32_t idlen,
                                   const lbfunc& celoc, contbytes* cont)
{
    if (roundeven(33u + idlen) > maxrecord)
        return nullptr;
    const uint32_t room = maxrecord - roundeven(33u + idlen);
    std::shared_ptr<sufield> su = std::make_shared<sufield>(std::string(tree.skip(), '\0'));
    su->name = e.name;
    su->named = !e.name.empty();
    const std::vector<made> all = entries(tree, e);
    if (tree.userr()) {
        const uint8_t flags = uint8_t(rr_entry::has_px | rr_entry::has_tf |
                                      (e.name.empty() ? 0 : rr_entry::has_nm) |
                                      (e.target.empty() ? 0 : rr_entry::has_sl));
        su->bytes += bytesof(rr_entry{flags}, rr_entry::size).bytes;
    }
    uint32_t total = su->size();
    for (const made& m : all)
        total += uint32_t(m.bytes.size());
    size_t k = 0;
    if (total <= room) {
        k = all.size();
    } else {
        // Entries in order while the rest's CE still fits after them.
        for (uint32_t used = su->size();
             k < all.size() && used + all[k].bytes.size() + ce_entry::size <= room; ++k)
            used += uint32_t(all[k].bytes.size());
    }
    for (size_t i = 0; i < k; ++i)
        put(su->bytes, &su->live, all[i], e);
    cont->bytes.clear();
    cont->live.clear();
    if (k == all.size())
        return su;
    if (su->size() + ce_entry::size > room)
        return nullptr;
    for (size_t i = k; i < all.size(); ++i)
        put(cont->bytes, &cont->live, all[i], e);
    ce_entry ce{0, 0, uint32_t(cont->bytes.size())};
    su->live.push_back(livefield{su->size() + ce_entry::at_location, celoc});
    su->bytes += bytesof(ce, ce_entry::size).bytes;
    return su;
}

std::string namefromid(const std::string& id)
{
    std::string n = id.substr(0, id.find(';'));
    if (!n.empty() && n.back() == '.')
        n.pop_back();
    return n.empty() ? id : n;
}

} // namespace rr
} // namespace dravik
