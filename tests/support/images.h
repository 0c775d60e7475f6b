#pragma once
// Cartridge images built by the tests, written to a scratch directory.
#include <string>
#include <vector>
#include "core/types.h"

struct TestImage {
    int PrgBanks = 1;
    int ChrBanks = 1;
    u8 Flags6 = 0;
    u8 Flags7 = 0;
    std::vector<u8> Trainer;   // 512 bytes when non-empty (sets the trainer bit)
    std::vector<u8> Prg;       // PrgBanks * 16 KiB, zero unless filled
    std::vector<u8> Chr;       // ChrBanks * 8 KiB

    TestImage(int prgBanks = 1, int chrBanks = 1, u8 flags6 = 0, u8 flags7 = 0);
    // Places code at CPU address 0x8000 + offset of a 16/32 KiB image and points
    // the reset vector at it (the last 16 KiB bank holds the vectors).
    void SetProgram(const std::vector<u8>& code, u16 origin = 0x8000);
    void SetVector(u16 vector, u16 target);
    std::vector<u8> Bytes() const;
};

// A program of random bytes through the whole PRG ROM (mapper 0 or 24): it
// writes whatever registers, banks and memory it happens to.
TestImage RandomProgramImage(int mapper, unsigned seed);

// A fresh scratch directory for the running test.
std::string ScratchDir();
std::string WriteScratchFile(const std::string& name, const std::vector<u8>& bytes);
std::vector<u8> ReadWholeFile(const std::string& path);
