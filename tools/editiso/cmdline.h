// Kernel command lines in boot loader configurations: which files of an
// image are configurations, and a copy of one whose kernel lines carry
// extra arguments.
#ifndef EDITISO_CMDLINE_H
#define EDITISO_CMDLINE_H

#include <string>
#include <utility>
#include <vector>

namespace editiso {

enum class loader { none, syslinux, grub };

// What kind of configuration the file at path is: a .cfg file in a
// directory named isolinux or syslinux (or isolinux.cfg / syslinux.cfg
// anywhere) for syslinux; grub.cfg or loopback.cfg for GRUB.
loader config_kind(const std::string& path);

// Returns text with args added to each kernel line, every other byte kept
// (line ends included); *changed tells whether any line was. The arguments
// go before a "---" or "--" separator when the line has one (what follows
// it is for the installed system or for init), else at the end.
//  - syslinux: the APPEND line of every label that boots a kernel (KERNEL
//    or LINUX naming anything but a .c32 module); such a label without an
//    APPEND line of its own gets one, carrying the global APPEND's
//    arguments, which it would otherwise have inherited.
//  - GRUB: every linux, linuxefi and linux16 line; an argument with a
//    character GRUB's shell treats specially (";", "$", ...) is quoted.
std::string add_kernel_args(loader kind, const std::string& text, const std::string& args,
                            bool* changed);

// What to change on each kernel line: arguments to add (each one not on the
// line already), to remove (a word, or KEY=* for KEY with any value) and to
// replace (a word or KEY=* by a word), all before the line's "---" or "--".
struct kernel_edit {
    std::string add;
    std::vector<std::string> remove;
    std::vector<std::pair<std::string, std::string>> replace;
};

// Returns text with e made on each kernel line of the file (as
// add_kernel_args finds them; lines of images that are not Linux kernels,
// memtest86+, memdisk, .c32 modules and other chain-loaded ones, are left
// alone); *changed tells whether any line changed. A line added for a label
// keeps the file's case (APPEND where its KERNEL is upper-case). *found,
// when not null, tells whether the file has such a kernel line at all.
std::string edit_kernel_args(loader kind, const std::string& text, const kernel_edit& e,
                             bool* changed, bool* found = nullptr);

// Splits --replace-cmdline's OLD=NEW at its middle '=' (OLD and NEW may hold
// the same number of '=' each: console=tty0=console=ttyS0); false when the
// split is not clear (an even number of '=', or an empty side).
bool split_replacement(const std::string& value, std::pair<std::string, std::string>* out);

} // namespace editiso

#endif
