// A LIVE encoder straight over LAME, so that the session tests do not depend on the component files.
#pragma once
#include <lame/lame.h>

#include <memory>

#include "broadcast/broadcast_controller.h"

namespace vz::testing {

// Encodes interleaved 16-bit stereo at 44,100 Hz to MP3 through a LAME handle that lives as long
// as the object. A controller gets it from lame_encoder_source, whose load builds a new encoder
// per call. Both encode and flush_nogap append to the caller's vector and keep what it already
// holds.
class LameTestEncoder final : public broadcast::LiveEncoder {
 public:
  explicit LameTestEncoder(int kbps) : lame_(lame_init()) {
    lame_set_num_channels(lame_, 2);
    lame_set_in_samplerate(lame_, 44100);
    lame_set_brate(lame_, kbps);
    lame_set_mode(lame_, JOINT_STEREO);
    lame_set_quality(lame_, 5);
    // The tag frame describes a finished file and would otherwise open the stream.
    lame_set_bWriteVbrTag(lame_, 0);
    lame_init_params(lame_);
  }
  ~LameTestEncoder() override { lame_close(lame_); }
  Result<void> encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) override {
    const int frames = static_cast<int>(samples.size() / 2);
    // LAME's worst-case output size: 1,152 frames need 1,440 + 7,200 = 8,640 bytes.
    const size_t need = static_cast<size_t>(1.25 * frames + 7200);
    const size_t old = out.size();
    out.resize(old + need);
    int n = lame_encode_buffer_interleaved(lame_, const_cast<short*>(samples.data()), frames, out.data() + old,
                                           static_cast<int>(need));
    if (n < 0) {
      out.resize(old);
      return Result<void>::error("lame " + std::to_string(n));
    }
    // Trims to what was written, which may be nothing while LAME is still gathering a full frame.
    out.resize(old + static_cast<size_t>(n));
    return Result<void>::success();
  }
  Result<void> flush_nogap(std::vector<uint8_t>& out) override {
    const size_t old = out.size();
    out.resize(old + 7200);
    // Drains LAME's pending MP3 bytes without ending the stream, so encoding can continue.
    int n = lame_encode_flush_nogap(lame_, out.data() + old, 7200);
    out.resize(old + static_cast<size_t>(n < 0 ? 0 : n));
    return n < 0 ? Result<void>::error("flush") : Result<void>::success();
  }

 private:
  lame_global_flags* lame_;
};

// Encoders for a controller: LAME for the thirteen bitrates.
inline LiveEncoderSource lame_encoder_source() {
  LiveEncoderSource s;
  s.validate_bitrate = [](uint32_t kbps) {
    // 56 is absent, although Layer III defines it.
    for (uint32_t b : {32u, 40u, 48u, 64u, 80u, 96u, 112u, 128u, 160u, 192u, 224u, 256u, 320u})
      if (b == kbps) return Result<void>::success();
    return Result<void>::error("Поддерживаются стандартные CBR-битрейты MP3 от 32 до 320 кбит/с");
  };
  // Does not check the bitrate itself; validate_bitrate is the place for that.
  s.load = [](uint32_t kbps) -> Result<std::unique_ptr<broadcast::LiveEncoder>> {
    return std::unique_ptr<broadcast::LiveEncoder>(std::make_unique<LameTestEncoder>(static_cast<int>(kbps)));
  };
  return s;
}

}  // namespace vz::testing
