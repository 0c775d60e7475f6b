// Fuzz target: save-state files given to a running machine. A state is
// untrusted input: whatever the bytes, a load is refused with a message or the
// machine runs on from it without a fault; the rewind ring then steps back
// over the frames that followed.
//
// Input: byte 0 picks the cartridge (bits 0-1, see StateFuzzImage) and, with
// bit 7 set, has the container repaired (this cartridge's digest, a correct
// CRC) so that the fuzzer gets past the checksum to the snapshot's fields; the
// rest is the state file. tests/fuzz/make_state_seeds.py writes the seeds.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "machine/pacing.h"
#include "core/cpu.h"
#include "machine/rewind.h"
#include "machine/snapshot.h"
#include "machine/state_file.h"
#include "tests/support/fake_host.h"

namespace {

constexpr int FramesAfterLoad = 3;

// Four small cartridges: mapper 0 or 24, with CHR ROM or pattern RAM. The PRG
// bytes follow a fixed formula (the seed script builds the same images), the
// reset vector points at 0x8000, NMI and IRQ into the PRG ROM.
std::vector<uint8_t> StateFuzzImage(int kind) {
    const bool vrc6 = kind & 2, chrRom = !(kind & 1);
    const size_t prgBytes = 2 * 16384, chrBytes = chrRom ? 8192 : 0;
    std::vector<uint8_t> image(16 + prgBytes + chrBytes, 0);
    const uint8_t header[8] = {'N', 'E', 'S', 0x1A, 2, uint8_t(chrRom ? 1 : 0), uint8_t(vrc6 ? 0x81 : 0x01),
                               uint8_t(vrc6 ? 0x10 : 0x00)};
    std::copy(header, header + 8, image.begin());
    uint8_t* prg = &image[16];
    for (size_t i = 0; i < prgBytes; ++i) prg[i] = uint8_t((i * 73 + (i >> 7) * 29 + 0x11) & 0xFF);
    const uint8_t vectors[6] = {0x00, 0x81, 0x00, 0x80, 0x00, 0x82};  // NMI 0x8100, reset 0x8000, IRQ 0x8200
    std::copy(vectors, vectors + 6, prg + prgBytes - 6);
    for (size_t i = 0; i < chrBytes; ++i) prg[prgBytes + i] = uint8_t((i * 7 + 3) & 0xFF);
    return image;
}

const std::string& ImagePath(int kind) {
    static std::string paths[4];
    if (paths[kind].empty()) {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        paths[kind] = std::string(dir) + "/varnok-fuzz-state-" + std::to_string(getpid()) + "-" +
                      std::to_string(kind) + ".nes";
        std::vector<uint8_t> image = StateFuzzImage(kind);
        if (FILE* f = std::fopen(paths[kind].c_str(), "wb")) {
            std::fwrite(image.data(), 1, image.size(), f);
            std::fclose(f);
        }
    }
    return paths[kind];
}

void Repair(std::vector<uint8_t>& file) {
    if (file.size() < StateHeaderBytes + StateTrailerBytes) return;
    const Sha1Digest digest = ImageDigest();
    std::copy(digest.Bytes, digest.Bytes + 20, file.begin() + 12);
    const u32 crc = Crc32(file.data(), file.size() - 4);
    for (int k = 0; k < 4; ++k) file[file.size() - 4 + k] = uint8_t(crc >> (8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int kind = data[0] & 3;
    const bool repair = data[0] & 0x80;
    std::vector<uint8_t> file(data + 1, data + size);

    ResetFakeHost();
    PowerOnState();
    pacing.FrameSkipMode = 2;
    LoadCartridge(ImagePath(kind).c_str());
    if (!MachineLoaded()) return 0;
    if (repair) Repair(file);

    RewindRing ring(1);
    std::vector<u8> payload, back;
    int frame = 0;
    FakeHost.Pump = [&]() -> int {
        ++frame;
        if (frame == 1) {
            // Refused: nothing of the machine may have changed, and it may run on.
            u64 stateFrame = 0;
            std::string fault;
            if (DecodeStateFile(file.data(), file.size(), ImageDigest(), &stateFrame, &payload, &fault))
                RestoreSnapshot(SnapshotFull, payload.data(), payload.size(), &fault);
        }
        ring.RecordMachine();
        if (frame <= FramesAfterLoad) return 1;
        // Back to the first frame after the load, and on from there.
        while (ring.StepBack(&back)) {
        }
        std::string fault;
        if (!back.empty()) RestoreSnapshot(SnapshotMachine, back.data(), back.size(), &fault);
        return frame <= FramesAfterLoad + 1 ? 1 : 0;
    };
    RunMachine();
    CloseCartridge();
    return 0;
}
