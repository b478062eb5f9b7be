// The forms of names in a Joliet tree (UCS-2 big-endian identifiers): what
// a primary identifier or a name people see becomes there, and the keys
// under which two identifiers collide, case aside, as Windows compares.
#ifndef EDITABLEISO_TREE_JOLIET_NAMES_H
#define EDITABLEISO_TREE_JOLIET_NAMES_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {
namespace joliet {

// Characters of a name at most, in a Joliet identifier; of a tree
// mastered with longer ones (-joliet-long).
const size_t maxlen = 64, longlen = 103;

// A Joliet identifier folded to ASCII upper case, or empty when it holds
// a character outside ASCII.
std::string foldedjoliet(const std::string& j);
// The ASCII name of a primary identifier (plainname: "README.TXT;1" is
// README.TXT) folded to ASCII upper case.
std::string foldedplain(const std::string& id);
// What two Joliet identifiers that collide share: an ASCII one folded to
// upper case, any other as it is.
std::string collision(const std::string& j);
// The code points of the UTF-8 text s, or false for text that is not.
bool decode(const std::string& s, std::vector<uint32_t>* out);
// The bytes of s, each one character; a byte outside ASCII has no UCS-2
// form of its own (it is no d-character, and no UTF-8 here) and becomes '_'.
std::vector<uint32_t> bytewise(const std::string& s);
// The UCS-2 big-endian identifier j with ASCII letters folded to upper
// case (as Windows compares).
std::string folded(std::string j);
// UCS-2 big-endian of the code points u, at most n of them.
std::string ucs2(const std::vector<uint32_t>& u, size_t n);
// The code points u with suffix (empty, or "_N" on a collision), at most
// max of them. A name that fits with the suffix takes it at its end; one
// that does not keeps its extension (after its last '.', neither its
// first nor its last character), as xorriso does: the part before the
// '.' is cut, the suffix ends that part, and an extension of more than
// three characters keeps only the room that part leaves, three at least.
std::vector<uint32_t> cut(const std::vector<uint32_t>& u, size_t max, const std::string& suffix);
// The code points u with the characters Joliet forbids (outside UCS-2,
// control characters, * / : ; ? \) replaced by '_'.
std::vector<uint32_t> allowed(std::vector<uint32_t> u);

} // namespace joliet
} // namespace dravik

#endif
