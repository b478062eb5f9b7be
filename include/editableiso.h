/* editableiso: edit a bootable ISO 9660 image without writing it.
 *
 * The host hands the library a reader of an existing image; the library
 * checks its layout, loads its directory tree and path tables, lets the
 * host add files and directories and set the volume date, and serves the
 * edited image block by block through editableimg::getlbs.
 *
 * Every interface below is an abstract class of pure virtual operations
 * with no destructor in its table: an object begins with a pointer to its
 * table, whose slots are the operations in the order declared. No
 * operation lets an exception out; failures are null, 0 or false.
 * One thread at a time may call into the library.
 */
#ifndef EDITABLEISO_H
#define EDITABLEISO_H

#include <stdint.h>

#if defined(_WIN32)
#  define EDITABLEISO_CALL __cdecl
#  if defined(EDITABLEISO_BUILD)
#    define EDITABLEISO_API __declspec(dllexport)
#  else
#    define EDITABLEISO_API
#  endif
#else
#  define EDITABLEISO_CALL
#  define EDITABLEISO_API __attribute__((visibility("default")))
#endif

namespace dravik {

/* A reader implemented by the host. The library never releases one; the
 * host keeps it valid until the image that uses it is released. */
class datasrc {
public:
    /* Number of bytes the reader holds; INT64_MAX means "unknown". */
    virtual int64_t size() = 0;
    /* Stores exactly len bytes from offset into buf; true on success. */
    virtual bool read(uint64_t offset, void* buf, uint32_t len) = 0;

protected:
    ~datasrc() {}
};

class editableimg {
public:
    class file {
    public:
        /* First logical block of the file's contents in the edited image. */
        virtual uint32_t firstlb() noexcept = 0;

    protected:
        ~file() {}
    };

    class dir {
    public:
        /* Adds a file whose contents src supplies. id is the ISO 9660 file
         * identifier byte for byte (e.g. "README.TXT;1"); date is
         * YYYY-MM-DDThh:mm:ss[.f](Z|+hh:mm|-hh:mm). Returns null on any
         * refusal, and the image is then unchanged. src must stay valid
         * until the image is released. */
        virtual file* addfile(const char* id, const char* date,
                              datasrc* src) noexcept = 0;
        /* Adds an empty directory; null on any refusal. */
        virtual dir* adddir(const char* id, const char* date) noexcept = 0;

    protected:
        ~dir() {}
    };

    /* Destroys the image and every object obtained from it. */
    virtual void release() noexcept = 0;
    /* The root directory; the same pointer on every call. */
    virtual dir* root() noexcept = 0;
    /* Logical block size L in bytes (from the primary volume descriptor). */
    virtual uint16_t lbsize() noexcept = 0;
    /* Number of logical blocks of the edited image; 0 on failure. */
    virtual uint32_t lbcnt() noexcept = 0;
    /* Writes count blocks from lb into buf (count * L bytes); 1 or 0. */
    virtual int32_t getlbs(uint32_t lb, uint32_t count, void* buf) noexcept = 0;
    /* Sets the volume modification date from text; 1, or 0 and unchanged. */
    virtual int32_t setdate(const char* text) noexcept = 0;

protected:
    ~editableimg() {}
};

/* The extended interface.
 *
 * A host asks for it by setting EDITABLEISO_EXTENDED in create_editableiso's
 * blocksize argument (create_editableiso(src, 2048 | EDITABLEISO_EXTENDED)).
 * A library without it refuses that value (null), as it refuses every
 * flag bit it does not know, so a host probes with the flag and, on null,
 * opens the image again without it and uses only the interfaces above.
 * In the extended mode:
 *
 *  - the image object is an editableimgex: static_cast the editableimg*
 *    that create_editableiso returned (single inheritance, same address);
 *  - every directory the library hands out (root(), adddir(), and the
 *    operations below) is an editableimgex::exdir: exroot() returns the
 *    root as one, and a static_cast of any editableimg::dir* it handed out
 *    is equally valid;
 *  - the files that the operations below return are editableimgex::exfile
 *    (addfile keeps returning the plain editableimg::file);
 *  - the system use areas of the source's directory records (Rock Ridge,
 *    SUSP) are kept and their block numbers (continuation areas CE,
 *    relocations CL and PL) follow the blocks they name, instead of being
 *    served as zeros;
 *  - entries added in a Rock Ridge tree (by name, and by identifier with
 *    the name the identifier gives without its version and a final dot)
 *    get NM, PX and TF entries, and a continuation area in a block of
 *    their own where the record has no room for them.
 *
 * Opened without the flag, the image serves exactly what it served before
 * the extended interface existed, and its objects must be used through the
 * interfaces above only.
 *
 * The operations inherited from editableimg, dir and file work in both
 * modes exactly as documented above. New slots are appended after the old
 * ones: an object of a derived interface still works for a caller that
 * knows only its base. Every operation below follows the same rules: no
 * exception leaves, null or 0 on refusal, and a refused call changes
 * nothing.
 *
 * Names are UTF-8 names as people see them: the Rock Ridge name (NM) where
 * the entry has one, else the name given to addfilename or adddirname,
 * else the ISO 9660 identifier with its version (";1") and a trailing dot
 * dropped. A lookup matches a name exactly first, else ignoring the case
 * of ASCII letters when exactly one entry matches so. A name is 1 to 255
 * bytes, without '/' or NUL, and neither "." nor "..".
 */
#define EDITABLEISO_EXTENDED 0x80000000u

/* POSIX attributes of an entry added by name (Rock Ridge PX). A null
 * pointer means the defaults: mode 0444 for a file, 0555 for a directory,
 * uid 0, gid 0. mode holds only permission bits (07777); the library sets
 * the file type bits. Unused in a tree without Rock Ridge. */
struct exattrs {
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
};

class editableimgex : public editableimg {
public:
    /* One file entry of a directory, found or added by name. */
    class exfile : public editableimg::file {
    public:
        /* firstlb() (inherited): the first block of the entry's contents
         * now; 0 once the entry is removed. */
        /* Size of the entry's contents in bytes now; 0 once it is removed. */
        virtual uint64_t length() noexcept = 0;

