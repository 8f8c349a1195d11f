# keyonread.com: stays resident and answers every BIOS keyboard read
# (INT 16h function 00h) that finds the buffer empty with an Esc keystroke, so
# a program that waits for a key goes on at once, while key tests
# (function 01h) still see an empty buffer.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    jmp install

old_vector:
    .word 0, 0

handler:
    cmpb $0x00, %ah
    jne chain
    pushw %ds
    pushw %bx
    movw $0x40, %bx
    movw %bx, %ds
    movw 0x1c, %bx               # buffer tail
    cmpw 0x1a, %bx               # buffer head
    jne done                     # something is waiting already
    movw $0x011b, (%bx)
    addw $2, %bx
    cmpw 0x82, %bx               # end of the buffer
    jb store
    movw 0x80, %bx               # start of the buffer
store:
    movw %bx, 0x1c
done:
    popw %bx
    popw %ds
chain:
    ljmp *%cs:old_vector

install:
    movw $0x3516, %ax            # the old INT 16h vector, to chain to
    int $0x21
    movw %bx, old_vector
    movw %es, old_vector + 2
    movw $0x2516, %ax
    movw $handler, %dx
    int $0x21
    movw $install + 15, %dx      # paragraphs kept, from the prefix on
    shrw $4, %dx
    movw $0x3100, %ax
    int $0x21
