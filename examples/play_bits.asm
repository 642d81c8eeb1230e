; play_bits.asm - plays wavpour's mode 1 output (1-bit samples, eight to a
; byte, the first in bit 7) through channel A of the AY-3-8912 of a Spectrum
; 128K/+2/+2A/+3: a 1 sets the channel's volume to 15, a 0 to 0.
;
;   wavpour sound.wav 1 > sample.asm
;   pasmo --bin play_bits.asm player.bin
;
; Loaded at 32768 (&8000) and entered there: LOAD "PLAYER.BIN" CODE then
; RANDOMIZE USR 32768. Memory from &8000 up is RAM bank 2, then from &C000
; bank 0 as BASIC leaves it paged; on every 128K model neither is contended
; by the video chip, so the loop below runs at its counted speed. It
; returns to BASIC when the last bit has been written and faded out.
;
; Channel A fades in from silence to the first bit's volume before the first
; sample and out to silence after the last, one volume step a write, 15
; steps over 2.1 ms in and 2.2 ms out: a jump straight to volume 15 would
; click. The fades stand outside the samples' timing. Channel A's
; volume is 0 when the player returns, so putting the mixer back makes no
; sound.
;
; play_sample plays any sample in memory: HL = its first byte, DE = how many
; bytes (eight bits each). A program with samples of its own (wavpour
; sound.wav 1 name, for a label other than "data") defines own_program
; before it includes this file, which then leaves out its org and start, and
; calls play_sample for each sample; its sample.asm, included at the end,
; holds them.
;
; Every byte is played as eight bits, bit 7 first. When the sample's length
; is not a multiple of eight, wavpour writes the last byte as gathered, its
; n bits at the LOW end: that byte plays 8-n zeros (silence) first, then its
; n bits.
;
; Rate: the CPU clock is 3546900 Hz on the 128K models, and
; 3546900 / 8000 = 443.36 T-states a sample. Each bit takes 443, an output
; rate of 8006.5 Hz (0.08% fast). For a machine clocked at 3.5 MHz (a 48K
; with an AY interface on the same ports) a sample is 3500000 / 8000 = 437.5
; T-states: in the seven-bit block change "ld a,27" to "ld a,26" and the five
; nops to seven; for bit 0 change "ld a,26" to "ld a,25" and the nop to
; three. Both then take 437. Each step of a delay count is 14 T-states, each
; nop 4.

ay_select equ &fffd             ; write: register number; read: its value
ay_data   equ &bffd             ; write: value for the selected register
ay_mixer  equ 7                 ; bit 0 tone A off, bit 3 noise A off
ay_vol_a  equ 8                 ; channel A volume, 0-15 (bit 4 = envelope)

        IF NOT DEFINED own_program
        org 32768

start:
        ld hl,data              ; "data:" is wavpour's first line
        ld de,sample_end-data   ; eight bits per byte
        ENDIF

play_sample:
        di                      ; the ROM's interrupt would stretch a gap
        ld bc,ay_select
        ld a,ay_mixer
        out (c),a
        in a,(c)                ; the mixer as BASIC left it
        ld (mixer),a
        or %00001001            ; tone A and noise A off, the rest unchanged
        ld b,high ay_data
        out (c),a
        ld b,high ay_select
        ld a,ay_vol_a
        out (c),a               ; register 8 stays selected from here on
        ld b,high ay_data       ; BC = &bffd for every write in the loop
        ld a,d
        or e
        jp z,finish             ; nothing to play: A = 0, nothing to fade from
        ld a,(hl)
        rlca                    ; the first bit into carry
        sbc a,a
        and 15
        call fade_in            ; up to the first bit's volume

