// One partition table of the system area (sectors 0 to 15): the MBR, the
// GPT, the Apple partition map. Each is one class behind this interface;
// the system area writes them, in turn, over its copy of the source's bytes.
#ifndef EDITABLEISO_SYSAREA_PTABLE_H
#define EDITABLEISO_SYSAREA_PTABLE_H

namespace dravik {

class ptable {
public:
    // What a table's recognition found in the source.
    enum found { absent, known, unknown };

    virtual ~ptable() {}
    ptable() = default;
    ptable(const ptable&) = delete;
    ptable& operator=(const ptable&) = delete;

    // Rewrites the table's fields in sa, the system area as the source has
    // it, with the places of what they point at now.
    virtual void write(unsigned char* sa) const = 0;
};

} // namespace dravik

#endif
