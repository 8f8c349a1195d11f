/* A flat .COM image: everything in one segment, loaded at offset 100h, the
   start-up first. Uninitialised data follows the image and is zeroed by the
   start-up; the stack sits at the top of the segment. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.* .data.rel.ro*) }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    /* Nothing here runs constructors: there must be none. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported")
    /* Room for the stack between the data and the top of the segment. */
    ASSERT(__bss_end <= 0xF000, "the program does not fit its 64 KiB segment")
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.debug*) }
}
