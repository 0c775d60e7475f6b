; Benchmark scenes: small programs that each keep the picture unit busy in
; one way, assembled once per scene with -D SCENE=n:
;   1 static  - a full, still screen
;   2 scroll  - both name tables scrolling one pixel a frame left and up
;   3 sprites - 64 sprites moving over a still screen
;   4 raster  - sprite-0 hit, then eight bands with their own horizontal scroll
;   5 irq     - mapper 24: its line IRQ at mid-screen switches the background
;               patterns and the scroll; the vertical blank switches them back
; The work is done in the NMI and IRQ handlers; the main loop idles.
.include "nes.inc"

.ifndef SCENE
SCENE = 1
.endif

.segment "ZEROPAGE"
frames:     .res 1
scroll_x:   .res 1
scroll_y:   .res 1
nametable:  .res 1
pointer:    .res 2
band:       .res 8

SPRITES = $0200

.segment "HEADER"
  .byte "NES", $1A
.if SCENE = 5
  .byte 2, 2                 ; 2 x 16 KiB program, 2 x 8 KiB patterns
  .byte $81, $10             ; mapper 24, vertical arrangement
.else
  .byte 2, 1                 ; 2 x 16 KiB program, 8 KiB patterns
  .byte $01, $00             ; mapper 0, vertical arrangement
.endif
  .res 8, 0

.segment "CODE"

reset:
  sei
  cld
  ldx #$FF
  txs
  inx
  stx PPU_CTRL
  stx PPU_MASK
  stx SND_CHN
  bit PPU_STATUS
: bit PPU_STATUS
  bpl :-
: bit PPU_STATUS
  bpl :-

  ; Palettes: 32 bytes from the table.
  lda #$3F
  sta PPU_ADDR
  lda #$00
  sta PPU_ADDR
  ldx #0
: lda palette, x
  sta PPU_DATA
  inx
  cpx #32
  bne :-

  ; Both name tables: tile (column * 3 + row * 5) & $7F, attributes from their index.
  lda #$20
  sta PPU_ADDR
  lda #$00
  sta PPU_ADDR
  ldy #0                     ; row 0..29 of both tables, then attributes
  jsr fill_table
  jsr fill_table

  ; Sprites: 64, in four columns of sixteen, 12 lines apart; sprite 0 at the top left.
  ldx #0
: txa
  and #$3C                   ; sprite number within its column, times 4
  sta pointer
  asl a
  adc pointer                ; times 12
  adc #16
.if SCENE = 3
.else
  lda #$F0                   ; off the picture but for sprite 0
.endif
  sta SPRITES, x
  txa
  lsr a
  lsr a
  ora #$80
  sta SPRITES + 1, x
  txa
  lsr a
  lsr a
  and #$03
  sta SPRITES + 2, x
  txa
  and #$C0
  adc #20
  sta SPRITES + 3, x
  inx
  inx
  inx
  inx
  bne :-
  ; Sprite 0 over solid background at line 32, column 8, for the hit.
  lda #31
  sta SPRITES
  lda #$81
  sta SPRITES + 1
  lda #8
  sta SPRITES + 3

  lda #0
  sta frames
  sta scroll_x
  sta scroll_y
  sta nametable
.if SCENE = 5
  lda #0
  sta $8000                  ; first 16 KiB bank at $8000
  sta $C000
  ldx #0
: txa
  sta $D000, x               ; pattern banks 0-3: pages 0-3
  ora #4
  sta $E000, x               ; pattern banks 4-7: pages 4-7
  inx
  cpx #4
  bne :-
  lda #$20
  sta $B003                  ; vertical arrangement
.endif
  bit PPU_STATUS
: bit PPU_STATUS
  bpl :-
  lda #$80
  sta PPU_CTRL
  lda #$1E
  sta PPU_MASK
.if SCENE = 5
  cli
.endif
idle:
  jmp idle

; 30 rows of 32 tiles and the 64 attribute bytes of one table.
fill_table:
  ldy #0
@row:
  ldx #0
