#include "runtime/errors.h"

const char* error_badfmt::what() const noexcept { return "ISO 9660:1999 Bad Data Format"; }
const char* error_internal::what() const noexcept { return "ISO 9660:1999 Internal Error"; }
const char* error_unsupfmt::what() const noexcept { return "ISO 9660:1999 Unsupported Data Format"; }
const char* error_io::what() const noexcept { return "ISO 9660:1999 I/O Error"; }
