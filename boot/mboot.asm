; The menu program.  The loader starts it at 8000:0000 with the booted CD
; drive in DL.  It reads MBOOT.MBT from the disc's root folder and runs it
; line by line: labels (":name"), cls, print, getkey, onkey, goto, reboot,
; boot, cd and run.  Mistakes in a script print a line and the script goes
; on, so a menu never stops at a typing error.

        bits 16
        org 0

BLOCK       equ 0x4000          ; one 2,048-byte block of the disc
SCRIPT      equ 0x5000          ; the script, NUL-terminated
SCRIPT_MAX  equ 0x8000
STACK_TOP   equ 0xFFF0
TOKEN_MAX   equ 63
LOAD_LIMIT  equ 0x80000 - 0x7C00 - 2048   ; a program loaded at 0:7C00 ends below us
HANDLER_KB  equ 4               ; base memory the disk emulation takes

start:
        cli
        mov ax, cs
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, STACK_TOP
        sti
        cld
        mov [cd_drive], dl
        mov ax, 0x0003
        int 0x10
        mov eax, 16
        call read_block
        jc .no_disc
        mov eax, [BLOCK + 158]
        mov [root_block], eax
        mov eax, [BLOCK + 166]
        mov [root_size], eax
        call to_root
        mov si, script_name
        call copy_name
        call find_entry
        jc .no_script
        test byte [entry_flags], 2
        jnz .no_script
        call load_script
        jc .no_script
        mov word [line], SCRIPT
        jmp run_script
.no_disc:
        mov si, msg_no_disc
        jmp fatal
.no_script:
        mov si, msg_no_script
fatal:
        call print_line
        xor ah, ah
        int 0x16
        int 0x19

; ---------------------------------------------------------------- script ---

run_script:
.next:
        mov si, [line]
        cmp byte [si], 0
        je .end
        ; The following line: after the next LF, or at the NUL.
        mov di, si
.scan:
        mov al, [di]
        test al, al
        jz .found_end
        inc di
        cmp al, 10
        jne .scan
.found_end:
        mov [next_line], di
        call do_line
        mov ax, [next_line]
        mov [line], ax
        jmp .next
.end:
        sti
        hlt
        jmp .end

; Runs the line at SI.
do_line:
        call skip_blanks
        cmp byte [si], ':'
        je .done
        call next_token
        jz .done
        mov bx, commands
.try:
        mov di, [bx]
        test di, di
        jz .unknown
        push si
        mov si, token
        call same_text
        pop si
        je .run
        add bx, 4
        jmp .try
.run:
        jmp [bx + 2]
.unknown:
        mov si, msg_unknown
        call print_text
        mov si, token
        call print_line
.done:
        ret

cmd_cls:
        mov ax, 0x0600
        mov bh, 0x07
        xor cx, cx
        mov dx, 0x184F
        int 0x10
        mov ah, 0x02
        xor bh, bh
        xor dx, dx
        int 0x10
        ret

cmd_print:
        cmp byte [si], ' '
        jne .end
        inc si
.char:
        mov al, [si]
        cmp al, 13
        je .end
        cmp al, 10
        je .end
        test al, al
        jz .end
        call put_char
        inc si
        jmp .char
.end:
        jmp new_line

cmd_getkey:
        call next_token
        jz .wait
        call token_number
        jc .bad
        mov [wait_ticks], eax
        call next_token
        call key_of_token
        jc .bad
        mov [timeout_key], ax
        call wait_ticks_for_key
        ret
.wait:
        call read_key
        ret
.bad:
        ; A wait that cannot be read still waits, so that a menu with a
        ; broken wait line does not spin through its key tests.
        mov si, msg_bad_key
        call print_line
        jmp .wait

cmd_onkey:
        call next_token
        call key_of_token
        jc .bad
        cmp ax, [last_key]
        jne .no
        call next_token
        jz .no
        jmp cmd_goto
.no:
        ret
.bad:
        mov si, msg_bad_key
        jmp print_line

cmd_goto:
        call next_token
        jz .missing
        mov di, SCRIPT
.line:
        cmp byte [di], 0
        je .missing
        cmp byte [di], ':'
        jne .skip
        push di
        inc di
        mov si, token
        call same_label
        pop di
        je .found
.skip:
        mov al, [di]
        inc di
        cmp al, 10
        je .line
        test al, al
        jnz .skip
