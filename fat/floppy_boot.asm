; Boot code of the blank floppies.
;
; The BIOS loads the sector at 0000:7C00 and jumps to it.  The code moves the
; sector to 0000:7E00 first, so that the hard disk's first sector can be
; loaded where the BIOS expects it, says that this disk holds no system, and
; starts the hard disk instead.  When that cannot be read it asks for a system
; disk and boots again on a key.
;
; Only bytes 62 to 509 of the assembled sector are used: the jump, the OEM
; name and the parameter block come from the template table, and the
; signature is set there too.

bits 16
org 0x7E00                      ; where the code runs after the move

        jmp short start
        nop
        times 62 - ($ - $$) db 0

start:
        ; Until the far jump below the code runs at 7C3E: only relative jumps.
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00           ; the stack grows down below the loaded sector
        sti
        cld
        mov si, 0x7C00
        mov di, 0x7E00
        mov cx, 256
        rep movsw
        jmp 0x0000:moved

moved:
        mov si, banner
        call print
        mov bp, 3                ; a disk that is spinning up may fail once
.read:
        mov ax, 0x0201           ; read one sector
        mov bx, 0x7C00           ; to 0000:7C00
        mov cx, 0x0001           ; cylinder 0, sector 1
        mov dx, 0x0080           ; head 0, first hard disk
        int 0x13
        jnc .loaded
        xor ax, ax               ; reset the disk and try again
        mov dl, 0x80
        int 0x13
        dec bp
        jnz .read
        jmp cannot_load
.loaded:
        cmp word [0x7DFE], 0xAA55
        jne cannot_load
        mov dl, 0x80
        jmp 0x0000:0x7C00

cannot_load:
        mov si, failure
        call print
.flush:                          ; drop keys pressed before the question
        mov ah, 0x01
        int 0x16
        jz .wait
        xor ah, ah
        int 0x16
        jmp .flush
.wait:
        xor ah, ah
        int 0x16
        int 0x19                 ; boot again
.halt:
        hlt
        jmp .halt

; Teletype output of the zero-terminated text at ds:si.
print:
        lodsb
        test al, al
        jz .done
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        jmp print
.done:
        ret

banner  db "Formatted by OrvelISO.", 13, 10
        db "No Systemdisk. Booting from harddisk", 13, 10, 0
failure db "Cannot load from harddisk.", 13, 10
        db "Insert Systemdisk and press any key.", 13, 10, 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
