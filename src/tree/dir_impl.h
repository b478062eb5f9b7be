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
class sidetree;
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
    // Joliet twin and the directories loaded below it are the same for all.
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
    // tables and its Joliet twin (null when it has none).
    pathts* tables() const { return pt; }
    dir_impl* jolietdir() const { return twin; }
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
    // The root's tree beside the ISO 9660 one (a UDF bridge's), in which
    // every edit by name is made too and which refuses the plain
    // interface's additions (tree/sidetree.h); set once on the root,
    // before any edit.
    void setside(sidetree* s) { side = s; }
    // The root's boot catalog, through which replaced boot images are
    // named; set once on the root, before any edit.
    void setboot(bootcat* b) { boot = b; }
    // Pairs this primary root and every directory below it that it can
    // with the Joliet tree at j: by the extents of their files, else by a
    // name that alone matches case aside; a directory relocated under
    // rr_moved (Rock Ridge) with the Joliet one where its placeholder
    // stands. Directories made later get their twins when made.
    // Directories with none of their own files are paired by the files
    // of the tree below them.
    void pairjoliet(dir_impl* j);
    // What the root calls with every directory made in its tree, laid in
    // the store and last appended, as the last step of the addition but
    // its Joliet twin: made may throw, with nothing changed, and the
    // addition is refused; unmade (which must not throw) takes made back
    // when the twin then fails. Set once on the root, before any edit.
    void onmade(const boost::function<void(lbseq*)>& made,
                const boost::function<void(lbseq*)>& unmade)
    {
        madefn = made;
        unmadefn = unmade;
    }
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