.missing:
        mov si, msg_no_label
        call print_text
        mov si, token
        jmp print_line
.found:
        mov [next_line], di
        ret

cmd_reboot:
        push ds
        xor ax, ax
        mov ds, ax
        mov word [0x472], 0x1234    ; a warm start: no memory test
        pop ds
        mov al, 0xFE                ; pulse the reset line through the keyboard controller
        out 0x64, al
        jmp 0xFFFF:0x0000

cmd_boot:
        call next_token
        jz .bad
        call token_hex
        jc .bad
        mov [boot_drive], al
        mov byte [tries], 3
.again:
        mov dl, [boot_drive]
        xor ah, ah
        int 0x13
        push es
        xor ax, ax
        mov es, ax
        mov bx, 0x7C00
        mov ax, 0x0201
        mov cx, 0x0001
        xor dh, dh
        mov dl, [boot_drive]
        int 0x13
        pop es
        jnc .read
        dec byte [tries]
        jnz .again
        jmp .bad
.read:
        push ds
        xor ax, ax
        mov ds, ax
        cmp word [0x7DFE], 0xAA55
        pop ds
        jne .bad
        mov dl, [boot_drive]
        jmp start_7c00
.bad:
        mov si, msg_no_boot
        jmp print_line

cmd_cd:
        call next_token
        jz .missing
        mov si, token
        call copy_name
        call find_entry
        jc .missing
        test byte [entry_flags], 2
        jz .missing
        mov eax, [entry_block]
        mov [cur_block], eax
        mov eax, [entry_size]
        mov [cur_size], eax
        ret
.missing:
        mov si, msg_no_folder
        call print_text
        mov si, token
        jmp print_line

cmd_run:
        call next_token
        jz .missing
        mov si, token
        call copy_name
        call find_entry
        jc .missing
        test byte [entry_flags], 2
        jnz .missing
        call run_image
        ; run_image returns only when the image cannot be started.
        mov si, msg_no_start
        jmp .fail
.missing:
        mov si, msg_no_file
.fail:
        call print_text
        mov si, token
        call print_line
        jmp to_root

; ----------------------------------------------------------- boot images ---

; Starts the file of entry_block/entry_size.  Returns on failure.
run_image:
        mov eax, [entry_size]
        mov bx, floppies
.floppy:
        cmp dword [bx], 0
        je .not_floppy
        cmp eax, [bx]
        je .is_floppy
        add bx, 8
        jmp .floppy
.is_floppy:
        mov byte [h_drive], 0x00
        mov byte [h_disk], 0
        mov word [h_cyl], 80
        mov word [h_heads], 2
        movzx ax, byte [bx + 4]
        mov [h_spt], ax
        mov al, [bx + 5]
        mov [h_type], al
        jmp emulate
.not_floppy:
        mov eax, [entry_block]
        call read_block
        jc .fail
        cmp word [BLOCK + 510], 0xAA55
        jne load_whole
        mov bx, BLOCK + 446
.entry:
        mov al, [bx]
        test al, 0x7F
        jnz .next_entry
        cmp byte [bx + 4], 0
        je .next_entry
        mov al, [bx + 6]
        and ax, 0x3F
        jz .next_entry
        mov [h_spt], ax
        movzx ax, byte [bx + 5]
        inc ax
        mov [h_heads], ax
        jmp .is_disk
.next_entry:
        add bx, 16
        cmp bx, BLOCK + 510
        jb .entry
        jmp load_whole
.is_disk:
        mov byte [h_drive], 0x80
        mov byte [h_disk], 1
        mov ax, [h_heads]
        mul word [h_spt]
        mov cx, ax
        mov eax, [entry_size]
        shr eax, 9
        xor edx, edx
        movzx ecx, cx
        div ecx
        cmp eax, 1024
        jbe .cyl_ok
        mov eax, 1024
.cyl_ok:
        test eax, eax
        jnz .cyl_set
        inc eax
.cyl_set:
        mov [h_cyl], ax
        jmp emulate
.fail:
        ret

; Anything else is a program loaded whole at 0:7C00 and started with the CD
; drive in DL.
load_whole:
        mov eax, [entry_size]
        cmp eax, LOAD_LIMIT
        ja .fail
        add eax, 2047
        shr eax, 11
        mov cx, ax
        mov ebx, [entry_block]
        mov word [packet_seg], 0x07C0
