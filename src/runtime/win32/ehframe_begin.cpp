// The start of the DLL's .eh_frame section. This object is linked before
// every other one, so the label below is the first byte of the section
// that the unwinder walks (frames.cpp registers it). It holds no code, so
// the assembler adds no frame entries of its own in front of the label.
asm(".section .eh_frame,\"dr\"\n"
    ".p2align 2\n"
    ".globl _ehframe_begin\n"
    "_ehframe_begin:\n"
    ".text\n");
