// The MP3 encoder component as the LIVE session's encoder.
#include "broadcast/broadcast_controller.h"
#include "encoder/mp3_component.h"

namespace vz {
namespace {

// Lets the LIVE session drive the MP3 component through the LiveEncoder interface, passing samples
// and the output buffer straight on and returning the component's results unchanged.
class ComponentEncoder final : public broadcast::LiveEncoder {
 public:
  explicit ComponentEncoder(Mp3Encoder e) : encoder_(std::move(e)) {}
  Result<void> encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) override {
    return encode_mp3_i16(encoder_, samples, out);
  }
  Result<void> flush_nogap(std::vector<uint8_t>& out) override {
    return flush_mp3_encoder(encoder_, Mp3FlushMode::NoGap, out);
  }

 private:
  Mp3Encoder encoder_;
};

}  // namespace

LiveEncoderSource mp3_component_encoder_source() {
  LiveEncoderSource src;
  src.validate_bitrate = [](uint32_t kbps) { return validate_mp3_bitrate(kbps); };
  src.load = [](uint32_t kbps) -> Result<std::unique_ptr<broadcast::LiveEncoder>> {
    Result<Mp3Encoder> r = load_mp3_component(kbps);
    // A load failure goes back as it is, so an adapter exists only around an encoder that did
    // load.
    if (!r) return r.failure();
    return std::unique_ptr<broadcast::LiveEncoder>(std::make_unique<ComponentEncoder>(std::move(*r)));
  };
  return src;
}

}  // namespace vz
