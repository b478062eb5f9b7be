/*
 * Chooses the reader by the path's prefix alone, so a path without an http or https scheme is
 * opened as a local file.
 */
#include "open.h"

#include "filesource.h"
#include "httpsource.h"

#include <strings.h>

namespace upstream {

bool is_url(const std::string& path)
{
    return strncasecmp(path.c_str(), "http://", 7) == 0 || strncasecmp(path.c_str(), "https://", 8) == 0;
}

std::shared_ptr<source> open_source(const std::string& path, const options& opt, std::string* why)
{
    if (is_url(path))
        return httpsource::open(path, opt, why);
    return filesource::open(path, why);
}

} // namespace upstream
