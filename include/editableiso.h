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
 * One thread at a time may call into the library, except for the reads
 * of sealed images (editableimgix::seal).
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
 * host keeps it valid until the image that uses it is released. Its
 * destructor is protected and not virtual, as in every interface here (the
 * table has no destructor slot): derive a reader `final`, or give it a
 * virtual or protected destructor of its own. */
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

/* Inspection: the tree, the image's facts and the reasons of refusals.
 *
 * A host asks for it by setting EDITABLEISO_INSPECT together with
 * EDITABLEISO_EXTENDED, and optionally EDITABLEISO_SHARED
 * (create_editableiso(src, 2048 | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT)).
 * A library without it refuses that value (null), so a host probes with
 * the flag and falls back as above. In this mode:
 *
 *  - src must be a datasrcx: before create_editableiso returns null, the
 *    library calls its refused() once with the reason (the flags, the
 *    sector size, the image's layout, memory);
 *  - the image object is an editableimgix (static_cast, as above; it is an
 *    editableimgsh too, whose openfurther() refuses unless the image was
 *    opened with EDITABLEISO_SHARED), and every directory it hands out is
 *    an editableimgix::ixdir;
 *  - everything said of the extended mode, and with EDITABLEISO_SHARED of
 *    the shared one, holds, and the image serves the same bytes as an
 *    image opened without EDITABLEISO_INSPECT.
 *
 * Every operation of the image and of its directories that refuses, old
 * and new, keeps the reason: reason() returns it until the next refusal.
 * Strings the operations below hand out are UTF-8 (or the recorded bytes),
 * NUL-terminated, owned by the image and valid until the next call into
 * the image (of any of its objects).
 */
#define EDITABLEISO_INSPECT 0x10000000u

/* Reasons of refusals. The codes are stable: a code keeps its value and its
 * meaning in every later version, new ones are appended; the sentence that
 * comes with a code says the particulars ("directory loop at block 24",
 * "boot catalog entry 2: image past the volume") and may be worded
 * differently in a later version. */
enum ixcode {
    ix_none = 0,          /* no refusal yet */
    ix_memory = 1,        /* memory ran out */
    ix_flags = 2,         /* a flag bit or a sector size this library refuses */
    ix_read = 3,          /* the source could not be read, or its size told */
    ix_notiso = 4,        /* no ISO 9660 primary volume descriptor at sector 16 */
    ix_descriptors = 5,   /* the volume descriptor set breaks a rule or is not handled */
    ix_truncated = 6,     /* the source is shorter than the volume it describes */
    ix_bootcatalog = 7,   /* the El Torito boot record or catalog */
    ix_pathtables = 8,    /* the path tables */
    ix_record = 9,        /* a malformed directory record or directory */
    ix_loop = 10,         /* a directory loop, or a tree deeper than the library loads */
    ix_overlap = 11,      /* two structures of the source claim the same blocks */
    ix_susp = 12,         /* SUSP or Rock Ridge entries the library cannot keep */
    ix_joliet = 13,       /* the Joliet tree, or an edit it cannot follow */
    ix_partition = 14,    /* a partition descriptor tree or partition offset */
    ix_sysarea = 15,      /* the system area (MBR, GPT, APM) */
    ix_unsupported = 16,  /* a valid layout the library does not handle */
    ix_argument = 17,     /* a name, identifier, text or argument refused */
    ix_date = 18,         /* a date the grammar or the field's range refuses */
    ix_exists = 19,       /* an entry of that name or identifier exists */
    ix_notfound = 20,     /* no entry of that name, or no such index */
    ix_full = 21,         /* no room: the block space, a directory, the path tables */
    ix_filesize = 22,     /* an added file's size refused or changed */
    ix_fileread = 23,     /* a reader of an added file failed */
    ix_bootimage = 24,    /* a boot image an edit cannot follow */
    ix_mode = 25,         /* not in this mode (or not in this tree, e.g. no Rock Ridge) */
    ix_range = 26,        /* a block range outside the image */
    ix_internal = 27      /* the library's own bookkeeping failed */
};

/* A reader that also hears why an open was refused. */
class datasrcx : public datasrc {
public:
    /* Called at most once per create_editableiso, just before it returns
     * null: code is an ixcode, text a short English sentence valid during
     * the call only. Must not call into the library. */
    virtual void refused(int32_t code, const char* text) = 0;

protected:
    ~datasrcx() {}
};

/* One entry of a directory as it stands now. */
enum ixkind { ix_file = 1, ix_directory = 2, ix_symlink = 3 };

