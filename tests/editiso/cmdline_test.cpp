// Kernel arguments added to boot loader configurations: which lines change
// and how, as a table of configurations.
#include "cmdline.h"

#include <gtest/gtest.h>

using editiso::add_kernel_args;
using editiso::config_kind;
using editiso::loader;

namespace {

struct cfgcase {
    const char* what;
    loader kind;
    const char* text;
    const char* args;
    const char* want; // null: unchanged
};

const cfgcase cases[] = {
    {"a Debian installer label: before the --- of the installed system", loader::syslinux,
     "label install\n  kernel /install/vmlinuz\n  append vga=788 initrd=/install/initrd.gz --- quiet\n",
     "inst.ks=cdrom:/ks.cfg",
     "label install\n  kernel /install/vmlinuz\n  append vga=788 initrd=/install/initrd.gz inst.ks=cdrom:/ks.cfg --- quiet\n"},
    {"a local-boot label is left alone", loader::syslinux,
     "label local\n  localboot 0x80\n  append x\n", "a=1", nullptr},
    {"a menu module's APPEND is not a kernel line", loader::syslinux,
     "label menu\n  kernel vesamenu.c32\n  append txt.cfg\n", "a=1", nullptr},
    {"a kernel label without APPEND gets the global one's arguments and the new ones", loader::syslinux,
     "append initrd=/i.gz\nlabel a\n  kernel /vmlinuz\nlabel b\n  kernel /vmlinuz\n  append b=2\n", "a=1",
     "append initrd=/i.gz\nlabel a\n  kernel /vmlinuz\n  append initrd=/i.gz a=1\nlabel b\n  kernel /vmlinuz\n  append b=2 a=1\n"},
    {"upper-case keywords (an added line too), CRLF line ends and a last line without an end",
     loader::syslinux,
     "LABEL a\r\n  LINUX vmlinuz\r\n  APPEND quiet  \r\nLABEL b\r\n  KERNEL vmlinuz", "x=y",
     "LABEL a\r\n  LINUX vmlinuz\r\n  APPEND quiet x=y  \r\nLABEL b\r\n  KERNEL vmlinuz\r\n  APPEND x=y\r\n"},
    {"GRUB: an argument with ';' is quoted, before ---", loader::grub,
     "menuentry 'Install' {\n  linux /casper/vmlinuz quiet ---\n  initrd /casper/initrd\n}\n",
     "autoinstall ds=nocloud;s=/cdrom/nocloud/",
     "menuentry 'Install' {\n  linux /casper/vmlinuz quiet autoinstall 'ds=nocloud;s=/cdrom/nocloud/' ---\n  initrd /casper/initrd\n}\n"},
    {"GRUB: linuxefi and linux16, tabs kept, initrd untouched", loader::grub,
     "\tlinuxefi /images/pxeboot/vmlinuz inst.stage2=hd:LABEL=X quiet\n\tinitrdefi /i\nlinux16 /v\n",
     "inst.ks=cdrom:/ks.cfg",
     "\tlinuxefi /images/pxeboot/vmlinuz inst.stage2=hd:LABEL=X quiet inst.ks=cdrom:/ks.cfg\n\tinitrdefi /i\nlinux16 /v inst.ks=cdrom:/ks.cfg\n"},
    {"GRUB: no kernel line", loader::grub, "set timeout=5\nsearch --file /x\n", "a", nullptr},
    {"GRUB: a word that only starts with linux is not a kernel line", loader::grub,
     "linuxfoo /x\n#linux /y\n", "a", nullptr},
};

TEST(cmdline, table)
{
    for (const cfgcase& c : cases) {
        bool changed = true;
        const std::string got = add_kernel_args(c.kind, c.text, c.args, &changed);
        EXPECT_EQ(got, c.want ? c.want : c.text) << c.what;
        EXPECT_EQ(changed, c.want != nullptr) << c.what;
    }
}

// Removals, replacements and additions together, and the lines they leave.
struct editcase {
    const char* what;
    loader kind;
    const char* text;
    editiso::kernel_edit e;
    const char* want; // null: unchanged
};

const editcase edits[] = {
    {"a word and KEY=* removed before ---, not after", loader::grub,
     "linux /vmlinuz quiet splash vga=788 --- quiet\n", {"", {"quiet", "vga=*"}, {}},
     "linux /vmlinuz splash --- quiet\n"},
    {"KEY=* does not take a longer key", loader::grub, "linux /vmlinuz vga=1 vgaoff=1\n",
     {"", {"vga=*"}, {}}, "linux /vmlinuz vgaoff=1\n"},
    {"a replacement, by word and by KEY=*", loader::syslinux,
     "label i\n kernel /vmlinuz\n append console=tty0 quiet\n",
     {"", {}, {{"console=*", "console=ttyS0"}, {"quiet", "debug"}}},
     "label i\n kernel /vmlinuz\n append console=ttyS0 debug\n"},
    {"an argument on the line already is not added twice", loader::syslinux,
     "label i\n kernel /vmlinuz\n append inst.ks=cdrom:/ks.cfg quiet\n",
     {"inst.ks=cdrom:/ks.cfg a=1", {}, {}}, "label i\n kernel /vmlinuz\n append inst.ks=cdrom:/ks.cfg quiet a=1\n"},
    {"an argument given twice is added once", loader::grub, "linux /vmlinuz\n", {"a=1 b a=1", {}, {}},
     "linux /vmlinuz a=1 b\n"},
    {"nothing to add: unchanged", loader::grub, "linux /vmlinuz a=1\n", {"a=1", {}, {}}, nullptr},
    {"memtest86+ under linux16 is left alone", loader::grub,
     "linux16 /memtest86+.bin\nlinux /casper/vmlinuz quiet\n", {"x=1", {"quiet"}, {}},
     "linux16 /memtest86+.bin\nlinux /casper/vmlinuz x=1\n"},
    {"syslinux: memdisk, memtest and chain-loaded labels are left alone", loader::syslinux,
     "label m\n kernel memdisk\n append initrd=fd.img\nlabel t\n kernel /install/memtest\n"
     "label c\n kernel chain.c32\n append hd0\nlabel p\n kernel pxelinux.0\n",
     {"x=1", {}, {}}, nullptr},
    {"a removal on a label that inherits the global APPEND gives it its own", loader::syslinux,
     "append initrd=/i.gz quiet\nlabel a\n  kernel /vmlinuz\n", {"", {"quiet"}, {}},
     "append initrd=/i.gz quiet\nlabel a\n  kernel /vmlinuz\n  append initrd=/i.gz\n"},
    {"a quoted GRUB word is removed by its value", loader::grub,
     "linux /v 'ds=nocloud;s=/cdrom/' quiet\n", {"", {"ds=*"}, {}}, "linux /v quiet\n"},
};

TEST(cmdline, edits)
{
    for (const editcase& c : edits) {
        bool changed = true;
        const std::string got = editiso::edit_kernel_args(c.kind, c.text, c.e, &changed);
        EXPECT_EQ(got, c.want ? c.want : c.text) << c.what;
        EXPECT_EQ(changed, c.want != nullptr) << c.what;
    }
}

TEST(cmdline, replacement)
{
    const struct {
        const char* value;
        const char* old; // null: refused
        const char* now;
    } splits[] = {
        {"quiet=splash", "quiet", "splash"},
        {"console=tty0=console=ttyS0", "console=tty0", "console=ttyS0"},
        {"console=*=console=ttyS0,115200", "console=*", "console=ttyS0,115200"},
        {"quiet=vga=791", nullptr, nullptr},
        {"=x", nullptr, nullptr},
        {"quiet", nullptr, nullptr},
        {"a=b c", nullptr, nullptr},
    };
    for (const auto& c : splits) {
        std::pair<std::string, std::string> got;
        const bool ok = editiso::split_replacement(c.value, &got);
        EXPECT_EQ(ok, c.old != nullptr) << c.value;
        if (ok && c.old) {
            EXPECT_EQ(got.first, c.old) << c.value;
            EXPECT_EQ(got.second, c.now) << c.value;
        }
    }
}

TEST(cmdline, kinds)
{
    const struct {
        const char* path;
        loader kind;
    } kinds[] = {
        {"/isolinux/isolinux.cfg", loader::syslinux}, {"/ISOLINUX/TXT.CFG", loader::syslinux},
        {"/boot/syslinux/menu.cfg", loader::syslinux}, {"/syslinux.cfg", loader::syslinux},
        {"/boot/grub/grub.cfg", loader::grub},         {"/boot/grub/loopback.cfg", loader::grub},
        {"/EFI/BOOT/GRUB.CFG", loader::grub},          {"/docs/txt.cfg", loader::none},
        {"/isolinux/isolinux.bin", loader::none},      {"/ks.cfg", loader::none},
    };
    for (const auto& k : kinds)
        EXPECT_EQ(config_kind(k.path), k.kind) << k.path;
}

} // namespace
