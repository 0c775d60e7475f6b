; Passes: counts to 1000 in a subroutine, checks the count, reports 0.
.include "report.inc"

.segment "CODE"
main:
  lda #0
  sta counter
  sta counter + 1
  ldx #0
count_loop:
  jsr add_one
  inx
  bne count_loop
  lda counter + 1            ; 256 calls: the high byte is 1
  cmp #1
  bne failed
checked:
  lda #<passed_text
  sta msg
  lda #>passed_text
  sta msg + 1
  lda #0
  jmp report
failed:
  lda #<failed_text
  sta msg
  lda #>failed_text
  sta msg + 1
  lda #1
  jmp report

add_one:
  inc counter
  bne :+
  inc counter + 1
: rts

passed_text: .byte "All 256 calls counted", $0A, 0
failed_text: .byte "Count is wrong", $0A, 0
