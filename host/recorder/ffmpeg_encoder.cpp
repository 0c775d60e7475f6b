/*
 * Writes the console's picture and sound into Matroska (FFV1 picture, FLAC sound) or MP4 (H.264
 * through libx264, AAC). The calling thread copies each frame into an Item and queues it, while a
 * worker started by Open takes items in order, maps colour numbers through the palette and feeds
 * both encoders, writing packets as they come out. Close sets Stopping, waits for the worker to
 * empty the queue, then sends the leftover sound, flushes both encoders and writes the trailer.
 * Only the first failure's message is kept, and once one is set no further item is encoded.
 */
#include "host/recorder/encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "picture/renderer.h"

namespace {

constexpr int Width = 256;
constexpr int Height = FrameRows;
constexpr int FramesPerSecond = 60;
constexpr int SampleRate = 44100;

// One queued frame, copied so the caller may reuse its buffers as soon as AddFrame or AddSound
// returns.
struct Item {
    std::vector<u8> Picture;  // colour indices, Width x Height; empty for sound alone
    std::vector<u8> Sound;    // stereo u8 pairs
};

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The recorder's queue, thread and FFmpeg contexts.
class FfmpegEncoder final : public VideoEncoder {
public:
    FfmpegEncoder() = default;
    ~FfmpegEncoder() override;
    bool Open(const std::string& path, bool mp4, const VideoPalette& palette, std::string* error) override;
    void AddFrame(const u8* frameBuffer, const u8* sound, int soundPairs) override;
    void AddSound(const u8* sound, int soundPairs) override;
    int Backlog() const override;
    bool Close(std::string* error) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace

struct FfmpegEncoder::Impl {
    std::string Path;
    VideoPalette Palette{};
    bool Mp4 = false;
    AVFormatContext* Format = nullptr;
    AVCodecContext* Video = nullptr;
    AVCodecContext* Audio = nullptr;
    AVStream* VideoStream = nullptr;
    AVStream* AudioStream = nullptr;
    AVFrame* Picture = nullptr;
    AVFrame* Samples = nullptr;
    AVPacket* Packet = nullptr;
    SwsContext* Scale = nullptr;
    std::vector<u8> Rgb;          // 0RGB picture for the converter (bgr0 in memory)
    std::vector<int16_t> Pending;     // interleaved stereo samples not yet in a sound frame
    int64_t VideoPts = 0, AudioPts = 0;
    std::string Error;

    std::thread Worker;
    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::deque<Item> Queue;
    bool Stopping = false;

    // Keeps only the first message; a code of 0 adds no FFmpeg text.
    void Fail(const std::string& what, int code) {
        if (Error.empty()) Error = Path + ": " + what + (code ? " (" + AvError(code) + ")" : "");
    }

