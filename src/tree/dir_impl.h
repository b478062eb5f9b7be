// One directory of the edited image: towards the host the editableimg::dir
// to which files and directories are added, towards the store a block
// sequence whose blocks are written afresh from its records on every read.
#ifndef EDITABLEISO_TREE_DIR_IMPL_H
#define EDITABLEISO_TREE_DIR_IMPL_H

#include "editableiso.h"
#include "store/geometry.h"
#include "store/lbseq.h"
#include "iso/dirrec.h"
#include "rr/cearea.h"
#include "rr/rrtree.h"
#include "tree/entry_impl.h"
#include "tree/file_impl.h"
#include "tree/mirrors.h"
#include "tree/nameindex.h"
#include "tree/recpool.h"

#include <boost/function.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/ptr_container/ptr_vector.hpp>
#include <map>
#include <memory>
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace dravik {

class bootcat;
class pathts;
class ptrec;
class store;

// Makes room for one more element in v, growing it geometrically, so that
// the push_back after the point of no return cannot fail.
template <class V> void roomforone(V& v)
{
    if (v.size() == v.capacity())
        v.reserve(2 * v.size() + 4);
}

class dir_impl final : public editableimgix::ixdir, private lbseq {
public:
    // The deepest level a directory may have, the root being at 0: deeper
    // trees are neither loaded nor made, so that no walk of the tree can
    // exhaust a small stack.
    static const unsigned maxdepth = 255;

    // The chain of directories above one being loaded, for refusing trees
    // that loop back or nest without bound.
    struct lineage {
        uint32_t lb, cnt;     // extent of the directory, in source blocks
        const lineage* up;    // the one above it, or null
        unsigned depth;
    };

    // The Rock Ridge name and attributes an addition records in a Rock
    // Ridge tree opened with its system use fields kept.
    struct naming {
        std::string name;       // NM
        uint32_t perms, uid, gid; // PX: permission bits (07777), user, group
        std::string target;     // SL: a symbolic link's target, else empty
    };

    // Loads the directory that raw describes and, depth first, every one
    // below it; places each in st. The root has no parent. rr reads the
    // system use fields kept. Throws error_badfmt, error_unsupfmt, error_io
    // or what the store throws.
    dir_impl(pathts* pt, rr::rrtree* rr, datasrc* src, store* st, const geometry* geo,
             const unsigned char* raw, dir_impl* parent, const lineage* up = nullptr);
    // A new, empty directory of one sector (self and parent records, with
    // PX and TF entries when self is not null) one level below parent; not
    // yet in the store: the caller appends it.
    dir_impl(pathts* pt, rr::rrtree* rr, store* st, const geometry* geo, const dirtime& t,
             dir_impl* parent, const rr::attrs* self = nullptr);
    // Images that share one loaded tree (image/family.h) each keep their
    // own edits of a directory: its records and layout, what was added
    // in it, the entries and names handed out. Its place in the tree, its
    // counterparts in the mirrored trees and the directories loaded below
    // it are the same for all.
    //
    // A keeper of live's edits as they are now, which serves nothing and
    // is in no store: a copy of its records; the directories below it are
    // named, not owned. Requires live unedited since it was loaded (nothing
    // added, nothing handed out, no layout pending); throws error_internal
    // otherwise, bad_alloc.
    struct keeping {};
    dir_impl(const dir_impl& live, keeping);
    // Exchanges the edits of this live directory with those of k, a keeper
    // of it. Requires no layout pending in either.
    void swapedits(dir_impl& k) noexcept;
    // The root's knowledge of the tree's interchange level, exchanged with
    // l (-1 unknown), so that each image finds its own.
    void swaplevel(int& l) noexcept { std::swap(level1, l); }
    int level() const { return level1; }
    // True for a directory loaded from the source, false for one made.
    bool loaded() const { return !recs.empty() && recs.begin()->srcextent() != 0; }
    // What an edit of this directory may change besides it: its path
    // tables.
    pathts* tables() const { return pt; }
    // And the root, when an area laid here would be one that a one-pass
    // reader never reads unless the root's "." area is served where it
    // reads it (a directory added to a tree where rrtree::rootstray()).
    bool reachesroot() const;
    // Deletes the directories below it from the deepest up, without
    // recursion and without taking memory. A keeper deletes only those
    // added in the edits it keeps.
    ~dir_impl();
    // The store and the records around it hold a pointer to it: never copied.
    dir_impl(const dir_impl&) = delete;
    dir_impl& operator=(const dir_impl&) = delete;

    // Host operations: null on every refusal, and then nothing changed.
    editableimg::file* addfile(const char* id, const char* date, datasrc* src) noexcept override;
    editableimg::dir* adddir(const char* id, const char* date) noexcept override;
    // Operations by name (dir_impl_byname.cpp), as documented for exdir;
    // every one refuses unless the image is in the extended mode.
    editableimgex::exdir* lookupdir(const char* name) noexcept override;
    editableimgex::exfile* lookupfile(const char* name) noexcept override;
    editableimgex::exfile* addfilename(const char* name, const char* date, datasrc* src,
                        const exattrs* attrs) noexcept override;
    editableimgex::exdir* adddirname(const char* name, const char* date, const exattrs* attrs) noexcept override;
    editableimgex::exfile* replacefile(const char* name, const char* date, datasrc* src) noexcept override;
    int32_t removefile(const char* name) noexcept override;
    // Inspection (dir_impl_list.cpp), as documented for ixdir; every one
    // refuses unless the image is in the inspection mode.
    uint32_t count() noexcept override;
    int32_t entry(uint32_t i, ixentry* out) noexcept override;
    editableimgix::ixdir* entrydir(uint32_t i) noexcept override;
    int32_t addsymlinkname(const char* name, const char* date, const char* target,
                           const exattrs* attrs) noexcept override;
    // Throws invalid_argument unless the image is in the inspection mode.
    void needinspect() const;
    // The number of extents of entry i (as entry()), and, when out is not
    // null and k is below it, extent k into *out. Throws invalid_argument
    // unless the image is in the second inspection mode, i names an entry
    // and k an extent, for a file recorded interleaved, bad_alloc.
    uint32_t extents(uint32_t i, uint32_t k, ixextent* out) const;

    // Size of the contents in bytes: L * block count.
    uint32_t datalen() const;
    // The directory's current block, the extent of its self record. Throws
    // error_badfmt for a source directory without records.
    uint32_t selflb() const;
    // The root's boot catalog, through which replaced boot images are
    // named; set once on the root, before any edit.
    void setboot(bootcat* b) { boot = b; }
    // The trees that mirror the edits of this root's tree (tree/mirror.h),
    // told of each edit in their order; set once on the root, before any
    // edit. Without it an edit is this tree's alone.
    void setmirrors(const mirrors* m) { mirrorlist = m; }
    // What a mirrored tree that pairs its directories with this tree's
    // keeps here: in slot k, the one it pairs with this directory (null
    // when none).
    static const unsigned maxcounterparts = 2;
    void* counterpart(unsigned k) const { return counterparts[k]; }
    void setcounterpart(unsigned k, void* d) { counterparts[k] = d; }
    // The path from this directory ("/isolinux/isolinux.bin") of a file
    // whose contents begin at block lb now, the first found depth first;
    // empty when none does. Throws bad_alloc.
    // *length is set to its length then.
    std::string pathat(uint32_t lb, uint64_t* length) const;
    // The length of the file whose first record is r, every extent's.
    uint64_t lengthof(const dirrec& r) const;
    // The first block of the records of identifier id, or 0 when none.
    uint32_t entrylb(const std::string& id) const;
    // The sum of the data lengths of the records of identifier id.
    uint64_t entrylength(const std::string& id) const;

    // The records in identifier order, their nodes in the directory's
    // pool. The position is not part of the key: a layout sets it in place.
    typedef boost::multi_index_container<
        dirrec,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_non_unique<boost::multi_index::identity<dirrec> > >,
        recalloc<dirrec> >
        dirrecs;
    typedef dirrecs::iterator recit;

    // Records and layout, for the trees that mirror this one and are
    // served from directories of their own (a Joliet tree). Each
    // operation that changes records leaves the directory served as
    // its records say once it returns.
    const dirrecs& records() const { return recs; }
    const boost::ptr_vector<dir_impl>& below() const { return subdirs; }
    dir_impl* parent() const { return parentdir; }
    // The identifier of its record in its parent ("" for a root).
    const std::string& ident() const { return myid; }
    const dir_impl* root() const;
    store* blockstore() const { return st; }
    const geometry* shape() const { return geo; }
    // The sequence the store serves the directory's blocks from.
    lbseq* served() { return this; }
    // True while the directory is served as loaded, from its slab, with
    // no edit yet: its records are walked, an index of them would be a
    // cost for nothing.
    bool asloaded() const { return slabwalk; }
    // The index of the records under the key a mirrored tree gives its
    // own directories, made under key at the first call. Throws bad_alloc
    // and what key throws.
    const nameindex<recit>& formindex(const nameindex<recit>::keyfn& key) const;
    // Of a form that collides, under the key of formindex: the lowest
    // suffix that may still be free, every lower one being held (0 when
    // not yet known), to be set by the caller. Throws bad_alloc.
    unsigned& suffixfrom(const std::string& key) const;
    // The directory below this one (or this one) loaded from source block
    // srclb, or null.
    dir_impl* dirat(uint32_t srclb) const;
    // Throws overflow_error when the directory is too large to grow.
    void checksize() const;
    // Throws invalid_argument when newblocks and the growth they may bring
    // do not fit in the block space.
    void checkroom(uint32_t newblocks) const;
    // Room in the walk by position for k records more than there are: made
    // before an edit enters them, so that serving never takes memory.
    void walkroom(size_t k);
    // The records of f's contents after the model record: one, or several
    // for 4 GiB or more.
    std::vector<dirrec> filerecs(const dirrec& model, const file_impl* f) const;
    // The records fresh entered, not yet laid out nor counted; nothing
    // changed when it throws.
    std::vector<recit> insertrecs(const std::vector<dirrec>& fresh);
    // Takes out the records insertrecs entered. Takes no memory.
    void uninsert(const std::vector<recit>& in) noexcept;
    // After the record at was entered: lays out now, or, where a layout of
    // the whole burst later gives the same bytes, marks it pending and
    // has the store defer it.
    void entered(recit at);
    // Counts and lays out the entered records in, after taking out old;
    // the first of in. Takes no memory.
    recit swaprecs(const std::vector<recit>& in, const std::vector<recit>& old);
    // Takes out the records old, those of one identifier, and lays out
    // what follows them. Takes no memory.
    void takeout(const std::vector<recit>& old) noexcept;

    // A directory added and laid in the store, with the mirrored trees'
    // parts applied, not yet final (see makedir).
    struct madedir {
        std::unique_ptr<dir_impl> d;
        recit at;                 // its record here
        unsigned stage = 0;       // how far makedir came
        bool witharea = false;    // a continuation area laid
        std::shared_ptr<const sufield> rootwas; // see reachroot
        bool su = false;          // Rock Ridge entries
        mirrors::edit* me = nullptr; // the edit's mirrored parts, or null
    };
    // The steps of an addition of a directory called id that can fail:
    // checks, the directory laid in the store, its record entered, its
    // path table record, then me's steps applied (me checked already, its
    // made set here). Throws what they throw, with nothing changed.
    void makedir(const std::string& id, const char* date, const naming* nm,
                 mirrors::edit* me, madedir* out);
    // Takes back what makedir made. Takes no memory.
    void undodir(madedir& m) noexcept;
    // Makes m final, me's steps first; the directory made. Takes no memory.
    dir_impl* commitdir(madedir& m) noexcept;
    // The trees that mirror this root's (see setmirrors), or null.
    const mirrors* mirrored() const { return mirrorlist; }
    // The edit of this directory of kind k under text (a name people see
    // when byname, else an identifier), to be told the trees that mirror
    // this one. Throws bad_alloc.
    mirroredit editof(mirroredit::kind k, const std::string& text, bool byname,
                      const char* date);
    // Tells e of the records old of the file it replaces or removes, which
    // people see under name. Throws bad_alloc.
    static void tellold(mirroredit& e, const std::vector<recit>& old, const std::string& name);

private:

    uint32_t lbcnt() const override;
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;
    // Lays out what the additions since the last layout left pending.
    void catchup() override;

    void load(datasrc* src, const unsigned char* raw, dir_impl* parent, const lineage* up);
    void loadrec(datasrc* src, const unsigned char* raw, uint32_t pos, dir_impl* parent,
                 const lineage* me);
    // Calls f(raw, position) for each record of the source directory at
    // block E, in order of position. Throws error_badfmt for a record
    // that is not well formed, error_io on a failed read.
    template <class F> void eachrec(datasrc* src, uint32_t E, F f);
    // Lays out records from `from` on, in identifier order: each where the
    // one before it ends, or at the next sector boundary if it would cross
    // one. Past `last` a record that stays where it stands ends the walk
    // (nothing after it moves); an out-of-order directory is laid whole.
    // Then, if the walk reached the end, the directory takes the blocks
    // its records fill, which may grow or shrink it.
    void relayout(dirrecs::iterator from, dirrecs::iterator last);
    // True when every record stands where a layout would put it after the
    // one before it (or the directory is laid whole at its first layout):
    // then one layout of many additions gives what one per addition gives.
    bool packed() const;
    // The most blocks the directory can take once laid out.
    uint32_t blockbound() const;
    // This directory's path table record: for a source directory the one
    // that names the extent its "." record names. Null when there is none;
    // throws error_badfmt for a directory without records.
    const ptrec* ptrecord() const;
    // The walk by position, made afresh after edits. Takes no memory.
    void walkready() const;
    // Serving walks the walk by position from now on, no longer the slab.
    void leaveslab();
    // Writes bytes [F, T) of the records [first, end), which stand by
    // position, into buf.
    template <class It> void writewalk(It first, It end, uint64_t F, uint64_t T,
                                       unsigned char* buf) const;
    // Takes out a record that is not pending layout.
    void erase(dirrecs::iterator r);
    lbfunc lenfunc() const;
    // Additions; nm, when not null, gives the Rock Ridge name and
    // attributes, else they are derived from id (dir_impl_rr.cpp).
    // me, when given, is the edit's part in the mirrored trees, checked
    // already, applied as the last step that can fail.
    file_impl* newfile(const char* id, const char* date, datasrc* src,
                       const naming* nm = nullptr, mirrors::edit* me = nullptr);
    dir_impl* newdir(const std::string& id, const char* date, const naming* nm = nullptr,
                     mirrors::edit* me = nullptr);

    // The link count of this directory's PX entries, live.
    lbfunc linkfunc() const;
    // Whether additions get Rock Ridge entries.
    bool rrentries() const;
    // The attributes an addition called id records (nm or the defaults).
    rr::attrs newattrs(const std::string& id, bool isdir, const dirtime& t,
                       const naming* nm) const;
    // The system use field of an added record for id with attributes a:
    // null unless rrentries(). Sets *area to the continuation area it
    // needs, if any, not yet in the store.
    // target, when not empty, makes it a symbolic link's (SL); throws
    // invalid_argument when its entries overflow a continuation area.
    std::shared_ptr<const sufield> newfield(const std::string& id, const std::string& name,
                                            const rr::attrs& a, const lbfunc& links,
                                            std::unique_ptr<rr::cearea>* area,
                                            const std::string& target = std::string()) const;
    // Serves area, when not null, as the block after this directory's
    // records and the areas before it; growing, it moves what follows.
    void addarea(std::unique_ptr<rr::cearea>& area);
    // Takes the area addarea served last out again.
    void droparea();
    // Room for one more area, so that addarea takes no memory.
    void arearoom();
    // Stops serving area number area of a field (sufield::area, 0 for
    // none), its record taken out: the areas after it close up, so that a
    // reader that walks the image in one pass meets no block among them
    // that nothing names. Takes no memory.
    void retirearea(uint32_t area);
    // The block where area k is served now.
    uint32_t arealb(uint32_t k) const;
    // The field su of a file replaced with date, when the continuation
    // area its CE entry names holds a TF entry: *area set to a copy of that
    // area with the stamps redated (rrtree::redatedarea). For a source area,
    // a copy of su naming the copy, to be served after the records as an
    // addition's is; for an area made here (su->area: an addition's or an
    // earlier replacement's), su itself, and the copy is for keeparea. Else su, *area
    // null. Throws error_io, invalid_argument for a bad date, bad_alloc;
    // changes nothing.
    // Gives the records fresh of a replacement the date, in their Rock
    // Ridge TF stamps too (see redatedce for *area). Throws what redatedce
    // throws; changes nothing of the directory.
    // Puts the entries of area into the area that the field su names (one
    // made here). Takes no memory.
    void keeparea(const sufield& su, rr::cearea& area) noexcept;
    void redate(std::vector<dirrec>& fresh, const char* date, std::unique_ptr<rr::cearea>* area);
    std::shared_ptr<const sufield> redatedce(const std::shared_ptr<const sufield>& su,
                                             const char* date,
                                             std::unique_ptr<rr::cearea>* area);
    // A copy of the field su whose CE entry, at byte at, names the next
    // area this directory lays, at offset 0 for n bytes. Throws bad_alloc.
    std::shared_ptr<const sufield> namingcopy(const sufield& su, uint32_t at, uint32_t n) const;
    // When reachesroot(): the root's "." area served once more after the
    // root's records, as an addition's, its CE naming the copy there
    // (the source's block stays as recorded), unless that is done
    // already. Returns the "." field it had, to give back to unreachroot
    // when the addition fails, or null when nothing changed. Throws
    // error_io, bad_alloc, what the store throws; nothing changed then.
    std::shared_ptr<const sufield> reachroot();
    void unreachroot(const std::shared_ptr<const sufield>& was) noexcept;
    // The root's part of reachroot.
    std::shared_ptr<const sufield> copyroot();
    // What an added "." or ".." record says of the directory d.
    std::shared_ptr<const sufield> dotfield(const dir_impl* d) const;
    void refuseexisting(const dirrec& r) const;
    // Throws invalid_argument when name is not a name, or one that a
    // lookup finds.
    void refusename(const std::string& name) const;

    // By name (dir_impl_byname.cpp).
    // Throws invalid_argument unless the image is in the extended mode and
    // a, b and c are not null.
    void needmode(const void* a, const void* b = "", const void* c = "") const;
    // Throws invalid_argument once the image is sealed.
    void needunsealed() const;
    enum kind { anykind, filekind, dirkind };
    // The name people see for r: the name the host gave, else r's own.
    std::string nameof(const dirrec& r) const;
    // The first record of the entry of kind k called name, or end():
    // the one called exactly name, else the one alone called so case
    // aside. findlinear walks every record; findname asks the index.
    dirrecs::iterator findname(const std::string& name, kind k) const;
    dirrecs::iterator findlinear(const std::string& name, kind k) const;
    // The records of the entry whose first record is first.
    std::vector<dirrecs::iterator> recordsof(dirrecs::iterator first) const;
    dir_impl* subdirof(const std::string& id);
    entry_impl* entryof(const std::string& id);
    // A fresh identifier for name in this directory, in the tree's level.
    std::string freshid(const std::string& name, bool isdir) const;
    // True when every identifier of the tree fits interchange level 1.
    bool treelevel1() const;
    bool fitslevel1() const;
    // Lays f in the store and puts the records fresh in place of old,
    // and me's steps (f their contents); the first fresh record, laid out.
    // Nothing changed when it throws.
    dirrecs::iterator putfile(std::unique_ptr<file_impl>& f, const std::vector<dirrec>& fresh,
                              const std::vector<dirrecs::iterator>& old, mirrors::edit& me);
    std::unique_ptr<file_impl> newcontents(datasrc* src) const;
    // A symbolic link to target instead when target is not empty: no
    // contents, SL, mode 0120777 by default, no Joliet record.
    entry_impl* addnamed(const std::string& name, const char* date, datasrc* src,
                         const exattrs* attrs, const std::string& target = std::string());
    dir_impl* adddirnamed(const std::string& name, const char* date, const exattrs* attrs);
    entry_impl* replacenamed(const std::string& name, const char* date, datasrc* src);
    void removenamed(const std::string& name);

    pathts* pt;
    rr::rrtree* rr;
    store* st;
    const geometry* geo;
    uint32_t blocks;
    recpool pool;           // the nodes of recs
    std::vector<char> ids;  // identifiers of the compact source records
    dirrecs recs;
    boost::ptr_vector<dir_impl> subdirs;
    boost::ptr_vector<file_impl> files;
    boost::ptr_vector<rr::cearea> areas; // by the index a field's area names
    // The areas served after the records, in order, by index into areas;
    // and for each of areas its place among them (noarea once retired).
    std::vector<uint32_t> areaslots, areaplace;
    static const uint32_t noarea = 0xFFFFFFFFu;
    rr::attrs self;     // what this directory's "." record says of it
    uint32_t addeddirs; // directories added in it, for its link count
    bool inorder;       // positions grow along the record order
    bool deferrable;    // layouts may wait for a burst of additions (packed())
    bool pending;       // records in [lo, hi] entered since the last layout
    dirrecs::iterator lo, hi;
    uint32_t recbytes;  // the length of every record, summed
    mutable const ptrec* ptentry; // see ptrecord(), once found
    // The records by position, for serving: a flat walk over them is what
    // a directory block costs. Stale after an edit until the next read.
    mutable std::vector<const dirrec*> bypos;
    mutable bool bypostale;
    // Until the first edit a loaded directory is served from its slab,
    // whose node i holds the record loaded i-th, at slab0 + i * stride.
    bool slabwalk;
    const unsigned char* slab0;
    uint8_t depth;      // 0 for the root, at most maxdepth
    dir_impl* parentdir;   // null for the root
    std::string myid;      // the identifier of its record in parentdir
    bootcat* boot;         // the root's: the boot catalog, or null
    const mirrors* mirrorlist;       // the root's: see setmirrors
    void* counterparts[maxcounterparts]; // see counterpart
    mutable int level1;    // the root's: -1 not yet known, else fitslevel1()
    boost::ptr_vector<entry_impl> entries;   // handed to the host
    std::map<std::string, std::string, std::less<>> given; // names given, by identifier
    // A keeper's: the leading directories of subdirs, those loaded, which
    // it names and does not own (0 in a live directory).
    size_t borrowed;

    // Indexes of the records by name, made at the first call that asks
    // (dir_impl_index.cpp), so that an open costs nothing more; kept up to
    // date by every record entered or taken out, dropped when that fails.
    struct lookups;
    struct lookupsdrop {
        void operator()(lookups* l) const noexcept;
    };
    mutable std::unique_ptr<lookups, lookupsdrop> idx;
    // The entries in the order served, for listing by index
    // (dir_impl_list.cpp): made at the first call that asks, dropped by
    // every record entered or taken out.
    struct listing;
    struct listingdrop {
        void operator()(listing* l) const noexcept;
    };
    mutable std::unique_ptr<listing, listingdrop> listed;
    listing& listnow() const;
    lookups& index() const;
    // The index which of idx, made under key if not yet there. Throws
    // bad_alloc, and what key throws.
    const nameindex<dirrecs::iterator>& indexed(std::unique_ptr<nameindex<dirrecs::iterator>> lookups::*which,
                                                const boost::function<void(const dirrec&, std::string*, std::string*)>& key) const;
    // Tells the indexes made so far that the record at was entered, or
    // that r is about to be taken out. indexin throws bad_alloc, having
    // dropped them; indexout takes no memory.
    void indexin(dirrecs::iterator at) const;
    void indexout(dirrecs::iterator r) const noexcept;
};

} // namespace dravik

#endif
