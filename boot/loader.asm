; The disc's first program: a no-emulation boot image of four 512-byte
; sectors loaded by the BIOS at 07C0:0000.  It finds MBOOT.BIN in the root
; folder of the booted disc, loads it at 8000:0000 and starts it with the
; boot drive still in DL.
;
; The image writer fills the boot information table at bytes 8 to 63 (this
; image's block at byte 12); byte 16 states our length so that it does.

        bits 16
        org 0x7C00

MBOOT_SEG   equ 0x8000
BUFFER      equ 0x8400          ; one 2,048-byte block, just past us
MAX_BLOCKS  equ 32              ; 64 KiB, one segment

start:
        cli
        jmp 0x0000:main         ; FA EA 40 7C 00 00
        times 8 - ($ - $$) db 0
info_volume:    dd 0
info_block:     dd 0
info_length:    dd 2048
info_checksum:  dd 0
        times 0x40 - ($ - $$) db 0

main:
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        cld
        mov [drive], dl
        mov ah, 0x41
        mov bx, 0x55AA
        int 0x13
        jc .no_ext
        cmp bx, 0xAA55
        jne .no_ext
        test cl, 1
        jz .no_ext
        ; The primary volume descriptor names the root folder.
        mov eax, 16
        call read_block
        jc .read_error
        mov eax, [BUFFER + 158]
        mov [dir_block], eax
        mov eax, [BUFFER + 166]
        mov [dir_left], eax
        call find_mboot
        jc .not_found
        call load_mboot
        jc .read_error
        mov dl, [drive]
        jmp MBOOT_SEG:0x0000
.no_ext:
        mov si, msg_no_ext
        jmp fail
.read_error:
        mov si, msg_read
        jmp fail
.not_found:
        mov si, msg_missing
        jmp fail

; Walks the root folder block by block.  A record never spans a block: a
; length byte of 0 means the rest of the block is empty.
; Out: CF clear and file_block/file_left set when found.
find_mboot:
.block:
        cmp dword [dir_left], 0
        je .missing
        mov eax, [dir_block]
        call read_block
        jc .missing
        mov si, BUFFER
.record:
        cmp si, BUFFER + 2048
        jae .next_block
        movzx cx, byte [si]
        jcxz .next_block
        call match_name
        je .found
        add si, cx
        jmp .record
.next_block:
        inc dword [dir_block]
        sub dword [dir_left], 2048
        jbe .missing
        jmp .block
.found:
        mov eax, [si + 2]
        mov [file_block], eax
        mov eax, [si + 10]
        mov [file_left], eax
        clc
        ret
.missing:
        stc
        ret

; Compares the record at SI with "MBOOT.BIN", without regard to case and
; to a version after ';'.  ZF set on a match.  Keeps SI and CX.
match_name:
        push si
        push cx
        movzx cx, byte [si + 32]
        add si, 33
        mov di, wanted
.char:
        jcxz .end
        lodsb
        dec cx
        cmp al, ';'
        je .end
        cmp al, 'a'
        jb .cmp
        cmp al, 'z'
        ja .cmp
        sub al, 0x20
.cmp:
        cmp al, [di]
        jne .done
        inc di
        jmp .char
.end:
        cmp byte [di], 0
.done:
        pop cx
        pop si
        ret

; Loads the whole file, block after block, from MBOOT_SEG:0.
load_mboot:
        mov eax, [file_left]
        add eax, 2047
        shr eax, 11
        cmp eax, MAX_BLOCKS
        ja .too_big
        mov cx, ax
        mov word [packet_seg], MBOOT_SEG
        mov word [packet_off], 0
.next:
        jcxz .done
        mov eax, [file_block]
        mov [packet_lba], eax
        call read_packet
        jc .done
        inc dword [file_block]
        add word [packet_seg], 2048 / 16
        dec cx
        jmp .next
.done:
        ret
.too_big:
        stc
        ret

; Reads block EAX into BUFFER.
read_block:
        mov [packet_lba], eax
        mov word [packet_off], BUFFER
        mov word [packet_seg], 0
read_packet:
        push cx
        mov byte [packet_count], 1
        mov si, packet
        mov dl, [drive]
        mov ah, 0x42
        int 0x13
        pop cx
        ret

; Prints the text at SI, waits for a key and hands over to the BIOS.
fail:
        lodsb
        test al, al
        jz .wait
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp fail
.wait:
        xor ah, ah
        int 0x16
        int 0x19

wanted:         db "MBOOT.BIN", 0
msg_no_ext:     db "Boot loader: the drive has no extended reads. Press a key.", 13, 10, 0
msg_read:       db "Boot loader: the disc cannot be read. Press a key.", 13, 10, 0
msg_missing:    db "Boot loader: MBOOT.BIN is missing. Press a key.", 13, 10, 0

        align 4
packet:         db 16, 0
packet_count:   dw 1
packet_off:     dw 0
packet_seg:     dw 0
packet_lba:     dd 0, 0
drive:          db 0
dir_block:      dd 0
dir_left:       dd 0
file_block:     dd 0
file_left:      dd 0

        times 2048 - ($ - $$) db 0
