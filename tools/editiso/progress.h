// One line of progress on a terminal, redrawn in place: cut to the
// terminal's width less one column (so that it never wraps), each redraw
// padded over what the last one left, and ended with a newline before
// anything else is written.
#ifndef EDITISO_PROGRESS_H
#define EDITISO_PROGRESS_H

#include <cstdio>
#include <string>

namespace editiso {

// The width of the terminal on standard error: its size, else $COLUMNS,
// else 80.
size_t terminal_width();

class progress_line {
public:
    // Draws on out (not owned), width columns wide.
    progress_line(FILE* out, size_t width) : f(out), columns(width) {}
    // Ends the line drawn, if any.
    ~progress_line() { end(); }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // Redraws the line as text.
    void draw(const std::string& text);
    // Ends the line drawn, if any: what is written next starts a line.
    void end();

private:
    FILE* f;
    size_t columns;
    size_t drawn = 0; // characters of the line on screen
};

} // namespace editiso

#endif
