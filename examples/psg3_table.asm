; psg3_table.asm - the volume table of play_psg3.asm: for each sample value
; 0-255 (wavpour's mode 2 output) the volume settings of the AY's three
; channels, 256 bytes a channel, A then B then C, whose summed output follows
; the sample value in a straight line under each known volume curve.
;
; The three outputs add up at the chip's output pin. How loud each volume
; setting is differs from chip to chip: two curves are known, wavpour's level
; map's and a Spectrum 128's (the one the Fuse emulator uses), and which one a
; given machine follows is not. The table is fitted to both at once, A, B and
; C each with settings of their own: under either curve the summed output
; never goes down from one value to the next, and it stays close to a line
; from 0 to 0.8 of one channel's full output under the level map's curve and
; to 1.016 under the other. Neighbouring values differ in as few channels as
; the fit allows, so that a late or lost write costs little, and A's and C's
; outputs stay close together: A's write lands 32 T-states before B's and
; C's 32 after, so where A and C move alike, their steps land as one with
; B's.
; In the source tree, examples/tests/psg3_fit.cc works the table out (the
; examples' tests do it again and compare), and the psg3_fit program the
; tests build prints it for the curves of examples/tests/ay_curves.h, to
; which a further curve can be added.
;
; The table starts on a 256-byte boundary, so the player finds a value's
; entries with the value as the low byte of the address and the page as the
; high: the padding before it moves it up to the next one. It sits anywhere
; in uncontended memory (from &8000 on a 128K/+2/+2A/+3); a program with
; several sounds needs it once.
        ds (256 - ($ mod 256)) mod 256
psg3_table:
; channel A: register 8
        defb &00,&00,&00,&00,&00,&00,&00,&00,&00,&00,&00,&00,&01,&01,&01,&02
        defb &02,&02,&01,&02,&02,&01,&01,&02,&00,&00,&00,&00,&01,&02,&02,&02
        defb &01,&02,&02,&03,&03,&02,&03,&03,&05,&05,&06,&06,&05,&06,&06,&06
        defb &06,&06,&06,&06,&06,&06,&06,&07,&05,&06,&06,&07,&07,&07,&07,&06
        defb &06,&06,&06,&07,&07,&05,&05,&07,&07,&07,&07,&06,&06,&06,&07,&03
        defb &03,&02,&07,&07,&06,&04,&04,&00,&00,&00,&00,&00,&00,&00,&00,&01
        defb &01,&01,&01,&02,&01,&02,&01,&01,&02,&02,&03,&03,&01,&02,&02,&03
        defb &03,&00,&04,&04,&00,&00,&00,&05,&01,&01,&01,&02,&01,&02,&02,&01
        defb &02,&02,&03,&03,&01,&02,&02,&03,&03,&01,&01,&02,&02,&03,&03,&06
        defb &06,&04,&04,&04,&05,&05,&05,&06,&02,&03,&03,&03,&04,&04,&04,&09
        defb &09,&05,&05,&05,&09,&09,&06,&06,&06,&06,&09,&09,&09,&09,&09,&09
        defb &09,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a
        defb &0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a
        defb &0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&07,&07,&0a
        defb &0a,&0b,&0b,&0b,&08,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b
        defb &0b,&0b,&0b,&0a,&0a,&0b,&0b,&0b,&0b,&0b,&08,&08,&08,&08,&08,&08
; channel B: register 9
        defb &00,&00,&01,&01,&01,&02,&01,&01,&02,&02,&02,&03,&02,&02,&01,&01
        defb &01,&02,&03,&03,&03,&04,&05,&05,&06,&06,&06,&06,&06,&06,&06,&06
        defb &06,&06,&06,&06,&06,&06,&06,&06,&01,&02,&00,&00,&03,&01,&01,&02
        defb &02,&03,&03,&05,&05,&06,&06,&00,&07,&06,&06,&01,&02,&02,&03,&06
        defb &06,&07,&07,&00,&00,&07,&07,&01,&02,&02,&03,&07,&07,&07,&04,&09
        defb &09,&09,&05,&05,&08,&09,&09,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a
        defb &0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a
        defb &0a,&0b,&0a,&0a,&0b,&0b,&0b,&0a,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b
        defb &0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0a
        defb &0a,&0b,&0b,&0b,&0b,&0b,&0b,&0a,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&02
        defb &03,&0b,&0b,&0b,&04,&04,&0b,&0b,&0b,&0b,&05,&05,&06,&06,&06,&06
        defb &06,&00,&00,&00,&01,&01,&02,&02,&03,&03,&03,&04,&04,&04,&04,&05
        defb &05,&05,&05,&05,&05,&06,&06,&06,&06,&00,&00,&00,&01,&01,&01,&02
        defb &02,&03,&03,&04,&04,&04,&04,&05,&05,&05,&08,&08,&08,&0c,&0c,&06
        defb &06,&00,&00,&00,&0c,&01,&01,&02,&02,&03,&03,&04,&04,&04,&04,&05
        defb &05,&05,&05,&09,&09,&06,&06,&06,&06,&06,&0c,&0c,&0c,&0c,&0c,&0c
; channel C: register 10
        defb &00,&00,&00,&00,&00,&00,&01,&01,&01,&01,&02,&01,&01,&02,&03,&03
        defb &03,&03,&03,&03,&03,&03,&01,&01,&01,&01,&02,&02,&01,&01,&01,&02
        defb &03,&03,&03,&03,&03,&04,&04,&04,&06,&06,&06,&06,&06,&06,&06,&06
        defb &06,&06,&06,&05,&05,&04,&04,&06,&03,&05,&05,&06,&06,&06,&06,&06
        defb &06,&04,&04,&07,&07,&06,&06,&07,&07,&07,&07,&06,&06,&06,&07,&03
        defb &03,&04,&07,&07,&06,&04,&04,&00,&00,&00,&00,&01,&01,&01,&02,&01
        defb &01,&02,&02,&02,&03,&03,&04,&04,&04,&04,&04,&04,&05,&05,&05,&05
        defb &05,&00,&05,&05,&01,&01,&02,&05,&01,&02,&02,&02,&03,&03,&03,&04
        defb &04,&04,&04,&04,&05,&05,&05,&05,&05,&06,&06,&06,&06,&06,&06,&07
        defb &07,&06,&06,&06,&06,&06,&06,&08,&07,&07,&07,&07,&07,&07,&07,&0a
        defb &0a,&07,&07,&07,&0a,&0a,&07,&07,&07,&07,&0a,&0a,&0a,&0a,&0a,&0a
        defb &0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a
        defb &0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0a,&0b,&0b,&0b,&0b,&0b,&0b,&0b
        defb &0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0a,&0a,&0a,&08,&08,&0b
        defb &0b,&0b,&0b,&0b,&08,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b,&0b
        defb &0b,&0b,&0b,&0a,&0a,&0b,&0b,&0b,&0b,&0b,&09,&09,&09,&09,&09,&09
