// The one way the tools open a source image: a local path or an http://
// or https:// URL.
#ifndef EDITISO_UPSTREAM_OPEN_H
#define EDITISO_UPSTREAM_OPEN_H

#include "options.h"
#include "source.h"

#include <memory>
#include <string>

namespace upstream {

// True when path is an http:// or https:// URL (scheme in any case).
bool is_url(const std::string& path);

// Opens path: a URL through the block cache and libcurl as opt says, any
// other path as a local file. Returns null and a one-line reason in *why
// when it cannot be read.
std::shared_ptr<source> open_source(const std::string& path, const options& opt, std::string* why);

} // namespace upstream

#endif