    // EAGAIN means the encoder wants more input, and EOF follows a flush; both end the loop
    // without failing. Timestamps are rescaled because the muxer may change the stream's time base
    // when the header is written.
    bool Drain(AVCodecContext* c, AVStream* s) {
        for (;;) {
            int r = avcodec_receive_packet(c, Packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return Fail("cannot encode", r), false;
            av_packet_rescale_ts(Packet, c->time_base, s->time_base);
            Packet->stream_index = s->index;
            r = av_interleaved_write_frame(Format, Packet);
            if (r < 0) return Fail("cannot write", r), false;
        }
    }

    AVCodecContext* OpenEncoder(AVCodecID id, const char* name, AVStream** stream) {
        // A name is looked up first so MP4 gets libx264 specifically; other codecs take FFmpeg's
        // default encoder for the ID.
        const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : avcodec_find_encoder(id);
        if (!codec) return Fail(std::string("no encoder for ") + (name ? name : avcodec_get_name(id)), 0), nullptr;
        AVCodecContext* c = avcodec_alloc_context3(codec);
        *stream = avformat_new_stream(Format, nullptr);
        if (!c || !*stream) return Fail("out of memory", 0), c;
        return c;
    }

    bool Open() {
        int r = avformat_alloc_output_context2(&Format, nullptr, Mp4 ? "mp4" : "matroska", Path.c_str());
        if (r < 0 || !Format) return Fail("cannot make the file", r), false;
        // The picture.
        Video = OpenEncoder(Mp4 ? AV_CODEC_ID_H264 : AV_CODEC_ID_FFV1, Mp4 ? "libx264" : nullptr, &VideoStream);
        if (!Video || !VideoStream) return false;
        Video->width = Width;
        Video->height = Height;
        Video->time_base = AVRational{1, FramesPerSecond};
        Video->framerate = AVRational{FramesPerSecond, 1};
        // FFV1 takes the BGR0 bytes as they are, while MP4 goes through swscale to YUV420P.
        Video->pix_fmt = Mp4 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR0;
        Video->sample_aspect_ratio = AVRational{8, 7};  // the console's pixels
        if (Mp4) av_opt_set(Video->priv_data, "preset", "veryfast", 0);
        else Video->level = 3;
        // Containers that want codec headers in their own header need the encoders to emit them
        // globally.
        if (Format->oformat->flags & AVFMT_GLOBALHEADER) Video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((r = avcodec_open2(Video, Video->codec, nullptr)) < 0) return Fail("cannot start the video encoder", r), false;
        avcodec_parameters_from_context(VideoStream->codecpar, Video);
        VideoStream->time_base = Video->time_base;
        VideoStream->sample_aspect_ratio = Video->sample_aspect_ratio;
        // The sound.
        Audio = OpenEncoder(Mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_FLAC, nullptr, &AudioStream);
        if (!Audio || !AudioStream) return false;
        Audio->sample_rate = SampleRate;
        Audio->sample_fmt = Mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&Audio->ch_layout, 2);
        Audio->time_base = AVRational{1, SampleRate};
        if (Mp4) Audio->bit_rate = 192000;
        if (Format->oformat->flags & AVFMT_GLOBALHEADER) Audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((r = avcodec_open2(Audio, Audio->codec, nullptr)) < 0) return Fail("cannot start the sound encoder", r), false;
        avcodec_parameters_from_context(AudioStream->codecpar, Audio);
        AudioStream->time_base = Audio->time_base;

        Picture = av_frame_alloc();
        Samples = av_frame_alloc();
        Packet = av_packet_alloc();
        if (!Picture || !Samples || !Packet) return Fail("out of memory", 0), false;
        Picture->format = Video->pix_fmt;
        Picture->width = Width;
        Picture->height = Height;
        if ((r = av_frame_get_buffer(Picture, 0)) < 0) return Fail("out of memory", r), false;
        if (Mp4) {
            // Same size in and out, so only the colour format changes; point sampling copies
            // pixels without filtering.
            Scale = sws_getContext(Width, Height, AV_PIX_FMT_BGR0, Width, Height, AV_PIX_FMT_YUV420P, SWS_POINT,
                                   nullptr, nullptr, nullptr);
            if (!Scale) return Fail("cannot convert the picture", 0), false;
        }
        Rgb.resize(size_t(Width) * Height * 4);
        // Formats with AVFMT_NOFILE open their output themselves.
        if (!(Format->oformat->flags & AVFMT_NOFILE) && (r = avio_open(&Format->pb, Path.c_str(), AVIO_FLAG_WRITE)) < 0)
            return Fail("cannot create the file", r), false;
        if ((r = avformat_write_header(Format, nullptr)) < 0) return Fail("cannot write the file", r), false;
        return true;
    }

