; hello.asm - a small 16-bit DOS program, ready for export with exe2zorm.
;
; The whole MZ executable is written out here, so nothing but NASM is needed:
;     nasm -f bin -o hello.exe hello.asm
;
; Layout of the file: the MZ header (with its one relocation entry), then the
; load image: the code segment, starting with the 14-byte information block
; that exe2zorm reads, then the initialised data. The uninitialised data and
; the stack take no room in the file.

        cpu     8086
        bits    16

STACK_SIZE      equ     256
BSS_SIZE        equ     64

; ---------------------------------------------------------------- MZ header
header:
        db      "MZ"
        dw      file_size % 512                 ; bytes in the last page, 0 = full
        dw      (file_size + 511) / 512         ; pages, the partial last one included
        dw      1                               ; relocation entries
        dw      header_size / 16                ; header paragraphs
        dw      (BSS_SIZE + STACK_SIZE + 15) / 16 ; extra paragraphs needed
        dw      0xFFFF                          ; extra paragraphs wanted
        dw      code_paras                      ; SS, relative to the load segment
        dw      bss_end + STACK_SIZE            ; SP
        dw      0                               ; checksum
        dw      0, 0                            ; IP, CS: entry at the image's first byte
        dw      relocations - header            ; relocation table offset
        dw      0                               ; overlay number
relocations:
        dw      data_segment_word - image, 0    ; the one word DOS adds the load segment to
        align   16, db 0
header_size     equ     $ - header

; ---------------------------------------------------------------- code
image:
        jmp     short start                     ; over the information block
        db      0, 0
        db      "ZORM"
        dw      code_paras                      ; code length in paragraphs
        dw      data_len                        ; initialised data length
        dw      bss_end                         ; end of uninitialised data
start:
        mov     ax, code_paras                  ; becomes the data segment when loaded
data_segment_word equ $ - 2
        mov     ds, ax
        mov     dx, message - data
        mov     ah, 0x09                        ; DOS: print "$"-terminated string
        int     0x21
        mov     ax, 0x4C00                      ; DOS: exit with status 0
        int     0x21
        align   16, db 0x90
code_end:
code_paras      equ     (code_end - image) / 16

; ---------------------------------------------------------------- initialised data
data:
message         db      "Hello from a ZORM-ready DOS program!", 13, 10, "$"
greetings       dw      1
data_end:
data_len        equ     data_end - data

; ---------------------------------------------------------------- uninitialised data
; It follows the initialised data in memory; only its end is recorded.
bss_end         equ     data_len + BSS_SIZE

file_size       equ     $ - header
