// The library's own exception classes. Each carries a fixed text and no
// data; they are thrown by value and caught as std::exception at the host
// boundary, where they become null or 0.
#ifndef EDITABLEISO_RUNTIME_ERRORS_H
#define EDITABLEISO_RUNTIME_ERRORS_H

#include <exception>

// The source breaks a rule of ISO 9660 or El Torito that the library checks.
class error_badfmt : public std::exception {
public:
    const char* what() const noexcept override;
};

// The library's own bookkeeping is inconsistent.
class error_internal : public std::exception {
public:
    const char* what() const noexcept override;
};

// The source is valid but uses a feature the library does not handle.
class error_unsupfmt : public std::exception {
public:
    const char* what() const noexcept override;
};

// A reader of the source reported a failed read or cannot tell its size.
class error_io : public std::exception {
public:
    const char* what() const noexcept override;
};

#endif
