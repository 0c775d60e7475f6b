#pragma once
// Fixed-width names used across the console: registers wrap at 8 or 16 bits.
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using s8 = std::int8_t;
