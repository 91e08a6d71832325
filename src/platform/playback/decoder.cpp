// FFmpeg decoder: libavformat over our own reader of the one file (contained_input.h: open failures carry
// the system's message, and the demuxer reaches nothing but that file), libavcodec, and libswresample to
// interleaved f32 at the requested layout and rate. Runs on control and decoder threads only.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/playback/decoder.h"
#include "platform/playback/contained_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace vz::playback {
namespace {

// Decodes one audio stream of a file into interleaved floats at a chosen channel count and rate.
// The constructor opens the file, picks the stream and settles the output format. read() hands out
// pending_, and once that is used up decode_more() takes packets through the codec, convert() and
// trim_after_seek() to fill it again. seek() moves the demuxer and notes the target, and the reads
// that follow drop what lies before it. Failures are thrown: FileOpenError when the file cannot be
// opened, DecodeError for the rest.
std::string av_text(int err) { return av_error_text(err); }

class FfmpegDecoder final : public Decoder {
 public:
  FfmpegDecoder(const std::string& path, DecoderOptions opt) {
    // Only regular files: a FIFO or a terminal (/dev/stdin) would block the open or the reads for good,
    // with the engine waiting on it; a name holding U+0000 would name another file.
    const RegularFile file = open_regular_file(path);
    if (!file.ok()) throw FileOpenError(refusal_text(file, [](int e) { return std::string(std::strerror(e)); }));
    ContainedInput::Options options;
    options.probe_name = path;
    // Takes over the descriptor even when it fails, so this constructor never closes it.
    auto input = ContainedInput::open(file.fd, options);
    if (!input.ok()) throw DecodeError(input.error_text());
    input_ = std::move(*input);
    fmt_ = input_->format();
    try {
      init(opt);
    } catch (...) {
      // No destructor runs for a constructor that throws, so the FFmpeg objects made so far are
      // freed here.
      cleanup();
      throw;
    }
  }
  ~FfmpegDecoder() override { cleanup(); }

  uint16_t channels() const override { return out_ch_; }
  uint32_t sample_rate() const override { return out_rate_; }
  std::optional<Nanos> total_duration() const override { return duration_; }
  std::string codec_name() const override { return codec_ ? codec_->codec->name : ""; }
  bool can_seek() const override { return seekable_; }

  size_t read(float* out, size_t frames) override {
    size_t n = 0;
    while (n < frames) {
      if (pending_pos_ < pending_.size()) {
        size_t have = (pending_.size() - pending_pos_) / out_ch_;
        size_t m = std::min(have, frames - n);
        std::memcpy(out + n * out_ch_, pending_.data() + pending_pos_, m * out_ch_ * sizeof(float));
        pending_pos_ += m * out_ch_;
        n += m;
        continue;
      }
      // False means the end of the stream, as errors are thrown, so a short count from read()
      // marks the end.
      if (!decode_more()) break;
    }
    return n;
  }

  void seek(Nanos position) override {
    if (!seekable_) throw DecodeError("the stream cannot seek");
    if (position.count() < 0) position = Nanos(0);
    AVStream* st = fmt_->streams[stream_];
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // Rounded down so as not to ask for a point past the target: 1.2345 s in a time base of 1/1000
    // becomes 1234. The start is added because a stream need not begin at zero.
    int64_t ts = start + av_rescale_q_rnd(position.count(), AVRational{1, 1000000000}, st->time_base, AV_ROUND_DOWN);
    // The WAV demuxer places compressed (ADPCM and the like) data wrongly when seeking; there the
    // stream is decoded from its start and the audio before the target dropped, which is exact.
    if (decode_from_start_) ts = start;
    int r = av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD);
    // The second try has ts as its upper limit, so it too may not land later.
    if (r < 0) r = avformat_seek_file(fmt_, stream_, INT64_MIN, ts, ts, 0);
    if (r < 0) throw DecodeError(av_text(r));
    // Cleared only after the demuxer has moved. The codec, the resampler and pending_ hold audio
    // from the old position that would otherwise be heard after the seek; convert() builds a new
    // resampler for the next frame.
    avcodec_flush_buffers(codec_);
    if (swr_) swr_free(&swr_);
    pending_.clear();
    pending_pos_ = 0;
    input_done_ = false;
    drained_ = false;
    discard_to_ = frames_for(position, out_rate_);
    // Makes trim_after_seek() take the real landing point from the first frame's time stamp.
    next_frame_ = -1;
  }

