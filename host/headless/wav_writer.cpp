/*
 * Writes an 8-bit stereo PCM WAV file. Open writes a 44-byte header with zero sizes, Append writes
 * samples and counts their bytes, and Close seeks back to rewrite the header with the real sizes.
 * failed_ gathers every write error so that it is reported once, by Close.
 */
#include "host/headless/wav_writer.h"

#include "sound/stream.h"

namespace {
void Put32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}
void Put16(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
// Sizes follow the RIFF layout: with dataBytes 1000, the RIFF size at offset 4 is 1036 (36 + 1000)
// and the data size at offset 40 is 1000.
void MakeHeader(u8* h, u32 dataBytes) {
    const char* tags = "RIFF____WAVEfmt ";
    for (int i = 0; i < 16; ++i) h[i] = u8(tags[i]);
    Put32(h + 4, 36 + dataBytes);
    Put32(h + 16, 16);      // fmt chunk size
    Put16(h + 20, 1);       // PCM
    Put16(h + 22, 2);       // channels
    Put32(h + 24, OutputSampleRate);
    // One stereo sample takes two bytes (one per channel at 8 bits), so the byte rate is 2*rate
    // and the block alignment is 2.
    Put32(h + 28, 2 * OutputSampleRate);  // bytes per second
    Put16(h + 32, 2);       // block alignment
    Put16(h + 34, 8);       // bits per sample
    h[36] = 'd'; h[37] = 'a'; h[38] = 't'; h[39] = 'a';
    Put32(h + 40, dataBytes);
}
}  // namespace

bool WavWriter::Open(const std::string& path, std::string* error) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        *error = path + ": cannot create the WAV file";
        return false;
    }
    u8 header[44];
    MakeHeader(header, 0);
    // A failed header write does not fail Open; it is remembered and reported by Close.
    failed_ = std::fwrite(header, 1, 44, file_) != 44;
    return true;
}

void WavWriter::Append(const u8* bytes, u32 count) {
    if (!file_) return;
    if (std::fwrite(bytes, 1, count, file_) != count) failed_ = true;
    dataBytes_ += count;
}

bool WavWriter::Close(std::string* error) {
    if (!file_) return true;
    u8 header[44];
    MakeHeader(header, dataBytes_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header, 1, 44, file_) != 44) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (failed_) *error = path_ + ": cannot write the WAV file";
    return !failed_;
}

// Without Close, the file is closed with the zero-size header written by Open.
WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}
