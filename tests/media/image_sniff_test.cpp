/*
 * Builds small PNG, JPEG and WebP headers byte by byte and checks which of them sniff_image_mime
 * accepts, and under which type. The builders png, jpeg and webp fill in the fields that identify
 * a format and carry its dimensions, with filler elsewhere, so one changed byte is enough to make
 * a refused variant. Each table row goes through SniffTable, where an empty expected type means
 * refusal. A separate test covers the byte limit and compares a complete Base64 answer.
 */
#include "media/image_sniff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using vz::media::sniff_image_mime;

// Writes the low `bytes` bytes of v with the most significant first: 13 in 4 bytes becomes 00 00
// 00 0D. The string must already reach past the field, because indexing does not grow it.
void put_be(std::string& b, size_t at, uint32_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) b[at + size_t(bytes - 1 - k)] = char((v >> (8 * k)) & 0xFF);
}
// The mirror of put_be, least significant byte first as WebP stores its numbers: 320 in 2 bytes
// becomes 40 01.
void put_le(std::string& b, size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) b[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
}

// The height ends at byte 23, so `size` must be at least 24 for a complete header; the too_short
// case cuts the result to 23 bytes. No chunk checksum is filled in.
std::string png(uint32_t w, uint32_t h, size_t size = 64) {
  std::string b(size, '\0');
  b.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
  put_be(b, 8, 13, 4);
  b.replace(12, 4, "IHDR");
  put_be(b, 16, w, 4);
  put_be(b, 20, h, 4);
  return b;
}

// SOI, an APP0 segment, a fill byte, then a baseline start-of-frame.
std::string jpeg(uint32_t w, uint32_t h, uint8_t frame_marker = 0xC0) {
  std::string b = "\xFF\xD8";
  std::string app0 = "\xFF\xE0";
  app0 += std::string(2, '\0');
  // A segment length counts its own two bytes but not the marker: 2 + 14 bytes of payload give 16.
  put_be(app0, 2, 16, 2);
  app0 += std::string(14, 'j');
  b += app0;
  b += "\xFF";  // fill byte before the next marker
  std::string sof = "\xFF";
  sof += char(frame_marker);
  sof += std::string(2 + 15, '\0');
  // The length 17 is 2 for itself and 15 for the frame header, enough for three components of 3
  // bytes each after the 6 fixed bytes.
  put_be(sof, 2, 17, 2);
  sof[4] = 8;
  // A frame header stores the height before the width; swapping these two would go unnoticed by
  // cases that check the type alone.
  put_be(sof, 5, h, 2);
  put_be(sof, 7, w, 2);
  b += sof;
  b += "\xFF\xD9";
  return b;
}

// `kind` is the fourth character of the chunk name: a space for lossy, L for lossless, and
// anything else gets the extended layout. The RIFF and chunk sizes stay zero, and the accepted
// cases are recognised all the same.
std::string webp(char kind, uint32_t w, uint32_t h) {
  std::string b(40, '\0');
  b.replace(0, 4, "RIFF");
  b.replace(8, 4, "WEBP");
  b.replace(12, 3, "VP8");
  b[15] = kind;
  if (kind == ' ') {
    // The three-byte start code of a lossy key frame, directly before the two dimensions.
    b[23] = char(0x9D), b[24] = 0x01, b[25] = 0x2A;
    put_le(b, 26, w, 2);
    put_le(b, 28, h, 2);
  } else if (kind == 'L') {
    b[20] = 0x2F;
    // Lossless packs both dimensions, each less one, into 14 bits apiece: 4096 by 1 gives 4095,
    // stored as FF 0F 00 00.
    put_le(b, 21, (w - 1) | ((h - 1) << 14), 4);
  } else {
    // Extended also stores each dimension less one, but in 24 bits: 1000 is written as 999, or E7
    // 03 00.
    put_le(b, 24, w - 1, 3);
    put_le(b, 27, h - 1, 3);
  }
  return b;
}

struct SniffCase {
  const char* name;
  // Empty when the caller declares no type; otherwise the content has to agree with it.
  std::string declared;
  std::string bytes;
  std::string type;  // empty: refused
};
// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw picture bytes.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class SniffTable : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffTable, RecognisesOrRefuses) {
  const auto& c = GetParam();
  const auto got = sniff_image_mime(c.declared, c.bytes);
  if (c.type.empty()) {
    // The message is evaluated only when the check fails, that is when `got` holds a value, so the
    // dereference is valid.
    EXPECT_FALSE(got.has_value()) << *got;
  } else {
    ASSERT_TRUE(got.has_value());
    // Compares the prefix up to and including the comma. Without a comma, find gives npos, npos +
    // 1 wraps to 0, and the empty prefix fails the comparison.
    EXPECT_EQ(got->substr(0, got->find(',') + 1), "data:" + c.type + ";base64,");
  }
}

