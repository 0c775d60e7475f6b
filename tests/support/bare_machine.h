#pragma once
// A processor and address space built by hand, without the cartridge loader:
// 64 KiB image, 32 KiB of writable program space at 0x8000, standard handlers,
// program-space writes ignored as with mapper 0. Restores the globals it set.
#include <initializer_list>
#include <vector>

#include "machine/machine.h"
#include "cartridge/mapper.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "picture/ppu.h"

struct BareMachine {
    CpuRegisterRecord Registers{};
    std::vector<u8> Memory = std::vector<u8>(0x10000, 0);
    std::vector<u8> Sprites = std::vector<u8>(256, 0);
    std::vector<u8> Prg = std::vector<u8>(0x8000, 0);

    BareMachine() {
        cpu.CpuRegisters = &Registers;
        mem.CpuMemory = Memory.data();
        ppu.SpriteMemory = Sprites.data();
        ConnectDevices();
        cart.Board = &Mapper0Board;
        ResetMemoryState(MachineStart::PowerOn);
        ResetProcessorState(MachineStart::Load);
        for (int k = 0; k < 4; ++k) PrgWindows[k] = Prg.data() + k * 0x2000;
        for (int n = 8; n < 16; ++n) mem.WritePageTable[n] = IgnoreWrite;
        machine.EmulationRunning = 1;
    }
    ~BareMachine() {
        cpu.CpuRegisters = nullptr;
        mem.CpuMemory = nullptr;
        ppu.SpriteMemory = nullptr;
        cart.Board = nullptr;
        for (u8*& w : mem.CpuWindows) w = nullptr;
        InstallWriteHandlers();
        machine.EmulationRunning = 0;
    }
    BareMachine(const BareMachine&) = delete;
    BareMachine& operator=(const BareMachine&) = delete;

    // A byte as the processor's data reads see it, for setting up and checking.
    u8& At(u16 address) {
        if (address >= 0x8000) return Prg[address - 0x8000];
        return Memory[address < 0x2000 ? address & 0x07FF : address];
    }
    void Put(u16 address, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) At(address++) = b;
    }
    void Vector(u16 vector, u16 target) { Put(vector, {u8(target), u8(target >> 8)}); }
};