@column:
  txa
  sta pointer
  asl a
  adc pointer
  sta pointer
  tya
  asl a
  asl a
  adc pointer
  sty pointer
  adc pointer
  and #$7F
  sta PPU_DATA
  inx
  cpx #32
  bne @column
  iny
  cpy #30
  bne @row
  ldx #0
: txa
  eor #$A5
  sta PPU_DATA
  inx
  cpx #64
  bne :-
  rts

nmi:
  pha
  txa
  pha
  tya
  pha
  inc frames
  lda #0
  sta OAM_ADDR
  lda #>SPRITES
  sta OAM_DMA

.if SCENE = 2
  inc scroll_x
  bne :+
  lda nametable
  eor #1
  sta nametable
: inc scroll_y
  lda scroll_y
  cmp #240
  bcc :+
  lda #0
  sta scroll_y
:
.endif

.if SCENE = 3
  ; Each sprite moves right by 1 + its number & 3 and down by one every other frame.
  ldx #0
: txa
  lsr a
  lsr a
  and #3
  sec
  adc SPRITES + 3, x
  sta SPRITES + 3, x
  lda frames
  and #1
  beq @still
  lda SPRITES, x
  clc
  adc #1
  cmp #232
  bcc @down
  lda #8
@down:
  sta SPRITES, x
@still:
  inx
  inx
  inx
  inx
  bne :-
  lda #31                    ; sprite 0 stays put
  sta SPRITES
  lda #8
  sta SPRITES + 3
.endif

.if SCENE = 5
  ldx #0
: txa
  sta $D000, x               ; background patterns back to pages 0-3
  inx
  cpx #4
  bne :-
  lda #120                   ; IRQ 120 lines on
  sta $F000
  lda #$02
  sta $F001
  inc scroll_x
.endif

  lda nametable
  ora #$80
  sta PPU_CTRL
  lda scroll_x
.if SCENE = 5
  lda #0
.endif
  sta PPU_SCROLL
  lda scroll_y
  sta PPU_SCROLL

.if SCENE = 4
  ; Bands move at speeds 1..8.
  ldx #7
: txa
  sec
  adc band, x
  sta band, x
  dex
  bpl :-
  ; Wait for the end of the vertical blank, then for sprite 0.
: bit PPU_STATUS
  bvs :-
: bit PPU_STATUS
  bvc :-
  ldx #0
@split:
  ldy #22                    ; about 15 lines
@wait:
  lda pointer
  lda pointer
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dec pointer + 1
  dey
  bne @wait
  lda band, x
  sta PPU_SCROLL
  lda #0
  sta PPU_SCROLL
  inx
  cpx #8
  bne @split
.endif

  pla
  tay
  pla
  tax
  pla
  rti

irq:
.if SCENE = 5
  pha
  txa
  pha
  sta $F002                  ; acknowledge
  ldx #0
: txa
  ora #8
  sta $D000, x               ; background patterns from pages 8-11
  inx
  cpx #4
  bne :-
  lda scroll_x
  sta PPU_SCROLL
  sta PPU_SCROLL
  pla
  tax
  pla
.endif
  rti

palette:
  .byte $0F, $01, $11, $21,  $0F, $06, $16, $26,  $0F, $09, $19, $29,  $0F, $04, $14, $24
  .byte $0F, $02, $12, $22,  $0F, $07, $17, $27,  $0F, $0A, $1A, $2A,  $0F, $05, $15, $25

.segment "VECTORS"
  .word nmi, reset, irq

; Patterns: every row of every tile a different mix of the two planes; the
; second 8 KiB (mapper 24 only) the same turned around.
.segment "CHR"
.repeat 512, tile
  .repeat 8, row
    .byte <((tile * 37 + row * 11) ^ (tile >> 1))
  .endrepeat
  .repeat 8, row
    .byte <((tile * 13 + row * 29) ^ $5A)
  .endrepeat
.endrepeat
.if SCENE = 5
.repeat 512, tile
  .repeat 8, row
    .byte <((tile * 37 + row * 11) ^ (tile >> 1)) ^ $FF
  .endrepeat
  .repeat 8, row
    .byte <((tile * 13 + row * 29) ^ $A5)
  .endrepeat
.endrepeat
.endif