struct ixentry {
    const char* name;    /* the name people see (see "Names" above) */
    const char* id;      /* the ISO 9660 identifier, byte for byte ("A.TXT;1") */
    const char* date;    /* the record's recording date, YYYY-MM-DDThh:mm:ss+hh:mm */
    const char* target;  /* a symbolic link's target (Rock Ridge SL), else "" */
    uint64_t length;     /* bytes: every extent of a file; a directory's data length */
    uint32_t kind;       /* an ixkind: a symbolic link where Rock Ridge says so */
    uint32_t firstlb;    /* the first block of the contents now (0 for none) */
    uint32_t hasattrs;   /* 1 when mode, uid and gid come from Rock Ridge PX */
    uint32_t mode;       /* PX file mode, type bits included (0 without PX) */
    uint32_t uid;
    uint32_t gid;
};

/* One El Torito boot entry of the edited image. */
struct ixboot {
    const char* path;    /* path of a directory record naming the image ("/isolinux/isolinux.bin"), else "" */
    uint64_t length;     /* that record's data length, else 0 */
    uint32_t lb;         /* the image's first block now, in logical blocks */
    uint32_t platform;   /* El Torito platform id of its section: 0 x86, 1 PowerPC, 2 Mac, 0xEF UEFI */
    uint32_t emulation;  /* 0 none, 1-3 1.2/1.44/2.88 MB floppy, 4 hard disk */
    uint32_t loadsize;   /* Sector Count: 512-byte virtual sectors loaded */
    uint32_t bootable;   /* 1 for a bootable entry (indicator 0x88) */
    uint32_t infotable;  /* 1 when the image carries a boot info table the library keeps */
};

/* Facts of the edited image. */
#define IX_ROCKRIDGE 1u       /* the tree carries Rock Ridge */
#define IX_JOLIET 2u          /* a Joliet supplementary tree */
#define IX_PARTITION 4u       /* a partition-offset tree (a second descriptor set inside) */
#define IX_TRAILING 8u        /* data after the volume, kept after everything added */
#define IX_SYSMAINTAINED 16u  /* the system area is maintained (follows the edit) */
#define IX_SA_MBR 1u          /* system area kinds */
#define IX_SA_GPT 2u
#define IX_SA_APM 4u
#define IX_SA_OTHER 8u        /* bytes in the system area that are none of the above */

struct ixfacts {
    const char* volid;    /* the primary volume identifier, trailing spaces dropped */
    const char* sysarea;  /* why the system area is kept as is, or "" */
    uint32_t flags;       /* IX_ROCKRIDGE | IX_JOLIET | ... */
    uint32_t sakinds;     /* IX_SA_MBR | IX_SA_GPT | ..., 0 for an empty system area */
    uint32_t bootcount;   /* El Torito boot entries (bootentry indexes) */
    uint32_t catalog;     /* the boot catalog's block now, 0 without one */
    uint32_t lbcnt;       /* blocks of the edited image, as lbcnt() */
    uint32_t volspace;    /* the source's volume space size in blocks */
};

class editableimgix : public editableimgsh {
public:
    class ixdir : public editableimgex::exdir {
    public:
        /* Entries of the directory now, its self and parent records left
         * out (a file of several extents counts once). 0 also on refusal. */
        virtual uint32_t count() noexcept = 0;
        /* The entry at index i (0 <= i < count()) in the order the
         * directory is served, into *out; 1, or 0 and *out unchanged. An
         * index names an entry until the next edit of the directory. */
        virtual int32_t entry(uint32_t i, ixentry* out) noexcept = 0;
        /* The directory at index i as an ixdir (a relocated one where its
         * placeholder stands); null when it is not a directory. */
        virtual ixdir* entrydir(uint32_t i) noexcept = 0;
        /* Adds a Rock Ridge symbolic link called name to target (SL), with
         * attrs as addfilename (mode 0777 by default, PX mode 0120777), NM
         * and TF as addfilename, and no contents. Joliet has no links: a
         * Joliet tree gets no record of it. 1, or 0 and unchanged: also in
         * a tree without Rock Ridge (ix_mode), for an empty target or one
         * whose SL entries overflow a continuation area (ix_argument). */
        virtual int32_t addsymlinkname(const char* name, const char* date, const char* target,
                                       const exattrs* attrs) noexcept = 0;

    protected:
        ~ixdir() {}
    };