    bool EncodePicture(const std::vector<u8>& indices) {
        for (int y = 0; y < Height; ++y) {
            const u8* src = indices.data() + y * Width;
            u8* out = Rgb.data() + size_t(y) * Width * 4;
            for (int x = 0; x < Width; ++x) {
                // & 63 keeps every index inside the 64-entry palette.
                const VideoColor& c = Palette[src[x] & 63];
                out[4 * x] = c.Blue, out[4 * x + 1] = c.Green, out[4 * x + 2] = c.Red, out[4 * x + 3] = 0;
            }
        }
        // The encoder may still hold the previous frame's buffer, so this gives Picture one it can
        // overwrite.
        int r = av_frame_make_writable(Picture);
        if (r < 0) return Fail("out of memory", r), false;
        if (Scale) {
            const u8* planes[1] = {Rgb.data()};
            const int strides[1] = {Width * 4};
            sws_scale(Scale, planes, strides, 0, Height, Picture->data, Picture->linesize);
        } else {
            for (int y = 0; y < Height; ++y)
                std::memcpy(Picture->data[0] + y * Picture->linesize[0], Rgb.data() + size_t(y) * Width * 4, Width * 4);
        }
        // One pts step per frame in the 1/60 time base.
        Picture->pts = VideoPts++;
        if ((r = avcodec_send_frame(Video, Picture)) < 0) return Fail("cannot encode", r), false;
        return Drain(Video, VideoStream);
    }

    // Sends whole sound frames of the encoder's size; at the end, the rest.
    bool EncodeSound(bool flush) {
        // The encoder's own frame size when it fixes one, otherwise 1024. For example, with 1024
        // one console frame (1470 values) waits; after a second (2940), 1024 pairs go out and 892
        // values remain.
        const int size = Audio->frame_size > 0 ? Audio->frame_size : 1024;
        while (Pending.size() >= size_t(2 * size) || (flush && !Pending.empty())) {
            const int n = std::min<int>(size, int(Pending.size() / 2));
            av_frame_unref(Samples);
            Samples->format = Audio->sample_fmt;
            Samples->nb_samples = n;
            Samples->sample_rate = SampleRate;
            av_channel_layout_copy(&Samples->ch_layout, &Audio->ch_layout);
            int r = av_frame_get_buffer(Samples, 0);
            if (r < 0) return Fail("out of memory", r), false;
            if (Audio->sample_fmt == AV_SAMPLE_FMT_S16) {
                // Packed S16 stereo is 4 bytes a pair, so Pending copies straight in.
                std::memcpy(Samples->data[0], Pending.data(), size_t(n) * 4);
            } else {
                float* left = reinterpret_cast<float*>(Samples->data[0]);
                float* right = reinterpret_cast<float*>(Samples->data[1]);
                // Planar float for AAC: the channels are split and scaled into -1 .. just under 1.
                for (int i = 0; i < n; ++i) left[i] = Pending[2 * i] / 32768.0f, right[i] = Pending[2 * i + 1] / 32768.0f;
            }
            Pending.erase(Pending.begin(), Pending.begin() + 2 * n);
            Samples->pts = AudioPts;
            AudioPts += n;
            if ((r = avcodec_send_frame(Audio, Samples)) < 0) return Fail("cannot encode", r), false;
            if (!Drain(Audio, AudioStream)) return false;
        }
        return true;
    }

    void Encode(const Item& item) {
        if (!Error.empty()) return;
        if (!item.Picture.empty() && !EncodePicture(item.Picture)) return;
        // 8-bit unsigned to 16-bit signed: every sample keeps its exact value.
        for (u8 v : item.Sound) Pending.push_back(int16_t((int(v) - 128) * 256));
        EncodeSound(false);
    }

    void Run() {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> l(Lock);
                Wake.wait(l, [&] { return Stopping || !Queue.empty(); });
                // Returns only when Stopping is set and the queue is empty, so everything queued
                // before Close is encoded.
                if (Queue.empty()) return;
                item = std::move(Queue.front());
            }
            Encode(item);
            std::lock_guard<std::mutex> l(Lock);
            // Popped only after encoding, so Backlog counts the item in progress.
            Queue.pop_front();
        }
    }