// The rows pin both edges of the dimensions: 1 and 4096 pass, 0 and 4097 do not. A declared
// image/jpg counts as JPEG and is answered as image/jpeg, while a declared type that contradicts
// the bytes is refused.
INSTANTIATE_TEST_SUITE_P(Pictures, SniffTable,
                         testing::Values(SniffCase{"png", "", png(300, 300), "image/png"},
                                         SniffCase{"png_declared", "image/png", png(1, 4096), "image/png"},
                                         SniffCase{"png_declared_as_jpeg", "image/jpeg", png(300, 300), ""},
                                         SniffCase{"png_too_wide", "", png(4097, 10), ""},
                                         SniffCase{"png_zero_high", "", png(10, 0), ""},
                                         SniffCase{"png_without_ihdr", "",
                                                   [] {
                                                     auto b = png(5, 5);
                                                     b[12] = 'X';
                                                     return b;
                                                   }(),
                                                   ""},
                                         SniffCase{"jpeg", "", jpeg(640, 480), "image/jpeg"},
                                         SniffCase{"jpeg_as_jpg", "image/jpg", jpeg(640, 480), "image/jpeg"},
                                         SniffCase{"jpeg_progressive", "image/jpeg", jpeg(64, 48, 0xC2), "image/jpeg"},
                                         SniffCase{"jpeg_declared_png", "image/png", jpeg(640, 480), ""},
                                         SniffCase{"jpeg_dht_is_not_a_frame", "", jpeg(640, 480, 0xC4), ""},
                                         SniffCase{"jpeg_scan_before_frame", "",
                                                   [] {
                                                     std::string b = "\xFF\xD8\xFF\xDA";
                                                     return b + std::string(30, '\0');
                                                   }(),
                                                   ""},
                                         SniffCase{"jpeg_segment_past_end", "",
                                                   [] {
                                                     // The segment claims 0x7FFF, or 32,767 bytes, in a
                                                     // string of 36.
                                                     std::string b = "\xFF\xD8\xFF\xE0\x7F\xFF";
                                                     return b + std::string(30, '\0');
                                                   }(),
                                                   ""},
                                         SniffCase{"jpeg_garbage_between", "",
                                                   [] {
                                                     std::string b = jpeg(10, 10);
                                                     // Offset 20 is just behind the start marker (2
                                                     // bytes) and APP0 (18 bytes), where the next marker
                                                     // should begin.
                                                     b.insert(20, "Z");
                                                     return b;
                                                   }(),
                                                   ""},
                                         SniffCase{"webp_lossy", "", webp(' ', 320, 200), "image/webp"},
                                         SniffCase{"webp_lossless", "image/webp", webp('L', 4096, 1), "image/webp"},
                                         SniffCase{"webp_extended", "", webp('X', 1000, 800), "image/webp"},
                                         SniffCase{"webp_extended_too_high", "", webp('X', 10, 4097), ""},
                                         SniffCase{"webp_unknown_chunk", "",
                                                   [] {
                                                     auto b = webp(' ', 9, 9);
                                                     b[15] = 'Q';
                                                     return b;
                                                   }(),
                                                   ""},
                                         SniffCase{"gif", "", std::string("GIF89a") + std::string(40, '\1'), ""},
                                         SniffCase{"too_short", "", png(2, 2).substr(0, 23), ""}),
                         [](const testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

TEST(SniffImage, SizeLimitIsTwoMebibytesAndTheAnswerCarriesAllBytes) {
  const auto exact = png(100, 100, vz::media::kMaxPictureBytes);
  const auto answer = sniff_image_mime("", exact);
  ASSERT_TRUE(answer.has_value());
  // Base64 turns every started group of 3 bytes into 4 characters, hence the rounding up: 25 bytes
  // give 27 / 3 = 9 groups, or 36 characters.
  EXPECT_EQ(answer->size(), std::string("data:image/png;base64,").size() + 4 * ((exact.size() + 2) / 3));
  EXPECT_FALSE(sniff_image_mime("", png(100, 100, vz::media::kMaxPictureBytes + 1)).has_value());

  // Base64 of the exact bytes, padding included.
  std::string tiny = png(1, 1, 25);
  const auto small = sniff_image_mime("", tiny);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small, "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABAA==");
}

}  // namespace