private:
    // The records in identifier order, their nodes in the directory's
    // pool. The position is not part of the key: a layout sets it in place.
    typedef boost::multi_index_container<
        dirrec,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_non_unique<boost::multi_index::identity<dirrec> > >,
        recalloc<dirrec> >
        dirrecs;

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
    // After the record at was entered: lays out now, or, where a layout of
    // the whole burst later gives the same bytes, marks it pending and
    // has the store defer it.
    void entered(dirrecs::iterator at);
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
    // Room in the walk by position for k records more than there are: made
    // before an edit enters them, so that serving never takes memory.
    void walkroom(size_t k);
    // The walk by position, made afresh after edits. Takes no memory.
    void walkready() const;
    // Serving walks the walk by position from now on, no longer the slab.
    void leaveslab();
    // Writes bytes [F, T) of the records [first, end), which stand by
    // position, into buf.
    template <class It> void writewalk(It first, It end, uint64_t F, uint64_t T,
                                       unsigned char* buf) const;
    // The tree beside the ISO 9660 one (dir_impl_side.cpp). The names of
    // the directories from the root down to this one.
    std::vector<std::string> sidepath() const;
    // Stages the edit o (a sidetree::op) of name in the side tree; returns
    // it, or null when there is none (or src's size is refused, which the
    // ISO 9660 half then refuses). Throws what sidetree::stage throws.
    sidetree* sidestage(int o, const std::string& name, const char* date, datasrc* src) const;
    // Commits s's staged edit (s may be null) with f's new data, if any.
    void sidecommit(sidetree* s, editableimgex::exfile* f) const noexcept;
    // Commits s's staged edit, which has no data (a directory, a removal).
    void sidecommit(sidetree* s, const void*) const noexcept;
    // The edit make() (returning what it made, or throwing with nothing
    // changed), made in the side tree too: staged before, committed after,
    // dropped when make() throws.
    template <class F>
    auto sided(int o, const std::string& name, const char* date, datasrc* src, F make)
        -> decltype(make());
    // Throws when the side tree refuses the plain interface's additions.
    void needplain() const;
    // What pairs directories without files of their own (dir_impl_joliet.cpp).
    class holders;
    // Joliet (dir_impl_joliet.cpp). The twin of a primary directory is the
    // Joliet directory that holds the same entries, null when unknown.
    // An edit of a primary directory is made in both trees or in neither:
    // its Joliet half is worked out before the primary tree changes (a
    // mirror), and made as the last step of the edit that can fail, which
    // the primary half then takes back too.
    struct mirror {
        dir_impl* at;     // the Joliet directory; null without a Joliet tree
        std::string jid;  // an addition's Joliet identifier
        std::vector<dirrecs::iterator> recs; // a replaced or removed file's records there
    };
    // The Joliet half of an addition to this directory, under the Joliet
    // identifier that form makes of text there: jolietid of the primary
    // identifier for an addition by identifier, jolietname of the name
    // (UTF-8) for one by name. Throws invalid_argument where the image
    // has a Joliet tree and this directory no twin in it, or the text no
    // Joliet form.
    typedef std::string (dir_impl::*idform)(const std::string&) const;
    // The twin, null in an image without Joliet; throws invalid_argument
    // where there is a Joliet tree and this directory has no twin in it.
    dir_impl* twinforedit() const;
    mirror mirroradd(idform form, const std::string& text) const;
    // The Joliet half of a replacement or removal of the records old,
    // those of the file called name. Throws invalid_argument where the
    // image has a Joliet tree and the file not exactly one Joliet record
    // for each of old.
    mirror mirrorof(const std::vector<dirrecs::iterator>& old, const std::string& name) const;
    // Makes m's file in m.at: records for f's contents (one, or several
    // for 4 GiB or more) under m.jid, dated date, or in place of m.recs
    // (dated date unless null). Throws what the checks and the insertion
    // throw, with nothing changed; does nothing when m.at is null.
    static void mirrorput(const mirror& m, const char* date, file_impl* f);
    // Makes m's directory in m.at and returns it (null when m.at is);
    // throws as newdir.
    static dir_impl* mirrordir(const mirror& m, const char* date);
    // The last steps of newdir that can fail, for d, laid in the store
    // and last appended: the root's madefn, then d's twin made as m says.
    // Throws what they throw, with both taken back.
    void finishdir(dir_impl* d, const mirror* m, const char* date);
    // Takes m.recs out of m.at. Takes no memory.
    static void mirrorremove(const mirror& m) noexcept;
    // The records of this Joliet directory that name the extents of the
    // primary records old, one each: where several name one, the one
    // called name or by id's name, case aside. Empty when not every
    // record has exactly one.
    std::vector<dirrecs::iterator> jolietrecords(const std::vector<dirrecs::iterator>& old,
                                                 const std::string& name,
                                                 const std::string& id) const;
    // The Joliet identifier here for name (UTF-8, else byte by byte), for the primary
    // identifier id (its bytes, without the version), or for the code
    // points u: characters Joliet forbids replaced, cut to the tree's
    // length, a suffix where the directory holds it already; empty when
    // there is none.
    std::string jolietname(const std::string& name) const;
    std::string jolietid(const std::string& id) const;
    std::string jolietform(std::vector<uint32_t> u) const;
    // True when this Joliet directory holds an identifier equal to j,
    // case aside (as Windows compares).
    bool jolietholds(const std::string& j) const;
    // Takes out a record that is not pending layout.
    void erase(dirrecs::iterator r);
    lbfunc lenfunc() const;
    // Additions; nm, when not null, gives the Rock Ridge name and
    // attributes, else they are derived from id (dir_impl_rr.cpp).
    // m, when given, is the edit's Joliet half, made last (see mirror);
    // a directory made in both trees is the twin of the other.
    file_impl* newfile(const char* id, const char* date, datasrc* src,
                       const naming* nm = nullptr, const mirror* m = nullptr);
    dir_impl* newdir(const std::string& id, const char* date, const naming* nm = nullptr,
                     const mirror* m = nullptr);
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
    std::shared_ptr<const sufield> newfield(const std::string& id, const std::string& name,
                                            const rr::attrs& a, const lbfunc& links,
                                            std::unique_ptr<rr::cearea>* area) const;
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
    // What an added "." or ".." record says of the directory d.
    std::shared_ptr<const sufield> dotfield(const dir_impl* d) const;
    // Throws overflow_error when the directory is too large to grow.
    void checksize() const;
    // Throws invalid_argument when newblocks and the growth they may bring
    // do not fit in the block space.
    void checkroom(uint32_t newblocks) const;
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
    // The directory below this one (or this one) loaded from source block
    // srclb, or null.
    dir_impl* dirat(uint32_t srclb) const;
    entry_impl* entryof(const std::string& id);
    // A fresh identifier for name in this directory, in the tree's level.
    std::string freshid(const std::string& name, bool isdir) const;
    // True when every identifier of the tree fits interchange level 1.
    bool treelevel1() const;
    bool fitslevel1() const;
    const dir_impl* root() const;
    // The records of f's contents after the model record: one, or several
    // for 4 GiB or more.
    std::vector<dirrec> filerecs(const dirrec& model, const file_impl* f) const;
    // Lays f in the store and puts the records fresh in place of old,
    // and m's Joliet half (mirrorput, dated date); the first fresh record,
    // laid out. Nothing changed when it throws.
    dirrecs::iterator putfile(std::unique_ptr<file_impl>& f, const std::vector<dirrec>& fresh,
                              const std::vector<dirrecs::iterator>& old, const mirror& m,
                              const char* date);
    // The records fresh entered, not yet laid out nor counted; nothing
    // changed when it throws.
    std::vector<dirrecs::iterator> insertrecs(const std::vector<dirrec>& fresh);
    // Counts and lays out the entered records in, after taking out old;
    // the first of in. Takes no memory.
    dirrecs::iterator swaprecs(const std::vector<dirrecs::iterator>& in,
                               const std::vector<dirrecs::iterator>& old);
    std::unique_ptr<file_impl> newcontents(datasrc* src) const;
    entry_impl* addnamed(const std::string& name, const char* date, datasrc* src,
                         const exattrs* attrs);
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
    sidetree* side;        // the root's: see setside, or null
    boost::function<void(lbseq*)> madefn, unmadefn; // the root's: see onmade
    dir_impl* twin;        // see mirror
    uint8_t jolietlen;     // the Joliet root's: characters of a name at most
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