    bool Finish() {
        // The leftover sound goes before the flushes, so its packets precede the encoders' final
        // ones.
        if (Error.empty()) EncodeSound(true);
        if (Error.empty() && Video && avcodec_send_frame(Video, nullptr) >= 0) Drain(Video, VideoStream);
        if (Error.empty() && Audio && avcodec_send_frame(Audio, nullptr) >= 0) Drain(Audio, AudioStream);
        // The trailer is written only when an output was opened.
        if (Format && Format->pb) {
            int r = av_write_trailer(Format);
            if (r < 0) Fail("cannot finish the file", r);
            if (!(Format->oformat->flags & AVFMT_NOFILE)) avio_closep(&Format->pb);
        }
        return Error.empty();
    }

    ~Impl() {
        sws_freeContext(Scale);
        av_frame_free(&Picture);
        av_frame_free(&Samples);
        av_packet_free(&Packet);
        avcodec_free_context(&Video);
        avcodec_free_context(&Audio);
        avformat_free_context(Format);
    }
};

FfmpegEncoder::~FfmpegEncoder() {
    std::string ignored;
    // Any error from this last close is dropped.
    Close(&ignored);
}

bool FfmpegEncoder::Open(const std::string& path, bool mp4, const VideoPalette& palette, std::string* error) {
    std::string ignored;
    // Ends any earlier recording, including its worker thread, before starting anew.
    Close(&ignored);
    impl_ = std::make_unique<Impl>();
    impl_->Path = path;
    impl_->Mp4 = mp4;
    impl_->Palette = palette;
    if (!impl_->Open()) {
        *error = impl_->Error;
        impl_.reset();
        // A failed start leaves no partial file behind.
        std::remove(path.c_str());
        return false;
    }
    impl_->Worker = std::thread([this] { impl_->Run(); });
    return true;
}

void FfmpegEncoder::AddFrame(const u8* frameBuffer, const u8* sound, int soundPairs) {
    if (!impl_) return;
    Item item;
    item.Picture.resize(size_t(Width) * Height);
    // Each frame-buffer row is FrameRowBytes wide; the 256 colour numbers start 8 bytes in.
    for (int y = 0; y < Height; ++y) std::memcpy(&item.Picture[size_t(y) * Width], frameBuffer + y * FrameRowBytes + 8, Width);
    if (sound && soundPairs > 0) item.Sound.assign(sound, sound + 2 * soundPairs);
    {
        std::lock_guard<std::mutex> l(impl_->Lock);
        impl_->Queue.push_back(std::move(item));
    }
    // Notified after the lock is released, so the worker can take the item at once.
    impl_->Wake.notify_one();
}

void FfmpegEncoder::AddSound(const u8* sound, int soundPairs) {
    if (!impl_ || !sound || soundPairs <= 0) return;
    Item item;
    item.Sound.assign(sound, sound + 2 * soundPairs);
    {
        std::lock_guard<std::mutex> l(impl_->Lock);
        impl_->Queue.push_back(std::move(item));
    }
    impl_->Wake.notify_one();
}

int FfmpegEncoder::Backlog() const {
    if (!impl_) return 0;
    std::lock_guard<std::mutex> l(impl_->Lock);
    // The count includes the item being encoded.
    return int(impl_->Queue.size());
}

bool FfmpegEncoder::Close(std::string* error) {
    if (!impl_) return true;
    {
        std::lock_guard<std::mutex> l(impl_->Lock);
        // Set under the lock so the waiting worker sees it along with the queue.
        impl_->Stopping = true;
    }
    impl_->Wake.notify_one();
    if (impl_->Worker.joinable()) impl_->Worker.join();
    bool ok = impl_->Finish();
    if (!ok) *error = impl_->Error;
    impl_.reset();
    return ok;
}

// Made with new; the caller receives the object.
extern "C" VideoEncoder* VarnokCreateVideoEncoder() { return new FfmpegEncoder; }
