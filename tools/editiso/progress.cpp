/*
 * Redraws a line by going back to its first column and writing over it; drawn carries from one
 * draw to the next how much must be covered.
 */
#include "progress.h"

#include <algorithm>
#include <cstdlib>
#include <sys/ioctl.h>

namespace editiso {

size_t terminal_width()
{
    struct winsize ws;
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    const char* c = getenv("COLUMNS");
    const long n = c ? strtol(c, nullptr, 10) : 0;
    return n > 0 && n < 10000 ? size_t(n) : 80;
}

void progress_line::draw(const std::string& text)
{
    std::string line = text.substr(0, columns > 1 ? columns - 1 : 0);
    const size_t n = line.size();
    // After 10 characters a text of 6 gets 4 blanks, which wipe the old tail.
    if (n < drawn)
        line.append(drawn - n, ' ');
    drawn = std::max<size_t>(n, 1); // a line is pending, even an empty one
    fprintf(f, "\r%s", line.c_str());
    fflush(f);
}

void progress_line::end()
{
    if (drawn == 0)
        return;
    fputc('\n', f);
    fflush(f);
    drawn = 0;
}

} // namespace editiso