.next:
        jcxz .go
        mov [packet_lba], ebx
        mov word [packet_off], 0
        call read_packet
        jc .fail
        inc ebx
        add word [packet_seg], 2048 / 16
        dec cx
        jmp .next
.go:
        mov dl, [cd_drive]
        jmp start_7c00
.fail:
        ret

; Puts the disk handler at the top of base memory, hooks INT 13h, reads
; sector 0 of the emulated drive through it and starts it.
emulate:
        mov eax, [entry_block]
        mov [h_file], eax
        mov eax, [entry_size]
        shr eax, 9
        mov [h_total], eax
        mov al, [cd_drive]
        mov [h_cd], al
        mov dword [h_cached], 0xFFFFFFFF
        push ds
        xor ax, ax
        mov ds, ax
        mov eax, [0x13 * 4]
        sub word [0x413], HANDLER_KB
        mov dx, [0x413]
        pop ds
        mov [h_old], eax
        shl dx, 6                       ; kilobytes to a segment
        mov es, dx
        xor di, di
        mov si, h_start
        mov cx, h_code_end - h_start
        rep movsb
        mov ax, cs
        mov es, ax
        sub dx, (h_start - $$) >> 4            ; so the handler's offsets are its labels here
        push ds
        xor ax, ax
        mov ds, ax
        cli
        mov word [0x13 * 4], h_entry
        mov [0x13 * 4 + 2], dx
        sti
        cmp byte [cs:h_disk], 1
        jne .count_done
        inc byte [0x475]                ; one more hard disk
.count_done:
        pop ds
        xor ax, ax
        mov es, ax
        mov bx, 0x7C00
        mov ax, 0x0201
        mov cx, 0x0001
        xor dh, dh
        mov dl, [h_drive]
        int 0x13
        jc .fail
        mov dl, [h_drive]
        jmp start_7c00
.fail:
        mov ax, cs
        mov es, ax
        mov si, msg_no_start
        call print_line
        jmp .fail_wait
.fail_wait:
        xor ah, ah
        int 0x16
        int 0x19

; Jumps to 0:7C00 with DL as given and the segments the BIOS would leave.
start_7c00:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7C00
        sti
        jmp 0x0000:0x7C00

; -------------------------------------------------------------------- keys ---

; Waits for a key and keeps it in last_key (AH scan code, AL character).
read_key:
        mov ah, 0x10
        int 0x16
        call keep_key
        ret

; AX from the BIOS into last_key: a character key by its lower-case
; character (scan code 0), any other by its scan code (character 0).
keep_key:
        test al, al
        jz .scan
        cmp al, 0xE0
        je .scan
        cmp al, 0x1B
        je .scan
        cmp al, ' '
        jbe .scan
        call lower_al
        xor ah, ah
        mov [last_key], ax
        ret
.scan:
        xor al, al
        mov [last_key], ax
        ret

; Waits wait_ticks seconds (by the BIOS tick count) for a key; after that
; the key is timeout_key.
wait_ticks_for_key:
        mov eax, [wait_ticks]
        mov ecx, 182
        mul ecx
        mov ecx, 10
        div ecx
        mov [wait_ticks], eax
        call ticks
        mov [wait_start], eax
.poll:
        mov ah, 0x11
        int 0x16
        jnz read_key
        call ticks
        sub eax, [wait_start]
        jnc .elapsed
        add eax, 0x1800B0               ; the count went past midnight
.elapsed:
        cmp eax, [wait_ticks]
        jae .timeout
        sti
        hlt
        jmp .poll
.timeout:
        mov ax, [timeout_key]
        mov [last_key], ax
        ret

ticks:
        push ds
        xor ax, ax
        mov ds, ax
        mov eax, [0x46C]
        pop ds
        ret

; The key named by token into AX as keep_key stores keys; CF on an unknown
; name.
key_of_token:
        push si
        call .body
        pop si
        ret
.body:
        cmp byte [token_length], 1
        jne .named
        mov al, [token]
        cmp al, ' '
        jbe .unknown
        call lower_al
        xor ah, ah
        clc
        ret
.named:
        mov bx, key_names
.try:
        cmp byte [bx], 0
        je .unknown
        mov di, bx
        mov si, token
        call same_text
        je .found
        add bx, 7
        jmp .try
.found:
        mov ah, [bx + 6]
        xor al, al
        clc
        ret
.unknown:
        stc
        ret

; ------------------------------------------------------------------ tokens ---