; One pass per byte, eight writes 443 T-states apart. The byte is read where
; it lies: "rlc (hl)" moves its top bit into carry, and eight of them leave
; it as it was, so the sample can be played again. Bits 7 to 1 share one
; block; bit 0's block also steps to the next byte and tests for the end,
; and waits 30 T-states less for it. No branch inside differs in time: each
; "jp" takes 10 whether taken or not.
byte:
        rept 7
        rlc (hl)                ; 15  next bit into carry
        sbc a,a                 ;  4  carry set: &ff, clear: 0
        and 15                  ;  7  -> volume 15 or 0
        out (c),a               ; 12  to channel A's volume
        ld a,27                 ;  7
        dec a                   ;  4  \ 27 turns of 14
        jp nz,$-1               ; 10  /  = 378
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4  -> 15+4+7+12+7+378+20 = 443
        endm

        rlc (hl)                ; 15  bit 0; the byte is whole again
        sbc a,a                 ;  4
        and 15                  ;  7
        out (c),a               ; 12
        inc hl                  ;  6  next byte
        ld a,26                 ;  7
        dec a                   ;  4  \ 26 turns of 14
        jp nz,$-1               ; 10  /  = 364
        nop                     ;  4
        dec de                  ;  6
        ld a,d                  ;  4
        or e                    ;  4
        jp nz,byte              ; 10  -> 15+4+7+12+6+7+364+4+6+4+4+10 = 443

        dec hl
        ld a,(hl)
        rrca                    ; the last bit into carry
        sbc a,a
        and 15                  ; its volume, where channel A is now
finish:
        call fade_out
        ld b,high ay_select
        ld a,ay_mixer
        out (c),a
        ld a,(mixer)
        ld b,high ay_data
        out (c),a
        ei
        ret

; The fades move channel A one volume setting a write, never writing the
; volume it already has. Each step's wait is looked up by the number of
; steps, so that any fade lasts at least fade_span T-states: from its first
; write to the first sample's, or from the last sample's to the write that
; reaches 0.
fade_span equ 7094              ; 2 ms at 3546900 Hz
fade_turn equ 28                ; T-states a turn of fade_wait's count
fade_rest equ 58                ; the least a step takes besides those turns

; Fades channel A from 0 up to the volume in A: a write, then a wait,
; for each setting on the way. Keeps HL and DE.
fade_in:
        or a
        ret z                   ; the first bit is a 0: nothing to fade
        push hl
        push de
        ld d,a                  ; the volume to reach: the number of steps
        call fade_pace
        ld e,0                  ; channel A's volume now
fade_in_step:
        inc e                   ;  4
        ld a,e                  ;  4
        out (c),a               ; 12
        call fade_wait          ; 26 + 28 a turn
        ld a,e                  ;  4
        cp d                    ;  4
        jr nz,fade_in_step      ; 12  -> 66 + the turns
        pop de
        pop hl
        ret

; Fades channel A from the volume in A down to 0: a wait, then a write,
; for each setting on the way.
fade_out:
        or a
        ret z                   ; already silent
        ld d,a                  ; the number of steps
        call fade_pace
        ld e,d                  ; channel A's volume now
fade_out_step:
        call fade_wait          ; 26 + 28 a turn
        dec e                   ;  4
        ld a,e                  ;  4
        out (c),a               ; 12
        jr nz,fade_out_step     ; 12  -> 58 + the turns (flags from "dec e")
        ret

; L = the turns of fade_wait for a fade of D steps (1-15). Keeps DE.
fade_pace:
        push de
        ld e,d
        ld d,0
        ld hl,fade_waits-1
        add hl,de
        ld l,(hl)
        pop de
        ret

; Waits L (1-255) turns of 28 T-states: 26 + 28 L with the call and the
; last turn's shorter "jr". Keeps BC.
fade_wait:
        ld a,l                  ;  4
fade_wait_turn:
        nop                     ;  4
        nop                     ;  4
        nop                     ;  4
        dec a                   ;  4
        jr nz,fade_wait_turn    ; 12
        ret                     ; 10, and 17 for the call

; For 1 to 15 steps, the turns that make the steps last fade_span between
; them: the least n with steps * (fade_rest + fade_turn * n) >= fade_span.
fade_waits:
fade_steps defl 1
        rept 15
fade_left defl fade_span - fade_rest * fade_steps   ; for the turns
        defb (fade_left + fade_turn * fade_steps - 1) / (fade_turn * fade_steps)
fade_steps defl fade_steps + 1
        endm

mixer:  defb 0

        include "sample.asm"
sample_end:
