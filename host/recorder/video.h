#pragma once
// Recording the picture and the sound to a video file through FFmpeg's
// libraries: lossless by default (FFV1 and FLAC in Matroska, 60 frames and
// 44100 samples a second, exactly what the machine produced), or H.264 and
// AAC in MP4. The caller hands over each frame's picture and sound; copies
// wait in a queue that a thread of the recorder's own encodes, so the
// emulation never waits for the encoder and nothing is dropped. The encoder
// is loaded on the first Open (host/recorder/encoder.h).
#include <memory>
#include <string>

#include "core/types.h"

class VideoEncoder;

class VideoRecorder {
public:
    VideoRecorder();
    ~VideoRecorder();  // closes as Close does, the error unheard
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // Opens `path`; mp4 chooses H.264/AAC. False with *error naming the file
    // (or the encoder module, when it cannot be loaded).
    bool Open(const std::string& path, bool mp4, std::string* error);
    bool IsOpen() const;
    // One frame: the picture (FrameBuffer layout) and, when sound is not null,
    // that frame's sound (8-bit unsigned stereo pairs).
    void AddFrame(const u8* frameBuffer, const u8* sound, int soundPairs);
    // Sound alone, for front ends whose sound does not come frame by frame.
    void AddSound(const u8* sound, int soundPairs);
    // Frames waiting for the encoder: a long queue means it falls behind.
    int Backlog() const;
    // Encodes what waits, finishes the file and closes it; false with *error
    // when anything could not be encoded or written.
    bool Close(std::string* error);
    const std::string& Path() const;

private:
    std::unique_ptr<VideoEncoder> encoder_;
    std::string path_;
};

// Frames waiting beyond which a front end should say the encoder falls behind.
constexpr int RecorderBehindFrames = 30;
