// Decoding through the playback layer (decoder thread, ring, render-side reads) against a plain decode
// through libavcodec in this same process (demux, decode and conversion to the same interleaved float
// samples, no threads), for MP3, FLAC and AAC files made by the run. The two are timed in interleaved
// rounds (their order alternating), and each format prints the median ratio with its spread:
// "decode ratio MP3: R (…; goal >= 0.8)", R = libavcodec time / playback layer time.
// --min_ratio=X fails the run when a median is below X (the suite keeps it loose: shared machines).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/figures.h"
#include "platform/playback/decoder.h"
#include "support/process.h"
#include "support/wav.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace pb = vz::playback;

namespace {

using Clock = std::chrono::steady_clock;

struct Format {
  const char* name;
  const char* file;
  std::vector<std::string> codec_args;
  std::string path;
};

void make_fixtures(const std::string& dir, std::vector<Format>& formats) {
  // Two minutes of a chord with some movement and noise, so the encoders have real work to describe.
  const unsigned rate = 44100;
  const size_t frames = rate * 120;
  std::vector<float> x(frames * 2);
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
    double l = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 331 * t + std::sin(t)) + n;
    double r = 0.2 * std::sin(2 * M_PI * 277 * t) + 0.15 * std::sin(2 * M_PI * 440 * t * (1 + 0.001 * std::sin(t))) + n;
    x[2 * i] = static_cast<float>(l);
    x[2 * i + 1] = static_cast<float>(r);
  }
  vz::test::write_wav(dir + "/src.wav", x, 2, rate);
  for (auto& f : formats) {
    f.path = dir + "/" + f.file;
    vz::test::transcode(dir + "/src.wav", f.path, f.codec_args);
  }
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double time_playback_layer(const std::string& path, size_t& frames) {
  std::vector<float> block(1024 * 2);
  const auto t0 = Clock::now();
  auto src = pb::decoding_source(pb::Decoder::open(path));
  frames = 0;
  for (;;) {
    size_t n = src->read(block.data(), 1024);
    frames += n;
    if (n < 1024) {
      if (src->exhausted()) break;
      if (n == 0) std::this_thread::yield();
    }
  }
  return ms_since(t0);
}

// The same work without the layer: demux, decode, convert to interleaved float stereo at 44.1 kHz.
double time_libavcodec(const std::string& path, size_t& frames) {
  const auto t0 = Clock::now();
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open " + path);
  avformat_find_stream_info(fmt, nullptr);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0) throw std::runtime_error("no audio stream in " + path);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwrContext* swr = nullptr;
  std::vector<float> out;
  frames = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (!swr) {
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, 2);
        swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 44100, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        swr_init(swr);
      }
      out.resize(static_cast<size_t>(frame->nb_samples + 64) * 2);
      uint8_t* dst[] = {reinterpret_cast<uint8_t*>(out.data())};
      const int n = swr_convert(swr, dst, frame->nb_samples + 64, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
      if (n > 0) frames += static_cast<size_t>(n);
    }
  };
  while (av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == stream) {
      avcodec_send_packet(ctx, packet);
      drain();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  swr_free(&swr);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return ms_since(t0);
}

double median(std::vector<double> v) { return vz::bench::median_of(std::move(v)); }

}  // namespace

int main(int argc, char** argv) {
  double min_ratio = 0;
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--min_ratio=", 12) == 0) min_ratio = std::atof(argv[i] + 12);
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  std::vector<Format> formats = {
      {"MP3", "music.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, {}},
      {"FLAC", "music.flac", {"-c:a", "flac"}, {}},
      {"AAC", "music.m4a", {"-c:a", "aac", "-b:a", "192k"}, {}},
  };
  const std::string dir = vz::test::make_temp_dir("vz-bench-decode");
  int status = 0;
  try {
    make_fixtures(dir, formats);
    for (const auto& f : formats) {
      std::vector<double> layer, direct, ratios;
      for (int r = 0; r < rounds; ++r) {
        size_t layer_frames = 0, direct_frames = 0;
        double a = 0, b = 0;
        if (r % 2 == 0) {
          a = time_playback_layer(f.path, layer_frames);
          b = time_libavcodec(f.path, direct_frames);
        } else {
          b = time_libavcodec(f.path, direct_frames);
          a = time_playback_layer(f.path, layer_frames);
        }
        layer.push_back(a);
        direct.push_back(b);
        ratios.push_back(b / a);
        if (layer_frames + 44100 < direct_frames) throw std::runtime_error(std::string(f.name) + ": frames lost");
      }
      const double ratio = median(ratios);
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf(
          "decode ratio %s: %.3f (spread %.3f..%.3f over %d interleaved rounds; libavcodec %.1f ms, playback layer "
          "%.1f ms, medians; goal >= 0.8)\n",
          f.name, ratio, *lo, *hi, rounds, median(direct), median(layer));
      if (ratio < min_ratio) status = 1;
    }
  } catch (const std::exception& e) {
    std::printf("decode ratio: unavailable (%s)\n", e.what());
    status = 1;
  }
  vz::test::remove_tree(dir);
  return status;
}