skip_blanks:
        cmp byte [si], ' '
        je .skip
        cmp byte [si], 9
        jne .done
.skip:
        inc si
        jmp skip_blanks
.done:
        ret

; The next word of the line at SI into token (NUL-terminated, cut at
; TOKEN_MAX).  ZF set when the line has no more words.
next_token:
        call skip_blanks
        mov di, token
        xor cx, cx
.char:
        mov al, [si]
        cmp al, ' '
        je .end
        cmp al, 9
        je .end
        cmp al, 13
        je .end
        cmp al, 10
        je .end
        test al, al
        jz .end
        inc si
        cmp cx, TOKEN_MAX
        jae .char
        mov [di], al
        inc di
        inc cx
        jmp .char
.end:
        mov byte [di], 0
        mov [token_length], cl
        test cx, cx
        ret

; Decimal token into EAX; CF when it is not a number.
token_number:
        push si
        call .body
        pop si
        ret
.body:
        mov si, token
        xor eax, eax
        xor ecx, ecx
.digit:
        mov cl, [si]
        test cl, cl
        jz .done
        sub cl, '0'
        cmp cl, 9
        ja .bad
        imul eax, eax, 10
        add eax, ecx
        cmp eax, 0x00FFFFFF
        ja .bad
        inc si
        jmp .digit
.done:
        cmp si, token
        je .bad
        clc
        ret
.bad:
        stc
        ret

; Hexadecimal token into EAX (a drive number); CF when it is not one.
token_hex:
        push si
        call .body
        pop si
        ret
.body:
        mov si, token
        xor eax, eax
.digit:
        mov cl, [si]
        test cl, cl
        jz .done
        mov dl, cl
        or dl, 0x20
        sub cl, '0'
        cmp cl, 9
        jbe .add
        sub dl, 'a'
        cmp dl, 5
        ja .bad
        mov cl, dl
        add cl, 10
.add:
        shl eax, 4
        or al, cl
        cmp eax, 0xFF
        ja .bad
        inc si
        jmp .digit
.done:
        cmp si, token
        je .bad
        clc
        ret
.bad:
        stc
        ret

lower_al:
        cmp al, 'A'
        jb .done
        cmp al, 'Z'
        ja .done
        add al, 0x20
.done:
        ret

; Compares the NUL-terminated texts at SI and DI without regard to case.
; ZF set when equal.
same_text:
        push si
        push di
.char:
        mov al, [si]
        call lower_al
        mov ah, al
        mov al, [di]
        call lower_al
        cmp al, ah
        jne .done
        inc si
        inc di
        test al, al
        jnz .char
.done:
        pop di
        pop si
        ret

; Compares the token at SI with the label text at DI, which ends at CR, LF,
; a blank or NUL.  ZF set when equal.
same_label:
.char:
        mov al, [di]
        cmp al, 13
        je .end
        cmp al, 10
        je .end
        cmp al, ' '
        je .end
        test al, al
        jz .end
        call lower_al
        mov ah, al
        mov al, [si]
        call lower_al
        cmp al, ah
        jne .done
        inc si
        inc di
        jmp .char
.end:
        cmp byte [si], 0
.done:
        ret

; ------------------------------------------------------------------ screen ---

put_char:
        push ax
        push bx
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        pop bx
        pop ax
        ret

new_line:
        mov al, 13
        call put_char
        mov al, 10
        jmp put_char

print_text:
        lodsb
        test al, al
        jz .done
        call put_char
        jmp print_text
.done:
        ret

print_line:
        call print_text
        jmp new_line

; -------------------------------------------------------------------- disc ---

to_root:
        mov eax, [root_block]
        mov [cur_block], eax
        mov eax, [root_size]
        mov [cur_size], eax
        ret

; The text at SI, upper-cased, into wanted_name.
copy_name:
        mov di, wanted_name
        mov cx, TOKEN_MAX
.char:
        lodsb
        cmp al, 'a'
        jb .keep
        cmp al, 'z'
        ja .keep
        sub al, 0x20
.keep:
        mov [di], al
        inc di
        test al, al
        jz .done
        loop .char
        mov byte [di], 0
.done:
        ret

; Finds wanted_name in the current folder (case and a ";1" version do not
; matter).  CF clear and entry_block, entry_size, entry_flags set when
; found.  A record never spans a block; length 0 ends the block.
find_entry:
        mov eax, [cur_block]
        mov [dir_block], eax
        mov eax, [cur_size]
        mov [dir_left], eax
