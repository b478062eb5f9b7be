/*
 * Formats times as UTC text; the log clock keeps its last text and reformats when the second
 * changes.
 */
#include "httpdate.h"

#include "editor.h"

namespace editiso {

std::string http_date(time_t t)
{
    return utc_text(t, "%a, %d %b %Y %H:%M:%S GMT");
}

const std::string& log_clock::now()
{
    const time_t t = time(nullptr);
    if (t != second) {
        second = t;
        text = utc_text(t, "%Y-%m-%dT%H:%M:%SZ");
    }
    return text;
}

} // namespace editiso
