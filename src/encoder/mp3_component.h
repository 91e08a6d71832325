// The studio's side of the replaceable MP3 encoder component (components/mp3): where its files live,
// writing and verifying the program's own copy, choosing the user's replacement, loading it with dlopen,
// and `Mp3Encoder`, the only object through which the studio encodes MP3.
//
// Every failure is one Russian message for the user; callers pass it on unchanged.
// An `Mp3Encoder` belongs to one thread at a time (it may be moved between threads, never shared).
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "records/broadcast_records.h"

namespace vz {

// The flush modes of the component: `Final` ends the stream (the encoder is finished afterwards),
// `NoGap` empties the encoder and keeps encoding the same stream.
enum class Mp3FlushMode : std::uint32_t { Final = 0, NoGap = 1 };

// File name of the component's shared library, in `custom/` and in `bundled/<digest>/`.
inline constexpr const char* kMp3ComponentFileName = "vlvc_mp3_encoder.so";

struct Mp3ComponentLibrary;  // one loaded module with its entry points; shared by its encoders

class Mp3Encoder {
 public:
  Mp3Encoder(Mp3Encoder&& other) noexcept;
  Mp3Encoder& operator=(Mp3Encoder&& other) noexcept;
  Mp3Encoder(const Mp3Encoder&) = delete;
  Mp3Encoder& operator=(const Mp3Encoder&) = delete;
  // Destroys the component's handle (also when finished), then releases the library.
  ~Mp3Encoder();

  bool finished() const { return finished_; }
  // The component's version text (valid UTF-8, at most 255 bytes).
  const std::string& version() const;

 private:
  friend Result<Mp3Encoder> load_mp3_component(std::uint32_t kbps);
  friend Result<void> encode_mp3_i16(Mp3Encoder&, std::span<const std::int16_t>, std::vector<std::uint8_t>&);
  friend Result<void> flush_mp3_encoder(Mp3Encoder&, Mp3FlushMode, std::vector<std::uint8_t>&);
  Mp3Encoder(void* handle, std::shared_ptr<const Mp3ComponentLibrary> library);

  void* handle_ = nullptr;
  std::shared_ptr<const Mp3ComponentLibrary> library_;
  bool finished_ = false;
};

// "Не удалось {operation}: {code text} (MP3 {code})".
std::string mp3_component_error_text(std::string_view operation, std::int32_t code);

// The thirteen constant bitrates 32 … 320 kbit/s pass; anything else (56 included) is refused.
Result<void> validate_mp3_bitrate(std::uint32_t kbps);

// <local application data>/<application identifier>/components/mp3. Nothing is created.
Result<std::filesystem::path> mp3_component_root();

// Makes sure `target` holds exactly `bytes`: writes it once (temporary sibling, fsync, rename without
// replacing, fsync of the folder) when it is missing; an existing file is only compared by SHA-256 and
// never rewritten.
Result<void> ensure_component_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The library to load: anything at custom/vlvc_mp3_encoder.so, else the verified bundled copy.
Result<std::filesystem::path> resolve_mp3_component();

// Loads the component afresh (a new dlopen per call) and creates an encoder for 44,100 Hz stereo.
Result<Mp3Encoder> load_mp3_component(std::uint32_t kbps);

// Appends the MP3 bytes of `samples` (interleaved stereo) to `out`. On failure `out` is unchanged.
Result<void> encode_mp3_i16(Mp3Encoder& encoder, std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out);

// Appends what the encoder still holds to `out`. On failure `out` is unchanged.
Result<void> flush_mp3_encoder(Mp3Encoder& encoder, Mp3FlushMode mode, std::vector<std::uint8_t>& out);

// Encodes 0.25 s of a quiet 1 kHz tone through a freshly loaded encoder and flushes without a gap.
Result<EncoderSelfTestResult> run_encoder_self_test(std::uint32_t kbps);

// Writes the six licence documents into licenses/<digest of their contents>/ (once; later calls only
// verify them), creates the custom/ folder for a replacement build, and opens the licences folder in the
// file manager.
Result<void> open_component_licenses_folder();
// SHA-256 of the six licence documents concatenated in their order.
std::string mp3_licenses_digest();

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace vz
