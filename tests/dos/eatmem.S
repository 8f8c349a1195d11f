# eatmem.com: stays resident holding all free memory but 66 KiB, so the next
# program gets just its own 64 KiB segment and little more: too little for
# any further allocation of 4 KiB.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    movw 0x02, %dx               # the segment past this program's block
    movw %cs, %ax
    subw %ax, %dx                # paragraphs from the prefix to there
    subw $0x1080, %dx            # leave 64 KiB and 2 KiB
    movw $0x3100, %ax
    int $0x21
