/*
 * Decodes the best audio stream of an open file into interleaved float blocks and hands them to a
 * callback. open builds the FFmpeg input, decoder and buffers and refuses streams without a usable
 * rate or channel count; decode_all then reads packets, sends them to the decoder, and drains the
 * finished frames through one conversion step. Packet, frame and conversion buffer are reused
 * throughout, so a block lives only as long as the callback. decode_all consumes the input and
 * ends quietly on errors.
 */
#include "media/audio_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <vector>

namespace vz::media {

// Owns the FFmpeg objects of one decoder. The members start as null and the free functions accept
// null, so a half-built instance from a failed open cleans up correctly.
struct AudioStream::Codec {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* convert = nullptr;
  // Sample format the converter was built for; -1 matches no real format.
  int convert_format = -1;
  std::vector<float> interleaved;
  ~Codec() {
    swr_free(&convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

// Defined here because destroying the owned Codec needs its complete type, which the header does
// not have.
AudioStream::~AudioStream() = default;

Result<std::unique_ptr<AudioStream>> AudioStream::open(int fd) {
  auto input = FfmpegInput::open(fd, FfmpegInput::Options{});
  if (!input.ok()) return input.failure();
  std::unique_ptr<AudioStream> s(new AudioStream());
  s->input_ = std::move(*input);
  AVFormatContext* fmt = s->input_->format();
  const AVCodec* decoder = nullptr;
  // A negative result is an FFmpeg error code, not an index, so it goes straight to the error
  // text.
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (index < 0) return fail(ffmpeg_error_text(index));
  if (!decoder) return fail(ffmpeg_error_text(AVERROR_DECODER_NOT_FOUND));
  s->stream_index_ = index;
  s->codec_ = std::make_unique<Codec>();
  Codec& c = *s->codec_;
  c.context = avcodec_alloc_context3(decoder);
  c.packet = av_packet_alloc();
  c.frame = av_frame_alloc();
  if (!c.context || !c.packet || !c.frame) return fail(ffmpeg_error_text(AVERROR(ENOMEM)));
  int rc = avcodec_parameters_to_context(c.context, fmt->streams[index]->codecpar);
  if (rc < 0) return fail(ffmpeg_error_text(rc));
  // One thread keeps decoding on the calling thread and avoids the extra frame delay of frame
  // threading.
  c.context->thread_count = 1;
  rc = avcodec_open2(c.context, decoder, nullptr);
  if (rc < 0) return fail(ffmpeg_error_text(rc));
  const int rate = fmt->streams[index]->codecpar->sample_rate;
  const int channels = fmt->streams[index]->codecpar->ch_layout.nb_channels;
  if (rate <= 0) return fail("sample rate unknown");
  // The upper limit makes the cast to 16 bits below lossless.
  if (channels <= 0 || channels > 0xFFFF) return fail("channel layout unknown");
  s->sample_rate_ = uint32_t(rate);
  s->channels_ = uint16_t(channels);
  return s;
}

void AudioStream::decode_all(const std::function<void(std::span<const float>)>& sink) {
  Codec& c = *codec_;
  AVFormatContext* fmt = input_->format();
  const int ch = channels_;
  // Damaged packets are skipped; so many in a row that nothing decodes any more ends the stream.
  int failures_in_a_row = 0;
  // Passes one frame to the sink as interleaved floats. False means the frame does not fit the
  // stream or cannot be converted, and ends the whole decode.
  auto deliver = [&](AVFrame* f) -> bool {
    // A channel count that changes midway would break the interleaving the consumers were set up
    // for.
    if (f->ch_layout.nb_channels != ch || f->nb_samples <= 0) return false;
    const size_t n = size_t(f->nb_samples);
    const size_t total = n * size_t(ch);
    switch (f->format) {
      case AV_SAMPLE_FMT_FLT:
        // Packed floats already have the right layout, so the decoder's own buffer is passed
        // without a copy.
        sink(std::span<const float>(reinterpret_cast<const float*>(f->data[0]), total));
        return true;
      case AV_SAMPLE_FMT_FLTP: {
        c.interleaved.resize(total);
        float* out = c.interleaved.data();
        for (int k = 0; k < ch; ++k) {
          // extended_data reaches all channels; data holds just the first eight planes. For
          // stereo, sample 1 of channel 0 goes to out[2] and of channel 1 to out[3].
          const float* in = reinterpret_cast<const float*>(f->extended_data[k]);
          for (size_t i = 0; i < n; ++i) out[i * size_t(ch) + size_t(k)] = in[i];
        }
        sink(std::span<const float>(out, total));
        return true;
      }
      default:
        break;
    }
    // The converter is kept between frames and rebuilt when the sample format changes.
    if (!c.convert || c.convert_format != f->format) {
      swr_free(&c.convert);
      // Rate and layout are the same on both sides, so only the format changes and n output
      // samples per channel are enough room.
      if (swr_alloc_set_opts2(&c.convert, &f->ch_layout, AV_SAMPLE_FMT_FLT, f->sample_rate, &f->ch_layout,
                              AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
          swr_init(c.convert) < 0) {
        swr_free(&c.convert);
        return false;
      }
      c.convert_format = f->format;
    }
    c.interleaved.resize(total);
    auto* out = reinterpret_cast<uint8_t*>(c.interleaved.data());
    const int got = swr_convert(c.convert, &out, int(n), const_cast<const uint8_t**>(f->extended_data), int(n));
    if (got < 0) return false;
    // The length comes from what was converted, which may be less than the buffer holds.
    sink(std::span<const float>(c.interleaved.data(), size_t(got) * size_t(ch)));
    return true;
  };
  auto drain = [&]() -> bool {
    for (;;) {
      const int rc = avcodec_receive_frame(c.context, c.frame);
      // Either the decoder wants another packet or it is fully flushed; neither is a failure.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return true;  // a damaged frame: go on with the next packet
      const bool ok = deliver(c.frame);
      av_frame_unref(c.frame);
      if (!ok) return false;
    }
  };
  for (;;) {
    const int rc = av_read_frame(fmt, c.packet);
    if (rc < 0) break;  // the end, or a read error: the stream ends here
    if (c.packet->stream_index != stream_index_) {
      av_packet_unref(c.packet);
      continue;
    }
    const int sent = avcodec_send_packet(c.context, c.packet);
    // The decoder keeps its own reference to the data, so the packet can be released whether or
    // not it was accepted.
    av_packet_unref(c.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      // A thousand rejected packets in a row are tolerated; the next one ends decoding without the
      // final flush. An accepted packet resets the count.
      if (++failures_in_a_row > 1000) return;
      continue;
    }
    failures_in_a_row = 0;
    if (!drain()) return;
  }
  // The null packet tells the decoder that input is over, so frames it still holds back come out;
  // without it the end of the sound could be lost.
  avcodec_send_packet(c.context, nullptr);
  drain();
}

}  // namespace vz::media
