// The library's own exception classes. Each carries a fixed text and the
// reason of the refusal (runtime/reason.h); they are thrown by value and
// caught as std::exception at the host boundary, where they become null or
// 0 and the reason is kept in the image's record. The standard exceptions
// the library throws with their fixed messages (invalid_argument,
// overflow_error, length_error, and the standard exception itself for a
// failed read of an added file) get their reasons from those messages
// where they are caught (dravik::caught). refused<E> is a standard
// exception E with a reason, for refusals that have no fixed message.
#ifndef EDITABLEISO_RUNTIME_ERRORS_H
#define EDITABLEISO_RUNTIME_ERRORS_H

#include "runtime/reason.h"

#include <exception>

// What every exception of the library carries besides its own text.
class reasoned {
public:
    explicit reasoned(const dravik::reason& r) noexcept : why(r) {}
    const dravik::reason& cause() const noexcept { return why; }

private:
    dravik::reason why;
};

// The source breaks a rule of ISO 9660 or El Torito that the library checks.
class error_badfmt : public std::exception, public reasoned {
public:
    explicit error_badfmt(const dravik::reason& r) noexcept : reasoned(r) {}
    const char* what() const noexcept override;
};

// The library's own bookkeeping is inconsistent (or two structures of the
// source claim one block).
class error_internal : public std::exception, public reasoned {
public:
    explicit error_internal(const dravik::reason& r) noexcept : reasoned(r) {}
    const char* what() const noexcept override;
};

// The source is valid but uses a feature the library does not handle.
class error_unsupfmt : public std::exception, public reasoned {
public:
    explicit error_unsupfmt(const dravik::reason& r) noexcept : reasoned(r) {}
    const char* what() const noexcept override;
};

// A reader of the source reported a failed read or cannot tell its size.
class error_io : public std::exception, public reasoned {
public:
    explicit error_io(const dravik::reason& r) noexcept : reasoned(r) {}
    const char* what() const noexcept override;
};

// A failed read of the source at block lb.
inline error_io readfail(uint64_t lb) noexcept
{
    return error_io(dravik::because(dravik::ix_read, "the source could not be read at block ", lb));
}

// Throws the exception of the class named, with the reason (code, and
// the sentence as dravik::because makes it), when c holds. The sentence
// is made only then.
#define EDITABLEISO_THROW_IF(name, cls)                                                            \
    inline void name(bool c, int32_t code, const char* head, uint64_t n = dravik::nonum,           \
                     const char* tail = "", uint64_t m = dravik::nonum, const char* tail2 = "")    \
    {                                                                                              \
        if (c)                                                                                     \
            throw cls(dravik::because(code, head, n, tail, m, tail2));                             \
    }
EDITABLEISO_THROW_IF(badfmt_if, error_badfmt)
EDITABLEISO_THROW_IF(unsupfmt_if, error_unsupfmt)
EDITABLEISO_THROW_IF(internal_if, error_internal)
#undef EDITABLEISO_THROW_IF

template <class E> class refused : public E, public reasoned {
public:
    explicit refused(const dravik::reason& r) : E(r.text), reasoned(r) {}
};

#endif
