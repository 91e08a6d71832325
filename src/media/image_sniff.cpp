/*
 * Recognises PNG, JPEG and WebP pictures by their bytes and turns an accepted one into a base64
 * data URL. The length is checked before recognition, since the parsers read fixed offsets without
 * testing for them again. The type and dimensions read from the content then decide whether the
 * picture is encoded.
 */
#include "media/image_sniff.h"

#include <openssl/evp.h>

#include <cstdint>

namespace vz::media {
namespace {

// The casts to uint8_t matter: char may be signed, and a byte such as 0xFF would otherwise widen
// to a negative number. Callers make sure that the bytes exist.
uint32_t be16(std::string_view b, size_t at) { return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]); }
uint32_t be32(std::string_view b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint32_t le16(std::string_view b, size_t at) { return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8); }
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | (uint32_t(uint8_t(b[at + 2])) << 16); }
uint32_t le32(std::string_view b, size_t at) { return le24(b, at) | (uint32_t(uint8_t(b[at + 3])) << 24); }

struct Picture {
  // Refers to a string literal, so it outlives the picture bytes.
  std::string_view type;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Leaves out C4, C8 and CC, which lie in the same range but are not frame headers.
bool is_start_of_frame(uint8_t m) {
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
}

// Walks the segments from just after the two-byte start mark until a frame header gives the
// dimensions.
std::optional<Picture> sniff_jpeg(std::string_view b) {
  const size_t n = b.size();
  size_t i = 2;
  while (i + 4 <= n) {
    if (uint8_t(b[i]) != 0xFF) return std::nullopt;
    const uint8_t m = uint8_t(b[i + 1]);
    if (m == 0x01) {
      i += 2;
    } else if (m == 0xFF) {
      // Extra FF bytes may pad the space before a marker, so it moves on by one byte only.
      i += 1;
    } else if (m == 0xD9 || m == 0xDA) {
      // The image data or the end of the picture came before a frame header, so the dimensions are
      // unknown.
      return std::nullopt;
    } else if (m >= 0xD0 && m <= 0xD8) {
      // Restart and start marks stand alone, with no length field to read.
      i += 2;
    } else {
      const size_t len = be16(b, i + 2);
      // The length counts its own two bytes; a smaller value is malformed.
      if (len < 2) return std::nullopt;
      const size_t next = i + 2 + len;
      if (next > n) return std::nullopt;
      if (is_start_of_frame(m)) {
        // Eight bytes cover the length, precision, height, width and component count. Height is
        // stored before width.
        if (len < 8) return std::nullopt;
        return Picture{"image/jpeg", be16(b, i + 7), be16(b, i + 5)};
      }
      i = next;
    }
  }
  return std::nullopt;
}

std::optional<Picture> sniff_webp(std::string_view b) {
  const size_t n = b.size();
  if (b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP" || b.substr(12, 3) != "VP8") return std::nullopt;
  switch (b[15]) {
    case ' ':
      // The lossy form has a three-byte start code before the dimensions; the top two bits of each
      // 16-bit field are scaling and are masked off.
      if (n < 30 || uint8_t(b[23]) != 0x9D || uint8_t(b[24]) != 0x01 || uint8_t(b[25]) != 0x2A) return std::nullopt;
      return Picture{"image/webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    case 'L': {
      if (n < 25 || uint8_t(b[20]) != 0x2F) return std::nullopt;
      // The lossless form packs width and height, each less one, into 14 bits apiece: a stored 99
      // means 100.
      const uint32_t bits = le32(b, 21);
      return Picture{"image/webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    case 'X':
      if (n < 30) return std::nullopt;
      // The extended form stores the canvas dimensions less one in 24 bits each.
      return Picture{"image/webp", le24(b, 24) + 1, le24(b, 27) + 1};
    default:
      return std::nullopt;
  }
}

std::optional<Picture> recognise(std::string_view b) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (b.substr(0, 8) == kPng) {
    if (b.substr(12, 4) != "IHDR") return std::nullopt;
    return Picture{"image/png", be32(b, 16), be32(b, 20)};
  }
  if (uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8 && uint8_t(b[2]) == 0xFF) return sniff_jpeg(b);
  return sniff_webp(b);
}

}  // namespace

std::optional<std::string> sniff_image_mime(std::string_view declared_type, std::string_view bytes) {
  // 24 bytes is exactly what the PNG branch needs, whose height ends at offset 23; WebP forms that
  // read further test the length themselves.
  if (bytes.size() < 24 || bytes.size() > kMaxPictureBytes) return std::nullopt;
  const auto picture = recognise(bytes);
  if (!picture) return std::nullopt;
  const bool type_agrees = declared_type.empty() || declared_type == picture->type ||
                           (declared_type == "image/jpg" && picture->type == "image/jpeg");
  if (!type_agrees) return std::nullopt;
  if (picture->width < 1 || picture->width > 4096 || picture->height < 1 || picture->height > 4096) {
    return std::nullopt;
  }
  std::string out = "data:" + std::string(picture->type) + ";base64,";
  const size_t head = out.size();
  // Base64 writes four characters for each three bytes begun: 25 bytes give 4 × 9 = 36. The
  // encoder also writes a terminating zero, which falls on the string's own terminator.
  out.resize(head + 4 * ((bytes.size() + 2) / 3));
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + head),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(head + size_t(written < 0 ? 0 : written));
  return out;
}

}  // namespace vz::media