.block:
        cmp dword [dir_left], 0
        je .missing
        mov eax, [dir_block]
        call read_block
        jc .missing
        mov bx, BLOCK
.record:
        cmp bx, BLOCK + 2048 - 34
        jae .next_block
        movzx dx, byte [bx]
        test dx, dx
        jz .next_block
        call match_record
        je .found
        add bx, dx
        jmp .record
.next_block:
        inc dword [dir_block]
        sub dword [dir_left], 2048
        jbe .missing
        jmp .block
.found:
        mov eax, [bx + 2]
        mov [entry_block], eax
        mov eax, [bx + 10]
        mov [entry_size], eax
        mov al, [bx + 25]
        mov [entry_flags], al
        clc
        ret
.missing:
        stc
        ret

; ZF set when the record at BX is named wanted_name.
match_record:
        movzx cx, byte [bx + 32]
        lea si, [bx + 33]
        mov di, wanted_name
.char:
        jcxz .end
        lodsb
        dec cx
        cmp al, ';'
        je .end
        call lower_al
        mov ah, al
        mov al, [di]
        call lower_al
        cmp al, ah
        jne .done
        inc di
        jmp .char
.end:
        cmp byte [di], 0
.done:
        ret

; Loads the file of entry_block/entry_size as the script.
load_script:
        mov eax, [entry_size]
        cmp eax, SCRIPT_MAX - 1
        ja .fail
        mov [script_size], ax
        add eax, 2047
        shr eax, 11
        mov cx, ax
        mov ebx, [entry_block]
        mov di, SCRIPT
.next:
        jcxz .done
        mov [packet_lba], ebx
        mov [packet_off], di
        mov [packet_seg], ds
        call read_packet
        jc .fail
        inc ebx
        add di, 2048
        dec cx
        jmp .next
.done:
        mov bx, [script_size]
        mov byte [SCRIPT + bx], 0
        clc
        ret
.fail:
        stc
        ret

; Block EAX into BLOCK.
read_block:
        mov [packet_lba], eax
        mov word [packet_off], BLOCK
        mov [packet_seg], ds
read_packet:
        pushad
        mov word [packet_count], 1
        mov dword [packet_lba + 4], 0
        mov si, packet
        mov dl, [cd_drive]
        mov ah, 0x42
        int 0x13
        popad
        ret

; ------------------------------------------------------------------- data ---

commands:
        dw name_cls, cmd_cls
        dw name_print, cmd_print
        dw name_getkey, cmd_getkey
        dw name_onkey, cmd_onkey
        dw name_goto, cmd_goto
        dw name_reboot, cmd_reboot
        dw name_boot, cmd_boot
        dw name_cd, cmd_cd
        dw name_run, cmd_run
        dw 0

name_cls:       db "cls", 0
name_print:     db "print", 0
name_getkey:    db "getkey", 0
name_onkey:     db "onkey", 0
name_goto:      db "goto", 0
name_reboot:    db "reboot", 0
name_boot:      db "boot", 0
name_cd:        db "cd", 0
name_run:       db "run", 0

; Key names and the scan codes of the extended keyboard: each name in six
; NUL-padded bytes, then its scan code.
%macro key 2
%%name: db %1
        times 6 - ($ - %%name) db 0
        db %2
%endmacro

key_names:
        key "esc", 0x01
        key "bs", 0x0E
        key "tab", 0x0F
        key "entr", 0x1C
        key "spc", 0x39
        key "home", 0x47
        key "up", 0x48
        key "left", 0x4B
        key "pgup", 0x49
        key "right", 0x4D
        key "end", 0x4F
        key "down", 0x50
        key "pgdn", 0x51
        key "ins", 0x52
        key "del", 0x53
        key "f1", 0x3B
        key "f2", 0x3C
        key "f3", 0x3D
        key "f4", 0x3E
        key "f5", 0x3F
        key "f6", 0x40
        key "f7", 0x41
        key "f8", 0x42
        key "f9", 0x43
        key "f10", 0x44
        key "sf1", 0x54
        key "sf2", 0x55
        key "sf3", 0x56
        key "sf4", 0x57
        key "sf5", 0x58
        key "sf6", 0x59
        key "sf7", 0x5A
        key "sf8", 0x5B
        key "sf9", 0x5C
        key "sf10", 0x5D
        key "af1", 0x68
        key "af2", 0x69
        key "af3", 0x6A
        key "af4", 0x6B
        key "af5", 0x6C
        key "af6", 0x6D
        key "af7", 0x6E
        key "af8", 0x6F
        key "af9", 0x70
        key "af10", 0x71
        key "f11", 0x85
        key "f12", 0x86
        key "sf11", 0x87
        key "sf12", 0x88
        key "af11", 0x8B
        key "af12", 0x8C
        db 0

