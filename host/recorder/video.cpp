/*
 * Records frames and sound by handing them to an encoder object made by a factory function loaded
 * from a module beside the running program. Open closes any earlier recording, gets the factory,
 * fills a 64-entry palette from the console colours, and keeps the encoder only if it opens the
 * file. Every other call goes to the kept encoder, or does nothing while none is open. Close
 * finishes the encoder and drops it.
 */
#include "host/recorder/video.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "host/recorder/encoder.h"
#include "picture/colors.h"

namespace {

using CreateFunc = VideoEncoder* (*)();

// The module beside the running program, loaded once and kept: an encoder's
// code must stay while any encoder lives.
CreateFunc LoadEncoderModule(std::string* error) {
    // Both results are cached: after one load or one failure, every later call returns the same
    // result without trying again.
    static CreateFunc create = nullptr;
    static std::string failure;
    if (create || !failure.empty()) {
        if (!create) *error = failure;
        return create;
    }
    char self[PATH_MAX] = {};
    // readlink does not add a terminator, so its length is used. If it fails, the path is the bare
    // module name and dlopen searches the library path.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, size_t(n)) : std::string();
    const size_t slash = exe.find_last_of('/');
    // For example, "/usr/bin/app" becomes "/usr/bin/" followed by the module name.
    const std::string path = (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + VideoModuleName;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) create = reinterpret_cast<CreateFunc>(dlsym(module, "VarnokCreateVideoEncoder"));
    if (!create) {
        const char* why = dlerror();
        failure = "cannot load the video encoder " + path + (why ? std::string(": ") + why : std::string());
        *error = failure;
    }
    return create;
}

}  // namespace

VideoRecorder::VideoRecorder() = default;
VideoRecorder::~VideoRecorder() {
    std::string ignored;
    Close(&ignored);
}

bool VideoRecorder::Open(const std::string& path, bool mp4, std::string* error) {
    std::string ignored;
    Close(&ignored);
    const CreateFunc create = LoadEncoderModule(error);
    if (!create) return false;
    VideoPalette palette;
    for (int c = 0; c < 64; ++c) palette[c] = {ConsoleColorRgb[c].Red, ConsoleColorRgb[c].Green, ConsoleColorRgb[c].Blue};
    std::unique_ptr<VideoEncoder> encoder(create());
    // On failure the unique_ptr destroys the new encoder, and the recorder stays closed.
    if (!encoder->Open(path, mp4, palette, error)) return false;
    encoder_ = std::move(encoder);
    path_ = path;
    return true;
}

bool VideoRecorder::IsOpen() const { return encoder_ != nullptr; }
const std::string& VideoRecorder::Path() const {
    static const std::string none;
    return encoder_ ? path_ : none;
}

void VideoRecorder::AddFrame(const u8* frameBuffer, const u8* sound, int soundPairs) {
    if (encoder_) encoder_->AddFrame(frameBuffer, sound, soundPairs);
}

void VideoRecorder::AddSound(const u8* sound, int soundPairs) {
    if (encoder_) encoder_->AddSound(sound, soundPairs);
}

int VideoRecorder::Backlog() const { return encoder_ ? encoder_->Backlog() : 0; }

bool VideoRecorder::Close(std::string* error) {
    if (!encoder_) return true;
    const bool ok = encoder_->Close(error);
    // The encoder is dropped even when its Close failed, so the recorder always ends closed.
    encoder_.reset();
    path_.clear();
    return ok;
}