    protected:
        ~exfile() {}
    };

    class exdir : public editableimg::dir {
    public:
        /* The sub-directory called name, of the source or added, or null.
         * A directory relocated under rr_moved (Rock Ridge CL) is found by
         * the name of the placeholder that stands for it. */
        virtual exdir* lookupdir(const char* name) noexcept = 0;
        /* The file called name, or null. The same object on every call for
         * the same entry, valid until the image is released. */
        virtual exfile* lookupfile(const char* name) noexcept = 0;
        /* Adds a file called name whose contents src supplies (4 GiB or more
         * is recorded as several extents). The library makes a unique ISO
         * 9660 identifier in the source's interchange level (upper-case
         * d-characters, 8.3 at level 1, a numeric suffix on a collision)
         * and, in a Rock Ridge tree, writes NM, PX (attrs, or the defaults
         * when null) and TF. date as for addfile. Null when a lookup of
         * name finds an entry, or on any refusal of addfile. */
        virtual exfile* addfilename(const char* name, const char* date, datasrc* src,
                                    const exattrs* attrs) noexcept = 0;
        /* Adds an empty directory called name, as addfilename. */
        virtual exdir* adddirname(const char* name, const char* date,
                                  const exattrs* attrs) noexcept = 0;
        /* Replaces the contents of the existing file called name with src:
         * identifier, place and system use data stay, extent and length
         * follow src (one extent, or several at 4 GiB or more); date, when
         * not null, becomes the record's date. A boot image named by the
         * boot catalog may be replaced: the catalog then names the new
         * contents, and a boot info table the source carried is written
         * into them. Returns the file's object (as lookupfile), or null. */
        virtual exfile* replacefile(const char* name, const char* date,
                                    datasrc* src) noexcept = 0;
        /* Removes the file called name from the directory; its blocks may
         * stay in the image, unreferenced. 1, or 0 and unchanged. */
        virtual int32_t removefile(const char* name) noexcept = 0;

    protected:
        ~exdir() {}
    };

    /* The root directory, the same object as root(). */
    virtual exdir* exroot() noexcept = 0;
    /* 1 when the source's tree carries Rock Ridge (SUSP SP at the root), else 0. */
    virtual int32_t rockridge() noexcept = 0;

protected:
    ~editableimgex() {}
};

/* Images that share one loaded tree.
 *
 * A host that serves many edited images of one source asks for this by
 * setting EDITABLEISO_SHARED together with EDITABLEISO_EXTENDED
 * (create_editableiso(src, 2048 | EDITABLEISO_EXTENDED | EDITABLEISO_SHARED)).
 * A library without it refuses that value (null), so a host probes with
 * both flags, then with EDITABLEISO_EXTENDED alone, then with neither.
 * The image object is then an editableimgsh (static_cast, as above), and
 * everything said of the extended mode holds.
 *
 * openfurther() opens a further image of the same source that shares the
 * tree the first one loaded: it serves exactly what an image of the same
 * source opened on its own would serve with the same edits, but holds
 * only what its own edits need (a copy of each source directory it edits
 * or looks a file up in, of the path tables when it adds a directory, and
 * of the block map once it adds, replaces or removes anything). The images of one source are equals: each one is
 * released on its own, in any order, and the tree goes with the last;
 * an object obtained from one image belongs to that image only. The
 * source reader must stay valid until the last of them is released. One
 * thread at a time may call into all the images of one source together.
 */
#define EDITABLEISO_SHARED 0x40000000u

class editableimgsh : public editableimgex {
public:
    /* A further image of this image's source, unedited, sharing its
     * loaded tree; null when memory fails. */
    virtual editableimgsh* openfurther() noexcept = 0;

protected:
    ~editableimgsh() {}
};

} // namespace dravik

extern "C" {
/* Opens src with sector size blocksize (2048, 4096, 8192, 16384 or 32768),
 * optionally ORed with EDITABLEISO_EXTENDED (then the result is an
 * editableimgex) and also EDITABLEISO_SHARED (an editableimgsh); null if
 * the size, a flag or the image is refused. */
EDITABLEISO_API dravik::editableimg* EDITABLEISO_CALL
create_editableiso(dravik::datasrc* src, uint32_t blocksize) noexcept;

/* Installs the functions through which the library takes and returns all
 * its memory. Install before create_editableiso; keep them valid while any
 * image exists (on Windows: until the library is unloaded). */
EDITABLEISO_API void EDITABLEISO_CALL
setmemfuns(void* (EDITABLEISO_CALL* alloc)(uint32_t size),
           void (EDITABLEISO_CALL* release)(void* p)) noexcept;
}

#endif