; Floppy sizes: bytes, sectors per track, drive type.
floppies:
        dd 1228800
        db 15, 2, 0, 0
        dd 1474560
        db 18, 4, 0, 0
        dd 2949120
        db 36, 5, 0, 0
        dd 0

script_name:    db "MBOOT.MBT", 0
msg_no_disc:    db "Menu: the disc cannot be read. Press a key.", 0
msg_no_script:  db "Menu: MBOOT.MBT is missing or too large. Press a key.", 0
msg_unknown:    db "Unknown command: ", 0
msg_bad_key:    db "Unknown key or number in a key command", 0
msg_no_label:   db "Label not found: ", 0
msg_no_boot:    db "The drive cannot be booted", 0
msg_no_folder:  db "Folder not found: ", 0
msg_no_file:    db "File not found: ", 0
msg_no_start:   db "The boot image cannot be started: ", 0

        align 4
packet:         db 16, 0
packet_count:   dw 1
packet_off:     dw 0
packet_seg:     dw 0
packet_lba:     dd 0, 0
cd_drive:       db 0
boot_drive:     db 0
tries:          db 0
token_length:   db 0
last_key:       dw 0
timeout_key:    dw 0
script_size:    dw 0
line:           dw 0
next_line:      dw 0
wait_ticks:     dd 0
wait_start:     dd 0
root_block:     dd 0
root_size:      dd 0
cur_block:      dd 0
cur_size:       dd 0
dir_block:      dd 0
dir_left:       dd 0
entry_block:    dd 0
entry_size:     dd 0
entry_flags:    db 0
token:          times TOKEN_MAX + 1 db 0
wanted_name:    times TOKEN_MAX + 1 db 0

; ---------------------------------------------------------- disk handler ---
; Copied to the top of base memory; runs with CS set so that these labels
; are its offsets.  It serves the emulated drive from the image file's
; blocks on the CD and passes every other drive on.

        align 16
h_start:
h_old:          dd 0
h_file:         dd 0            ; first block of the image file
h_total:        dd 0            ; 512-byte sectors in the image
h_cached:       dd 0xFFFFFFFF   ; the block now in h_buf
h_cyl:          dw 0
h_heads:        dw 0
h_spt:          dw 0
h_drive:        db 0
h_cd:           db 0
h_disk:         db 0            ; 1 for a hard disk
h_type:         db 0
h_save_dl:      db 0
h_save_ah:      db 0
h_count:        dw 0
        align 4
h_packet:       db 16, 0
h_pcount:       dw 1
h_poff:         dw h_buf
h_pseg:         dw 0
h_plba:         dd 0, 0

h_entry:
        cmp dl, [cs:h_drive]
        je h_ours
        cmp byte [cs:h_disk], 1
        jne h_chain
        test dl, 0x80
        jnz h_shifted
h_chain:
        jmp far [cs:h_old]

; Real hard disks answer one number up while the image is 80h.
h_shifted:
        mov [cs:h_save_dl], dl
        mov [cs:h_save_ah], ah
        dec dl
        pushf
        call far [cs:h_old]
        jc .failed
        cmp byte [cs:h_save_ah], 0x08
        jne .restore
        inc dl
        jmp h_ok_keep
.restore:
        mov dl, [cs:h_save_dl]
        jmp h_ok_keep
.failed:
        mov dl, [cs:h_save_dl]
        jmp h_fail

h_ours:
        cmp ah, 0x00
        je h_ok
        cmp ah, 0x01
        je h_ok
        cmp ah, 0x02
        je h_chs_read
        cmp ah, 0x03
        je h_write
        cmp ah, 0x04
        je h_ok_keep
        cmp ah, 0x08
        je h_params
        cmp ah, 0x15
        je h_kind
        cmp ah, 0x16
        je h_ok
        cmp ah, 0x41
        je h_ext_check
        cmp ah, 0x42
        je h_ext_read
        cmp ah, 0x43
        je h_write
        mov ah, 0x01                    ; not a function we serve
        jmp h_fail

