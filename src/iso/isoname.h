// Between the names people use and ISO 9660 file identifiers (7.5, 7.6):
// the name a reader without Rock Ridge shows for an identifier, the test
// of interchange level 1, and the making of a fresh identifier for a name.
#ifndef EDITABLEISO_ISO_ISONAME_H
#define EDITABLEISO_ISO_ISONAME_H

#include <boost/function.hpp>
#include <string>

namespace dravik {

// The identifier as readers show it: the version (";1") and then a trailing
// dot dropped ("README.;1" -> "README", "A.TXT;1" -> "A.TXT").
std::string plainname(const std::string& id);

// s with its ASCII letters in lower case: two strings are sameletters()
// exactly when these are equal.
std::string lowerletters(std::string s);

// True when a and b are equal ignoring the case of ASCII letters.
bool sameletters(const std::string& a, const std::string& b);

// True when the file (or, for dir, directory) identifier id fits
// interchange level 1: d-characters, a name of at most 8 and an extension
// of at most 3 (a directory: at most 8, no dot), the version ";1" to ";9"
// at most; the self and parent identifiers fit.
bool fitslevel1(const std::string& id, bool dir);

// True when name is one a host may give: 1 to 255 bytes, no '/' or NUL,
// neither "." nor "..".
bool validname(const std::string& name);

// A file identifier ("NAME.EXT;1") or directory identifier ("NAME") for
// name, of d-characters (letters upper-cased, every other byte '_'), 8.3
// when level1, else at most 30 (a directory 31) characters; when taken
// says the plain name is in use, the name is shortened by and suffixed
// with "_1", "_2", .... Throws invalid_argument when every suffix is taken.
std::string makeid(const std::string& name, bool dir, bool level1,
                   const boost::function<bool(const std::string&)>& taken);

} // namespace dravik

#endif
