// A tree that mirrors the primary one: a second tree over the same files
// (Joliet, and a UDF file system where the image is a bridge), or copies
// of the primary tree's blocks served elsewhere (the partition tree of a
// -partition_offset image). Every edit by name or identifier of a primary
// directory is made in every tree that names the entry, or refused whole
// with nothing changed. The primary directory (dir_impl) keeps its records
// and layout; each other tree kind implements mirrortree, and the image
// lists it (tree/mirrors.h) for the trees it mirrors.
//
// Design. The primary directory drives each edit: it names the entry, it
// makes the records the other trees follow (the Joliet tree finds a file
// by the extents of the primary records), and its file contents are
// shared by every tree. A tree kind is one class behind mirrortree (a
// folder, tree/joliet/, or one header and source, tree/partcopies.h) and
// one entry in the image's list (image/editableimg_impl.cpp); the list of
// a tree the others copy block for block (the Joliet tree's partition
// copies) is its own. Three steps rather than two keep the library's
// memory rule: apply takes all the memory, commit none, so that an
// allocation refused anywhere in an edit leaves the image as it was.
// A directory the primary tree does not have (a UDF tree with more than
// the ISO 9660 tree) is beyond this interface: an edit starts at a
// primary directory.
//
// How a tree kind plugs in. An edit runs in three steps across the list,
// in list order, the primary directory's own work between them:
//
//   1. check: the primary asks each tree, before it changes anything, what
//      it will make of the edit (mirrortree::check). A tree that cannot
//      make its part (no directory of its own there, a name it has no form
//      for, an entry it cannot find exactly once) throws, invalid_argument
//      with the reason, and the edit is refused whole: nothing of any tree
//      has changed yet. Otherwise it returns its step, or null when the
//      edit is none of its business. check changes nothing but may take
//      memory; bad_alloc is a refusal like another.
//   2. apply: once the primary has made its own part, laid its new file
//      or directory in the store (mirroredit::contents, ::made), each step
//      makes its change (mirrorstep::apply): records entered, blocks laid,
//      but nothing yet final. apply may throw (memory, no room left in the
//      block space) with nothing of its own changed; the steps applied
//      before it are then undone (mirrorstep::undo, in reverse order), and
//      the primary takes its own part back. undo takes no memory.
//   3. commit: every step has applied; each makes its change final
//      (mirrorstep::commit: layouts, counts). commit takes no memory and
//      cannot fail. For an addition or a replacement the steps commit
//      before the primary's own records are laid out; for a removal after
//      the primary's records are taken out. (The served bytes of an edit
//      depend on the order in which sequences are appended to the store,
//      which follows list order.)
//
// Images that share one loaded tree (image/family.h) each keep their own
// edits of it: before an edit of a primary directory, the image keeps a
// copy of each part the edit may change, and every tree tells it which of
// its own those are (mirrortree::keepfor, through a mirrorkeeper).
//
// Memory: every allocation an edit makes is in check or apply, so that an
// allocation refused at any point leaves the image as it was.
//
// A tree kind that serves blocks of its own lays them in the store as
// every structure does (store::place at the open, store::append in apply,
// store::unappend in undo); the store reads them from it on every request.
// What a tree kind needs of a primary directory it reads through
// dir_impl's records and layout interface, and a tree that pairs its
// directories with the primary's keeps each pairing in the primary
// directory's counterpart slot (dir_impl::counterpart), given to it when
// the image lists it.
#ifndef EDITABLEISO_TREE_MIRROR_H
#define EDITABLEISO_TREE_MIRROR_H

#include <memory>
#include <string>
#include <vector>

namespace dravik {

class dir_impl;
class dirrec;
class file_impl;
class pathts;

// One edit of one primary directory, as each tree is told it.
struct mirroredit {
    enum kind {
        addfile,   // a file added under text
        addlink,   // a symbolic link added under text (contents: none); a
                   // tree that has no links (Joliet) leaves it out
        adddir,    // a directory added under text
        replace,   // the contents of the file old replaced
        remove     // the file old taken out
    };
    kind what;
    dir_impl* at;       // the primary directory edited
    bool byname;        // text is a name people see (UTF-8), else a primary identifier
    std::string text;   // an addition's name or identifier
    const char* date;   // the edit's date (null for a replacement that keeps the dates)
    // replace, remove: the primary records of the file (one per extent),
    // and the name people see it under.
    std::vector<const dirrec*> old;
    std::string oldname;
    // Set before apply: the new contents, laid in the store (addfile,
    // replace), or the primary directory made, laid in the store and the
    // last sequence appended to it (adddir).
    file_impl* contents;
    dir_impl* made;
};

// What one tree makes of one edit, from its check to its commit.
class mirrorstep {
public:
    virtual ~mirrorstep() {}
    // Makes the tree's part of e, not yet final. Throws what the store or
    // the tree's checks throw, bad_alloc, with nothing of the tree changed.
    virtual void apply(const mirroredit& e) = 0;
    // Takes back what apply made. Takes no memory.
    virtual void undo() noexcept = 0;
    // Makes what apply made final. Takes no memory, cannot fail.
    virtual void commit() noexcept = 0;
};

// What an image that shares its loaded tree keeps of its own: a copy of
// each part named, taken from the tree as it is now (once per part), which
// the image exchanges in whenever it is served. Each throws bad_alloc,
// with the part then not kept and nothing changed.
class mirrorkeeper {
public:
    // The records and layout of a directory loaded from the source.
    virtual void keep(dir_impl* d) = 0;
    // A tree's path tables.
    virtual void keep(pathts* p) = 0;
    // The partition tree's copies of the directories made.
    virtual void keepcopies() = 0;

protected:
    ~mirrorkeeper() {}
};

class mirrortree {
public:
    virtual ~mirrortree() {}
    // Before an edit of the primary directory d that may change its
    // contents (and, with dirs, add a directory below it): has k keep
    // each part of this tree the edit may change. Throws what k throws.
    virtual void keepfor(const dir_impl* d, bool dirs, mirrorkeeper& k) const = 0;
    // What this tree will make of e, or null when it has no part in it.
    // Changes nothing. Throws invalid_argument (with the reason) when the
    // tree cannot make its part, which refuses the edit whole; bad_alloc.
    virtual std::unique_ptr<mirrorstep> check(const mirroredit& e) = 0;
};

} // namespace dravik

#endif
