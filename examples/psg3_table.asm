; psg3_table.asm - the volume table of play_psg3.asm: for each sample value
; 0-255 (wavpour's mode 2 output) the volume settings of the AY's three
; channels, 256 bytes a channel, A then B then C, whose summed output follows
; the sample value in a straight line.
;
; The three outputs add up at the chip's output pin. With the relative output
; L(s) of volume setting s (the 16 levels of wavpour's level map), channels A
; and C always share a setting a and channel B has its own, b, so the sum is
; 2 L(a) + L(b): 256 pairs, each a different level between 0 and 3, closely
; spaced only in their lower part. Sample value v gets the pair whose sum is
; nearest to 1.32 v / 255 (the smaller a on a tie); 1.32, the top of the line,
; gave the best sound of those tried. The examples' tests work the table out
; again this way and compare.
;
; The table starts on a 256-byte boundary, so the player finds a value's
; entries with the value as the low byte of the address and the page as the
; high: the padding before it moves it up to the next one. It sits anywhere
; in uncontended memory (from &8000 on a 128K/+2/+2A/+3); a program with
; several sounds needs it once.
        ds (256 - ($ mod 256)) mod 256
psg3_table:
; channel A: register 8
        defb &00,&00,&00,&00,&01,&00,&01,&01,&02,&00,&02,&03,&02,&01,&04,&02
        defb &04,&01,&05,&02,&05,&05,&05,&05,&00,&04,&02,&05,&01,&03,&06,&05
        defb &06,&03,&06,&06,&04,&04,&05,&06,&07,&07,&05,&07,&02,&07,&06,&03
        defb &08,&07,&08,&04,&08,&07,&08,&00,&05,&08,&01,&01,&02,&08,&03,&03
        defb &07,&06,&04,&04,&08,&00,&00,&08,&05,&01,&02,&02,&09,&03,&07,&09
        defb &06,&09,&09,&09,&09,&09,&08,&05,&05,&09,&09,&00,&00,&06,&06,&01
        defb &02,&09,&09,&03,&03,&09,&08,&04,&04,&04,&0a,&0a,&0a,&05,&0a,&0a
        defb &0a,&0a,&0a,&09,&08,&0a,&0a,&01,&01,&0a,&02,&02,&03,&03,&03,&0a
        defb &0a,&04,&09,&07,&0a,&0a,&05,&05,&0b,&0b,&08,&0b,&0b,&0b,&06,&0b
        defb &0b,&09,&0b,&0a,&0a,&01,&0b,&02,&02,&03,&03,&03,&07,&0b,&04,&04
        defb &0b,&0b,&0a,&05,&08,&08,&09,&09,&09,&09,&06,&06,&06,&06,&0b,&0b
        defb &0b,&0a,&0a,&0a,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0b
        defb &0b,&00,&0c,&0c,&01,&01,&01,&02,&0a,&0c,&03,&03,&04,&04,&0b,&0b
        defb &0b,&05,&05,&05,&05,&05,&05,&05,&06,&06,&06,&06,&0c,&0c,&09,&09
        defb &0a,&0a,&0a,&0b,&0b,&0b,&0b,&0d,&0d,&0d,&07,&0d,&0d,&0d,&0d,&0d
        defb &0d,&08,&0d,&0d,&0d,&0d,&0d,&0d,&0d,&0c,&0c,&0c,&0d,&0d,&0a,&0a
; channel B: register 9
        defb &00,&00,&01,&02,&00,&03,&01,&02,&01,&05,&03,&01,&04,&05,&01,&05
        defb &03,&06,&00,&06,&01,&02,&03,&03,&08,&06,&07,&05,&08,&07,&03,&06
        defb &04,&08,&05,&05,&08,&08,&07,&06,&00,&00,&08,&02,&09,&03,&07,&09
        defb &00,&05,&01,&09,&03,&06,&04,&0a,&09,&05,&0a,&0a,&0a,&06,&0a,&0a
        defb &08,&09,&0a,&0a,&07,&0b,&0b,&08,&0a,&0b,&0b,&0b,&00,&0b,&09,&01
        defb &0a,&03,&04,&04,&04,&05,&09,&0b,&0b,&06,&06,&0c,&0c,&0b,&0b,&0c
        defb &0c,&07,&07,&0c,&0c,&08,&0a,&0c,&0c,&0c,&00,&00,&00,&0c,&01,&02
        defb &03,&03,&04,&09,&0b,&05,&05,&0d,&0d,&06,&0d,&0d,&0d,&0d,&0d,&07
        defb &07,&0d,&0a,&0c,&08,&08,&0d,&0d,&00,&00,&0c,&01,&02,&03,&0d,&04
        defb &04,&0b,&05,&09,&09,&0e,&06,&0e,&0e,&0e,&0e,&0e,&0d,&07,&0e,&0e
        defb &08,&08,&0a,&0e,&0d,&0d,&0c,&0c,&0c,&0c,&0e,&0e,&0e,&0e,&09,&09
        defb &09,&0b,&0b,&0b,&00,&00,&00,&01,&01,&02,&03,&04,&04,&04,&05,&0a
        defb &0a,&0f,&06,&06,&0f,&0f,&0f,&0f,&0c,&07,&0f,&0f,&0f,&0f,&0b,&0b
        defb &0b,&0f,&0f,&0f,&0f,&0f,&0f,&0f,&0f,&0f,&0f,&0f,&09,&09,&0e,&0e
        defb &0d,&0d,&0d,&0c,&0c,&0c,&0c,&00,&00,&00,&0f,&01,&02,&03,&03,&04
        defb &04,&0f,&05,&05,&06,&06,&06,&06,&06,&0b,&0b,&0b,&07,&07,&0e,&0e
; channel C: register 10, the same settings as channel A
        defb &00,&00,&00,&00,&01,&00,&01,&01,&02,&00,&02,&03,&02,&01,&04,&02
        defb &04,&01,&05,&02,&05,&05,&05,&05,&00,&04,&02,&05,&01,&03,&06,&05
        defb &06,&03,&06,&06,&04,&04,&05,&06,&07,&07,&05,&07,&02,&07,&06,&03
        defb &08,&07,&08,&04,&08,&07,&08,&00,&05,&08,&01,&01,&02,&08,&03,&03
        defb &07,&06,&04,&04,&08,&00,&00,&08,&05,&01,&02,&02,&09,&03,&07,&09
        defb &06,&09,&09,&09,&09,&09,&08,&05,&05,&09,&09,&00,&00,&06,&06,&01
        defb &02,&09,&09,&03,&03,&09,&08,&04,&04,&04,&0a,&0a,&0a,&05,&0a,&0a
        defb &0a,&0a,&0a,&09,&08,&0a,&0a,&01,&01,&0a,&02,&02,&03,&03,&03,&0a
        defb &0a,&04,&09,&07,&0a,&0a,&05,&05,&0b,&0b,&08,&0b,&0b,&0b,&06,&0b
        defb &0b,&09,&0b,&0a,&0a,&01,&0b,&02,&02,&03,&03,&03,&07,&0b,&04,&04
        defb &0b,&0b,&0a,&05,&08,&08,&09,&09,&09,&09,&06,&06,&06,&06,&0b,&0b
        defb &0b,&0a,&0a,&0a,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0c,&0b
        defb &0b,&00,&0c,&0c,&01,&01,&01,&02,&0a,&0c,&03,&03,&04,&04,&0b,&0b
        defb &0b,&05,&05,&05,&05,&05,&05,&05,&06,&06,&06,&06,&0c,&0c,&09,&09
        defb &0a,&0a,&0a,&0b,&0b,&0b,&0b,&0d,&0d,&0d,&07,&0d,&0d,&0d,&0d,&0d
        defb &0d,&08,&0d,&0d,&0d,&0d,&0d,&0d,&0d,&0c,&0c,&0c,&0d,&0d,&0a,&0a
