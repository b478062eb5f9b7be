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

} // namespace dravik

extern "C" {
/* Opens src with sector size blocksize (2048, 4096, 8192, 16384 or 32768);
 * null if the size or the image is refused. */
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
