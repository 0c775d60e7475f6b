#pragma once
// The picture unit's share of a machine, owned by a test: CPU memory, video
// memory, sprite memory and the frame, with the registers at their load state.
#include <algorithm>
#include <vector>

#include "cartridge/cartridge.h"
#include "cartridge/mapper.h"
#include "core/memory.h"
#include "picture/colors.h"
#include "picture/ppu.h"
#include "picture/renderer.h"

struct PictureMachine {
    std::vector<u8> Cpu = std::vector<u8>(0x10000);
    std::vector<u8> Video = std::vector<u8>(0x4000);
    std::vector<u8> Sprites = std::vector<u8>(256);
    std::vector<u8> Frame = std::vector<u8>(FrameBufferBytes);
    u8 SavedHostColorMap[64];
    bool SavedRenderWithCache = RenderWithCache;

    // The tests write the memories directly, behind the write paths that keep
    // the picture caches, so the caches are off unless a test turns them on.
    explicit PictureMachine(int mirroring = MirroringHorizontal) {
        RenderWithCache = false;
        std::copy(HostColorMap, HostColorMap + 64, SavedHostColorMap);
        for (int c = 0; c < 64; ++c) HostColorMap[c] = u8(c);
        mem.CpuMemory = Cpu.data();
        ppu.VideoMemory = Video.data();
        ppu.SpriteMemory = Sprites.data();
        ppu.FrameBuffer = Frame.data();
        cart.CartridgeInfo = {};
        cart.CartridgeInfo.Mirroring = mirroring;
        ppu.HeaderMirroring = mirroring;
        ResetCartridgeState(MachineStart::PowerOn);
        ResetPictureState(MachineStart::PowerOn);
        ppu.ChrWritable = 1;  // pattern RAM, as without CHR ROM
        // Every sprite starts below the picture.
        std::fill(Sprites.begin(), Sprites.end(), 0xF0);
    }

    ~PictureMachine() {
        RenderWithCache = SavedRenderWithCache;
        ForgetPictureCaches();
        std::copy(SavedHostColorMap, SavedHostColorMap + 64, HostColorMap);
        mem.CpuMemory = nullptr;
        ppu.VideoMemory = nullptr;
        ppu.SpriteMemory = nullptr;
        ppu.FrameBuffer = nullptr;
        ppu.PatternFetchHook = nullptr;
    }

    PictureMachine(const PictureMachine&) = delete;
    PictureMachine& operator=(const PictureMachine&) = delete;

    static void Write(u32 address, u8 value) { PpuRegisterWrite(address, value); }
    static u8 Read(u32 address) { return PpuRegisterRead(address); }
    static void SetDataPort(u32 ppuAddress) {
        Write(0x2006, u8(ppuAddress >> 8));
        Write(0x2006, u8(ppuAddress));
    }
    // The colours of one palette group (four bytes from 0x3F00 + group × 4).
    static void SetPalette(int group, u8 c1, u8 c2, u8 c3) {
        u32 a = 0x3F00 + u32(group) * 4;
        PpuDataWrite(a + 1, c1);
        PpuDataWrite(a + 2, c2);
        PpuDataWrite(a + 3, c3);
    }
    // One pattern row given as eight pixel values 0..3, leftmost first.
    void SetPatternRow(u32 table, u32 tile, u32 row, const int (&values)[8]) {
        u8 low = 0, high = 0;
        for (int k = 0; k < 8; ++k) {
            low |= u8((values[k] & 1) << (7 - k));
            high |= u8(((values[k] >> 1) & 1) << (7 - k));
        }
        u32 a = table + tile * 16 + row;
        Video[a] = low;
        Video[a + 8] = high;
    }
    void SetPatternAllRows(u32 table, u32 tile, const int (&values)[8]) {
        for (u32 row = 0; row < 8; ++row) SetPatternRow(table, tile, row, values);
    }
    void SetSprite(int i, u8 y, u8 tile, u8 attributes, u8 x) {
        Sprites[i * 4] = y;
        Sprites[i * 4 + 1] = tile;
        Sprites[i * 4 + 2] = attributes;
        Sprites[i * 4 + 3] = x;
    }
    u8* Row(int line) { return Frame.data() + (line - 8) * FrameRowBytes; }
    void SetControl(u8 value) { Cpu[0x2000] = value; }
    void SetMask(u8 value) { Cpu[0x2001] = value; }
};
