// Recognises embedded and downloaded pictures by their bytes and turns them into data addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vz::media {

// Largest picture accepted, in bytes (2 MiB).
inline constexpr size_t kMaxPictureBytes = 2 * 1024 * 1024;

// PNG, JPEG or WebP recognised from `bytes`, 1..4,096 pixels per side, at most 2 MiB, and agreeing with
// `declared_type` (empty, the same type, or "image/jpg" for JPEG). Answers
// "data:<type>;base64,<bytes in Base64>", or nothing for anything refused.
std::optional<std::string> sniff_image_mime(std::string_view declared_type, std::string_view bytes);

}  // namespace vz::media
