// Streaming an edited image out: large getlbs runs, written to a file
// descriptor, with a progress line on standard error when asked.
#ifndef EDITISO_WRITE_H
#define EDITISO_WRITE_H

#include "editableiso.h"

#include <stddef.h>
#include <string>

namespace editiso {

// Blocks asked of the library per getlbs call (8 MiB of 2048-byte blocks).
const uint32_t write_run = 4096;

// Writes every block of img to fd, in order. progress: a line on standard
// error with the share written, the rate and the time left, redrawn a few
// times a second. Returns 0, or 1 with the reason in *why.
int write_image(dravik::editableimg* img, int fd, bool progress, std::string* why);

// Writes the n bytes at p to fd, again where a write is interrupted or
// short; false on a failed write.
bool write_all(int fd, const unsigned char* p, size_t n);

} // namespace editiso

#endif
