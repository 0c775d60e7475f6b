#pragma once
// The libretro core's one door into the console. host/libretro/libretro.cpp
// calls nothing else of it, so that when the console's way of being driven
// changes only this adapter (console.cpp) is rewritten.
#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

constexpr int PictureWidth = 256;
constexpr int PictureHeight = 224;  // the rows the window shows
constexpr int SamplesPerFrame = 735;
constexpr int SampleRate = 44100;
constexpr double FramesPerSecond = 60.0;
constexpr std::size_t WorkRamBytes = 0x800;
constexpr std::size_t CartridgeRamBytes = 0x2000;  // 0x6000-0x7FFF
constexpr std::uint16_t CartridgeRamAddress = 0x6000;

// Bit numbers in SetPadButtons' mask.
enum PadBit : unsigned { PadA, PadB, PadSelect, PadStart, PadUp, PadDown, PadLeft, PadRight };

// Builds the machine from an image in memory; `name` stands for the file in
// messages. A refused image (damaged, unsupported mapper) builds nothing and
// *error gets the one line the program prints for it.
bool LoadImageFromBytes(const std::uint8_t* data, std::size_t size, const std::string& name, std::string* error);
void UnloadImage();
bool ImageLoaded();
// The console's reset button; the battery RAM keeps its contents.
void ResetConsole();

// The buttons held during the next frame, pad 0 or 1.
void SetPadButtons(int pad, unsigned mask);
// Runs up to the next frame's end: the picture and samples below are then that frame's.
void RunOneFrame();
// Frames run since the load (a restored state brings its own count).
std::uint64_t FramesRun();

// Row y (0 .. PictureHeight-1) of the last picture: PictureWidth colour numbers.
const std::uint8_t* PictureRow(int y);
// Whether row y may differ from what it was at the last TakePictureRow(y).
bool PictureRowChanged(int y);
// Row y as PictureRow gives it, marked as seen.
const std::uint8_t* TakePictureRow(int y);
// 0x00RRGGBB of a colour number as the picture stores it.
std::uint32_t ColorRgb(std::uint8_t color);
// The last frame's sound: SamplesPerFrame pairs (left, right) of unsigned
// 8-bit samples whose silence is 0.
const std::uint8_t* FrameSamples();

// A state: the machine in a checked container, of fixed size while an image
// is loaded. It can be saved at a frame end and before the first frame after
// the load, not between a reset and the next frame's end.
std::size_t SnapshotSize();
bool SaveSnapshot(std::uint8_t* out, std::size_t size);
// Refuses damaged data, or a state of another image, with the machine unchanged.
bool RestoreSnapshot(const std::uint8_t* data, std::size_t size, std::string* fault);

// Memory for achievements, cheats and the front end's save file.
std::uint8_t* WorkRam();        // WorkRamBytes
std::uint8_t* CartridgeRam();   // CartridgeRamBytes at CartridgeRamAddress
bool HasBatteryRam();           // the cartridge RAM is battery-backed

}  // namespace console