h_write:
        mov ah, 0x03                    ; write protected
h_fail:
        stc
        sti
        retf 2
h_ok:
        xor ah, ah
h_ok_keep:
        clc
        sti
        retf 2

; AL sectors from cylinder CH (high bits in CL 6-7), head DH, sector CL
; 0-5 to ES:BX.
h_chs_read:
        pushad
        push es
        movzx eax, ch
        movzx edi, cl
        and di, 0xC0
        shl di, 2
        or ax, di                       ; the cylinder
        movzx edi, word [cs:h_heads]
        imul eax, edi
        movzx edi, dh
        add eax, edi
        movzx edi, word [cs:h_spt]
        imul eax, edi
        movzx edi, cl
        and di, 0x3F
        jz .bad
        dec di
        add eax, edi
        mov bp, sp
        movzx cx, byte [bp + 2 + 28]    ; the caller's AL, under ES and PUSHAD
        jcxz .done
.sector:
        call h_read_sector
        jc .bad
        mov dx, es
        add dx, 512 / 16
        mov es, dx
        inc eax
        loop .sector
.done:
        pop es
        popad
        jmp h_ok
.bad:
        pop es
        popad
        mov ah, 0x04                    ; sector not found
        jmp h_fail

; The packet at DS:SI: count at 2, buffer at 4, first sector at 8.
h_ext_read:
        pushad
        push es
        mov cx, [si + 2]
        mov bx, [si + 4]
        mov es, [si + 6]
        mov eax, [si + 8]
        cmp dword [si + 12], 0
        jne .bad
        jcxz .done
.sector:
        call h_read_sector
        jc .bad
        mov dx, es
        add dx, 512 / 16
        mov es, dx
        inc eax
        loop .sector
.done:
        pop es
        popad
        jmp h_ok
.bad:
        pop es
        popad
        mov ah, 0x04
        jmp h_fail

; Sector EAX of the image to ES:BX.  CF on failure.
h_read_sector:
        pushad
        cmp eax, [cs:h_total]
        jae .bad
        mov edx, eax
        shr eax, 2
        add eax, [cs:h_file]
        cmp eax, [cs:h_cached]
        je .copy
        mov [cs:h_plba], eax
        mov word [cs:h_pcount], 1
        mov [cs:h_pseg], cs
        mov dword [cs:h_cached], 0xFFFFFFFF
        push ds
        push cs
        pop ds
        mov si, h_packet
        push edx
        mov dl, [cs:h_cd]
        mov ah, 0x42
        pushf
        call far [cs:h_old]
        pop edx
        pop ds
        jc .bad
        mov eax, [cs:h_plba]
        mov [cs:h_cached], eax
.copy:
        and dx, 3
        shl dx, 9
        push ds
        push cs
        pop ds
        mov si, h_buf
        add si, dx
        mov di, bx
        mov cx, 256
        cld
        rep movsw
        pop ds
        popad
        clc
        ret
.bad:
        popad
        stc
        ret

h_params:
        mov al, [cs:h_heads]
        dec al
        mov dh, al
        mov ax, [cs:h_cyl]
        dec ax
        mov ch, al
        mov cl, ah
        shl cl, 6
        or cl, [cs:h_spt]
        cmp byte [cs:h_disk], 1
        je .disk
        mov bl, [cs:h_type]
        mov dl, 1
        push ds
        xor ax, ax
        mov ds, ax
        les di, [0x1E * 4]              ; the diskette parameter table
        pop ds
        jmp h_ok
.disk:
        push ds
        xor ax, ax
        mov ds, ax
        mov dl, [0x475]
        pop ds
        jmp h_ok

h_kind:
        cmp byte [cs:h_disk], 1
        je .disk
        mov ah, 0x01                    ; a diskette drive without change line
        jmp h_ok_keep
.disk:
        mov cx, [cs:h_total + 2]
        mov dx, [cs:h_total]
        mov ah, 0x03
        jmp h_ok_keep

h_ext_check:
        cmp bx, 0x55AA
        mov ah, 0x01
        jne h_fail
        mov bx, 0xAA55
        mov ah, 0x01
        mov cx, 0x0001                  ; packet access
        jmp h_ok_keep

        align 16
h_code_end:
h_buf       equ h_code_end

%if h_code_end - h_start + 2048 > HANDLER_KB * 1024
%error "the disk handler does not fit its base memory"
%endif
