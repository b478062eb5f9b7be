// The end of the DLL's .eh_frame section: a zero length word, which ends
// the unwinder's walk. This object is linked after every archive, so the
// word follows the frame entries of the C++ runtime as well.
asm(".section .eh_frame,\"dr\"\n"
    ".p2align 2\n"
    ".long 0\n"
    ".text\n");
