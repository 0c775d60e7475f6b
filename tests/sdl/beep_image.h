#pragma once
// A cartridge that sounds a square wave and moves its pitch every frame from
// the NMI handler.
#include <vector>

#include "tests/support/images.h"

inline std::vector<u8> BeepingImage() {
    TestImage image(1, 1);
    image.SetProgram({
        0xA9, 0x0F, 0x8D, 0x15, 0x40,  // LDA #$0F; STA $4015  channels on
        0xA9, 0xBF, 0x8D, 0x00, 0x40,  // LDA #$BF; STA $4000  duty 2, constant volume 15
        0xA9, 0x80, 0x8D, 0x02, 0x40,  // LDA #$80; STA $4002  period low
        0xA9, 0x01, 0x8D, 0x03, 0x40,  // LDA #$01; STA $4003  period high
        0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80; STA $2000  NMI at VBlank
        0x4C, 0x19, 0x80,              // JMP *
    });
    const std::vector<u8> nmi = {
        0xE6, 0x10,        // INC $10
        0xA5, 0x10,        // LDA $10
        0x8D, 0x02, 0x40,  // STA $4002
        0x40,              // RTI
    };
    for (size_t i = 0; i < nmi.size(); ++i) image.Prg[0x100 + i] = nmi[i];
    image.SetVector(0xFFFA, 0x8100);
    return image.Bytes();
}