    /* The root directory, the same object as root(). */
    virtual ixdir* ixroot() noexcept = 0;
    /* The code of the last refusal of any operation of this image or its
     * objects (ix_none before the first), and, when text is not null, its
     * sentence in *text ("" for none). */
    virtual int32_t reason(const char** text) noexcept = 0;
    /* The image's facts now, into *out; 1, or 0. */
    virtual int32_t facts(ixfacts* out) noexcept = 0;
    /* El Torito boot entry i (0 <= i < facts' bootcount), in catalog order,
     * into *out; 1, or 0. */
    virtual int32_t bootentry(uint32_t i, ixboot* out) noexcept = 0;
    /* Sets the primary and Joliet volume identifiers to text (d-characters
     * in the primary, up to 32; the same text in Joliet, up to 16
     * characters); 1, or 0 and unchanged. */
    virtual int32_t setvolid(const char* text) noexcept = 0;
    /* Seals the image: from now on it serves exactly what it serves now,
     * and every edit of it and of its objects is refused (null or 0,
     * nothing changed). Its getlbs, lbcnt, lbsize and srcrun may then be
     * called from any number of threads at once, on this image and on
     * other sealed images (of its family or not), while one other thread
     * at a time calls into the other images. The reads of a sealed image
     * change nothing shared (a failed one leaves reason() as it was),
     * take no lock and use no atomic operation, so
     * that they work the same in the Windows DLL, whose thread primitives
     * are inert; its source reader and the readers of its added files must
     * then allow concurrent reads. Its other operations are called as
     * before, one thread at a time with every other image's, and release()
     * only once its reads are over. Sealing renders each block the library
     * makes once, and keeps those that differ from the source blocks they
     * replace. 1 (also when sealed already), or 0 and the image as it was
     * (memory, a failed read), reason() then saying why: ix_memory, ix_read
     * for the source's reader, ix_fileread for an added file's. */
    virtual int32_t seal() noexcept = 0;
    /* Where block lb of a sealed image comes from: 1 when it is the
     * source's own block, unchanged, with its byte offset in the source in
     * *offset and in *count the number of blocks from lb on that follow it
     * there unchanged (a host may send them straight from the source's
     * file); 2 when it is not, with in *count the number of blocks from lb
     * on of which none is; 0 when the image is not sealed or lb is not below
     * lbcnt(). */
    virtual int32_t srcrun(uint32_t lb, uint64_t* offset, uint32_t* count) noexcept = 0;

protected:
    ~editableimgix() {}
};

/* Inspection, second level: where an entry's contents lie.
 *
 * A host asks for it by setting EDITABLEISO_INSPECT2 together with
 * EDITABLEISO_EXTENDED and EDITABLEISO_INSPECT, and optionally
 * EDITABLEISO_SHARED (create_editableiso(src, 2048 | EDITABLEISO_EXTENDED |
 * EDITABLEISO_INSPECT | EDITABLEISO_INSPECT2)). A library without it
 * refuses that value (null, src told ix_flags), so a host probes with the
 * flag and, on null, opens the image again without it. The image object
 * is then an editableimgix2 (static_cast, as above); everything said of
 * the inspection mode holds, and the image serves the same bytes as an
 * image opened without EDITABLEISO_INSPECT2. Opened without the flag, the
 * operations below refuse (ix_mode).
 */
#define EDITABLEISO_INSPECT2 0x20000000u

/* One extent of an entry: length bytes from block lb on. */
struct ixextent {
    uint64_t length;     /* the extent's data length in bytes */
    uint32_t lb;         /* its first logical block now (0 for an empty one) */
    uint32_t reserved;   /* 0 */
};

/* The UDF volume of an ISO 9660 / UDF bridge as the image serves it now. */
#define IX_UDF_EDITED 1u  /* edits by name are made in the UDF tree too */
struct ixudf {
    uint16_t revision;    /* the domain's UDF revision, BCD: 0x0102, 0x0260, ... */
    uint16_t reserved;    /* 0 */
    uint32_t flags;       /* IX_UDF_EDITED */
    uint32_t files, dirs; /* the integrity descriptor's counts now */
    uint32_t partstart;   /* the partition's first block */
    uint32_t partblocks;  /* its length in blocks now */
};

class editableimgix2 : public editableimgix {
public:
    /* The number of extents of entry i of d (d a directory of this image,
     * i as for ixdir::entry): 1 for a directory and for a file of one
     * record, one per record for a file recorded in several (ISO 9660
     * multi-extent, an added file of 4 GiB or more); 0 on refusal, also
     * for a file recorded interleaved (file unit size not 0). */
    virtual uint32_t extentcount(editableimgix::ixdir* d, uint32_t i) noexcept = 0;
    /* Extent k (0 <= k < extentcount(d, i)) of entry i of d, in the order
     * the file's bytes follow (the order of its records), into *out; 1, or
     * 0 and *out unchanged. */
    virtual int32_t extent(editableimgix::ixdir* d, uint32_t i, uint32_t k,
                           ixextent* out) noexcept = 0;
    /* The image's UDF volume (a bridge's) into *out: 1; 0 and *out
     * unchanged for an image without one (ix_notfound) or on refusal. */
    virtual int32_t udf(ixudf* out) noexcept = 0;

protected:
    ~editableimgix2() {}
};

} // namespace dravik

extern "C" {
/* Opens src with sector size blocksize (2048, 4096, 8192, 16384 or 32768),
 * optionally ORed with EDITABLEISO_EXTENDED (then the result is an
 * editableimgex) and also EDITABLEISO_SHARED (an editableimgsh) or
 * EDITABLEISO_INSPECT (an editableimgix, src a datasrcx told why on
 * refusal), with it also EDITABLEISO_INSPECT2 (an editableimgix2); null
 * if the size, a flag or the image is refused. */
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