 private:
  void init(DecoderOptions opt) {
    int r = avformat_find_stream_info(fmt_, nullptr);
    if (r < 0) throw DecodeError(av_text(r));
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0)
      throw DecodeError(stream_ == AVERROR_DECODER_NOT_FOUND ? "no decoder for the audio stream" : "no audio stream");
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
      if (static_cast<int>(i) != stream_) fmt_->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = fmt_->streams[stream_];
    codec_ = avcodec_alloc_context3(codec);
    if (!codec_) throw DecodeError("out of memory");
    r = avcodec_parameters_to_context(codec_, st->codecpar);
    if (r < 0) throw DecodeError(av_text(r));
    r = avcodec_open2(codec_, codec, nullptr);
    if (r < 0) throw DecodeError(av_text(r));
    if (codec_->ch_layout.nb_channels <= 0 || codec_->sample_rate <= 0)
      throw DecodeError("the audio stream has no channel count or sample rate");
    // Zero in the options means the file's own value, with its channel count capped at 8.
    out_ch_ = opt.channels ? opt.channels : static_cast<uint16_t>(std::min(codec_->ch_layout.nb_channels, 8));
    out_rate_ = opt.rate ? opt.rate : static_cast<uint32_t>(codec_->sample_rate);

    // The container's length is preferred and counts in AV_TIME_BASE units: 2500000 is 2.5 s. The
    // stream's own is the fallback, and with neither duration_ stays empty.
    if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
      duration_ = Nanos(av_rescale(fmt_->duration, 1000000000, AV_TIME_BASE));
    else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      duration_ = Nanos(av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000000}));
    seekable_ = input_->seekable();
    const int id = static_cast<int>(codec_->codec_id);
    const bool pcm = id >= 0x10000 && id < 0x11000;  // the AV_CODEC_ID_PCM_* block
    // Seeks in such a file decode everything before the target, so they take longer the further it
    // lies.
    decode_from_start_ = std::strcmp(fmt_->iformat->name, "wav") == 0 && !pcm;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) throw DecodeError("out of memory");
  }

  // May run after a partly finished init(), so each pointer can be null. fmt_ is only forgotten
  // here, because resetting input_ frees it.
  void cleanup() {
    if (swr_) swr_free(&swr_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
    if (codec_) avcodec_free_context(&codec_);
    fmt_ = nullptr;
    input_.reset();
  }

  void make_swr(const AVFrame* f) {
    AVChannelLayout in{};
    // A frame may carry only a channel count, while the resampler needs a layout, so the default
    // for that count stands in.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0)
      av_channel_layout_default(
          &in, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : codec_->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&in, &f->ch_layout);
    AVChannelLayout out{};
    av_channel_layout_default(&out, out_ch_);
    int r = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLT, static_cast<int>(out_rate_), &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    // A mono file plays at full level on every channel rather than at the -3 dB of a centre mix.
    if (r >= 0 && in.nb_channels == 1) {
      // One weight per output channel for the single input, hence the stride of 1. The matrix must
      // be set before swr_init().
      std::vector<double> ones(out_ch_, 1.0);
      swr_set_matrix(swr_, ones.data(), 1);
    }
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (r < 0 || swr_init(swr_) < 0) throw DecodeError("cannot convert the audio stream");
    // convert() compares these with each frame to notice a format change in mid-stream.
    swr_fmt_ = f->format;
    swr_rate_ = f->sample_rate;
    swr_ch_ = f->ch_layout.nb_channels;
  }

  // Appends converted frames of `f` (or the resampler's tail when f is null) to pending_.
  void convert(const AVFrame* f) {
    if (f && (!swr_ || f->format != swr_fmt_ || f->sample_rate != swr_rate_ || f->ch_layout.nb_channels != swr_ch_)) {
      if (swr_) swr_free(&swr_);
      make_swr(f);
    }
    if (!swr_) return;
    int in_n = f ? f->nb_samples : 0;
    // An upper bound that includes samples the resampler still holds; pending_ is cut to the true
    // count afterwards. Its old content is overwritten, which loses nothing, as read() asks for
    // more only when it is used up.
    int cap = swr_get_out_samples(swr_, in_n);
    if (cap <= 0) return;
    pending_.resize(static_cast<size_t>(cap) * out_ch_);
    uint8_t* dst = reinterpret_cast<uint8_t*>(pending_.data());
    int got = swr_convert(swr_, &dst, cap, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, in_n);
    if (got < 0) throw DecodeError(av_text(got));
    pending_.resize(static_cast<size_t>(got) * out_ch_);
    pending_pos_ = 0;
  }

  // After a seek, drops what lies before the target, judged by the frame's time stamp.
  void trim_after_seek(const AVFrame* f) {
    if (discard_to_ == UINT64_MAX) return;
    if (next_frame_ < 0) {
      int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
      // Without a time stamp the landing point is unknown, so trimming is given up and the audio
      // plays from there.
      if (ts == AV_NOPTS_VALUE) {
        discard_to_ = UINT64_MAX;
        return;
      }
      AVStream* st = fmt_->streams[stream_];
      int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
      next_frame_ = av_rescale_q(ts - start, st->time_base, AVRational{1, static_cast<int>(out_rate_)});
    }
    size_t frames = pending_.size() / out_ch_;
    int64_t end = next_frame_ + static_cast<int64_t>(frames);
    // For a target of 48000, a block of 1024 frames starting at 47500 ends at 48524: 500 frames
    // are dropped, 524 remain and trimming is over. A block that ends by the target is dropped
    // whole, and next_frame_ carries the count on to the next.
    if (end <= static_cast<int64_t>(discard_to_)) {
      pending_pos_ = pending_.size();
    } else {
      int64_t drop = static_cast<int64_t>(discard_to_) - next_frame_;
      if (drop > 0) pending_pos_ = static_cast<size_t>(drop) * out_ch_;
      discard_to_ = UINT64_MAX;
    }
    next_frame_ = end;
  }

  bool decode_more() {
    for (;;) {
      if (drained_) return false;
      // Frames are taken out before packets go in: one packet can yield several frames, and EAGAIN
      // is the codec's request for more input.
      int r = avcodec_receive_frame(codec_, frame_);
      if (r == 0) {
        convert(frame_);
        trim_after_seek(frame_);
        av_frame_unref(frame_);
        if (pending_pos_ < pending_.size()) return true;
        // The frame was trimmed away or the resampler held it back, so another is needed.
        continue;
      }
      if (r == AVERROR_EOF) {
        drained_ = true;
        // Flushes the last samples out of the resampler.
        convert(nullptr);
        return pending_pos_ < pending_.size();
      }
      if (r != AVERROR(EAGAIN)) throw DecodeError(av_text(r));
      if (input_done_) {
        // The decoder wants input but there is none left: end.
        drained_ = true;
        return false;
      }
      r = av_read_frame(fmt_, packet_);
      if (r < 0) {
        input_done_ = true;
        // A null packet starts draining: the codec gives out the frames it still holds and then
        // answers AVERROR_EOF.
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) {
        r = avcodec_send_packet(codec_, packet_);
        // A damaged packet is skipped; the rest of the file still plays.
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) {
          av_packet_unref(packet_);
          throw DecodeError(av_text(r));
        }
      }
      av_packet_unref(packet_);
    }
  }

  std::unique_ptr<ContainedInput> input_;
  AVFormatContext* fmt_ = nullptr;  // input_'s
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
  int swr_fmt_ = -1, swr_rate_ = 0, swr_ch_ = 0;
  uint16_t out_ch_ = 2;
  uint32_t out_rate_ = kMixRate;
  std::optional<Nanos> duration_;
  bool seekable_ = false;
  bool decode_from_start_ = false;
  std::vector<float> pending_;
  // Index in samples, not frames; it moves by whole frames of out_ch_ samples.
  size_t pending_pos_ = 0;
  bool input_done_ = false, drained_ = false;
  uint64_t discard_to_ = UINT64_MAX;
  int64_t next_frame_ = -1;
};

}  // namespace

std::unique_ptr<Decoder> Decoder::open(const std::string& path, DecoderOptions options) {
  return std::make_unique<FfmpegDecoder>(path, options);
}

}  // namespace vz::playback
