// Kernel command lines in boot loader configurations: which files of an
// image are configurations, and a copy of one whose kernel lines carry
// extra arguments.
#ifndef EDITISO_CMDLINE_H
#define EDITISO_CMDLINE_H

#include <string>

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

} // namespace editiso

#endif
