#include "media/tags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include "fixtures.h"
#include "media/bitrate.h"
#include "media/ffmpeg_input.h"
#include "media/image_sniff.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/base64.h>
}

namespace vz::media {
namespace {

class Tags : public testing::Test {
 protected:
  void SetUp() override {
    test::write_wav(dir_ / "tone.wav", vz::test::tone(440, 2), 2, 44100);
    test::tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:s=40x30", "-frames:v", "1", back_});
    test::tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=blue:s=64x48", "-frames:v", "1", front_});
  }
  std::string encode(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", dir_ / "tone.wav"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(dir_ / name);
    test::tool(argv);
    return dir_ / name;
  }
  std::string data_of(const std::string& picture, const char* type) {
    return *sniff_image_mime(type, test::read_bytes(picture));
  }
  test::TempDir dir_;
  std::string back_ = dir_ / "back.png";
  std::string front_ = dir_ / "front.jpg";
};

TEST_F(Tags, Id3v2FramesAndFrontCoverAfterBackCover) {
  std::vector<std::string> argv = {"-i",
                                   back_,
                                   "-i",
                                   front_,
                                   "-map",
                                   "0:a",
                                   "-map",
                                   "1",
                                   "-map",
                                   "2",
                                   "-c:a",
                                   "libmp3lame",
                                   "-c:v",
                                   "copy",
                                   "-id3v2_version",
                                   "3",
                                   "-metadata:s:v:0",
                                   "comment=Cover (back)",
                                   "-metadata:s:v:1",
                                   "comment=Cover (front)",
                                   "-metadata",
                                   "title=  Ночной эфир ",
                                   "-metadata",
                                   "artist=Группа",
                                   "-metadata",
                                   "album=Альбом",
                                   "-metadata",
                                   "TBPM=121.5",
                                   "-metadata",
                                   "TKEY=Ebm"};
  const std::string mp3 = encode("tagged.mp3", argv);
  const FileTags t = read_file_tags(mp3, true);
  EXPECT_EQ(t.title, "Ночной эфир");
  EXPECT_EQ(t.artist, "Группа");
  EXPECT_EQ(t.album, "Альбом");
  EXPECT_EQ(t.bpm, 122u);
  ASSERT_TRUE(t.key.has_value());
  EXPECT_EQ(t.key->name, "D#m");
  EXPECT_EQ(t.picture, data_of(front_, "image/jpeg"));
  EXPECT_TRUE(t.picture_is_front_cover);
  EXPECT_FALSE(read_file_tags(mp3, false).picture.has_value());
  EXPECT_EQ(read_audio_cover(mp3).value(), data_of(front_, "image/jpeg"));
}

TEST_F(Tags, VorbisCommentsOfFlacAndOgg) {
  const std::string flac = encode(
      "tagged.flac", {"-i", back_, "-map", "0:a", "-map", "1", "-c:a", "flac", "-c:v", "copy", "-disposition:v",
                      "attached_pic", "-metadata", "TITLE=Flac", "-metadata", "BPM=0", "-metadata", "INITIAL_KEY=8A"});
  const FileTags f = read_file_tags(flac, true);
  EXPECT_EQ(f.title, "Flac");
  EXPECT_FALSE(f.bpm.has_value());  // 0 does not qualify
  EXPECT_EQ(f.key, parse_musical_key("Am"));
  EXPECT_EQ(f.picture, data_of(back_, "image/png"));

  const std::string ogg = encode("tagged.ogg", {"-c:a", "libvorbis", "-metadata", "ARTIST=Вокал", "-metadata",
                                                "BPM=400", "-metadata", "Initial Key=12b"});
  const FileTags o = read_file_tags(ogg, true);
  EXPECT_EQ(o.artist, "Вокал");
  EXPECT_EQ(o.bpm, 400u);
  EXPECT_EQ(o.key, parse_musical_key("E"));
  EXPECT_FALSE(o.picture.has_value());
}

TEST_F(Tags, Mp4AtomsAndCover) {
  const std::string m4a =
      encode("tagged.m4a", {"-i",        front_,     "-map",      "0:a",           "-map",           "1",
                            "-c:a",      "aac",      "-c:v",      "copy",          "-disposition:v", "attached_pic",
                            "-metadata", "title=M4", "-metadata", "artist=Артист", "-metadata",      "album=Диск",
                            "-metadata", "tmpo=98"});
  const FileTags t = read_file_tags(m4a, true);
  EXPECT_EQ(t.title, "M4");
  EXPECT_EQ(t.artist, "Артист");
  EXPECT_EQ(t.album, "Диск");
  EXPECT_EQ(t.picture, data_of(front_, "image/jpeg"));
  // Tempo and key as named metadata items (FFmpeg reads back its own one-byte "tmpo" atom as nothing).
  const std::string named = encode("named.m4a", {"-c:a", "aac", "-movflags", "use_metadata_tags", "-metadata", "BPM=98",
                                                 "-metadata", "initialkey=11B"});
  const FileTags n = read_file_tags(named, false);
  EXPECT_EQ(n.bpm, 98u);
  EXPECT_EQ(n.key, parse_musical_key("A"));
}

TEST(TagValues, FirstQualifyingValueWins) {
  const std::string png = [] {
    std::string b(64, '\0');
    b.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
    b.replace(12, 4, "IHDR");
    b[19] = 10;
    b[23] = 10;
    return b;
  }();
  std::string png2 = png;
  png2[40] = 1;
  FileTags t;
  read_tag_values({{"TBPM", "0"},
                   {"TBPM", "120"},
                   {"tempo", "90"},
                   {"KEY", "Hm"},
                   {" initial-key ", "8A"},
                   {"TKEY", "C"},
                   {"title", "   "},
                   {"title", "Второй"}},
                  {{"image/png", false, png}, {"image/jpeg", true, png2}, {"image/png", true, png}, {"", true, png2}},
                  t, true);
  EXPECT_EQ(t.bpm, 120u);
  EXPECT_EQ(t.key, parse_musical_key("Am"));
  EXPECT_EQ(t.title, "Второй");
  // The mislabelled front cover is refused; the next front cover replaces the plain picture; a later front
  // cover does not replace the first.
  EXPECT_EQ(t.picture, sniff_image_mime("", png));
  EXPECT_TRUE(t.picture_is_front_cover);

  FileTags limits;
  read_tag_values({{"BPM", "400.5"}, {"BPM", "abc"}}, {}, limits, false);
  EXPECT_FALSE(limits.bpm.has_value());
  read_tag_values({{"BPM", "399.5"}}, {}, limits, false);
  EXPECT_EQ(limits.bpm, 400u);
}

// An ID3v2.3 tag holding one title frame, padded with zeros to `whole` bytes (header included).
std::string id3_title_tag(const std::string& title, size_t whole) {
  std::string frame = "TIT2";
  const uint32_t n = uint32_t(title.size() + 1);
  frame += {char(n >> 24), char(n >> 16), char(n >> 8), char(n), 0, 0, 3};
  frame += title;
  const size_t body = whole - 10;
  std::string tag = {'I',
                     'D',
                     '3',
                     3,
                     0,
                     0,
                     char((body >> 21) & 0x7F),
                     char((body >> 14) & 0x7F),
                     char((body >> 7) & 0x7F),
                     char(body & 0x7F)};
  tag += frame;
  tag.resize(whole, '\0');
  return tag;
}

TEST_F(Tags, ALeadingTagIsReadOnlyWithinTheTagAndPictureLimits) {
  // The MP3 stream behind the tag, without a tag of its own.
  const std::string plain = encode("plain.mp3", {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"});
  const std::string stream = test::read_bytes(plain);
  const size_t limit = (1u << 20) + (2u << 20);  // 1 MiB of tag data and a 2 MiB picture
  struct Case {
    size_t tag_bytes;
    bool title_read;
  };
  for (const Case c : {Case{4096, true}, Case{limit, true}, Case{limit + 1, false}, Case{16u << 20, false}}) {
    SCOPED_TRACE(c.tag_bytes);
    const std::string mp3 = dir_ / "big-tag.mp3";
    test::write_bytes(mp3, id3_title_tag("Большой тег", c.tag_bytes) + stream);
    for (bool pictures : {false, true}) {
      const FileTags t = read_file_tags(mp3, pictures);
      EXPECT_EQ(t.title.has_value(), c.title_read);
      if (c.title_read) {
        EXPECT_EQ(t.title, "Большой тег");
      }
    }
  }
}

// FLAC metadata blocks made by hand: a block is its type and body; the "last block" bit is set on the
// final one when the file is put together.
struct FlacBlock {
  int type;
  std::string body;
};
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
FlacBlock flac_comment(const std::vector<std::string>& fields) {
  std::string body = le32(4) + "test" + le32(uint32_t(fields.size()));
  for (const auto& f : fields) body += le32(uint32_t(f.size())) + f;
  return {4, body};
}
// A PNG header of the given size and width, the rest zeros: the reader only recognises it.
std::string png_of(size_t bytes, uint32_t width) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(width);
  png.resize(bytes, '\0');
  return png;
}
FlacBlock flac_picture(uint32_t kind, const std::string& png) {
  return {6, be32(kind) + be32(9) + "image/png" + be32(0) + be32(64) + be32(64) + be32(24) + be32(0) +
                 be32(uint32_t(png.size())) + png};
}
// The stream information block and the frames of an encoded FLAC file, with `blocks` in between.
std::string flac_with(const std::string& encoded, const std::vector<FlacBlock>& blocks) {
  const std::string bytes = test::read_bytes(encoded);
  size_t at = 4;
  std::string info;
  for (bool last = false; !last;) {
    const auto h = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    last = h[0] & 0x80;
    const size_t length = 4 + (size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3]);
    if ((h[0] & 0x7F) == 0) info = bytes.substr(at, length);
    at += length;
  }
  std::string out = "fLaC" + info;
  out[4] = char(blocks.empty() ? 0x80 : 0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint32_t n = uint32_t(blocks[i].body.size());
    out += char((i + 1 == blocks.size() ? 0x80 : 0) | blocks[i].type);
    out += std::string{char(n >> 16), char(n >> 8), char(n)} + blocks[i].body;
  }
  return out + bytes.substr(at);
}

// The FLAC demuxer reads each comment and picture block whole; the tag reader lets it see those within
// the limits only (1 MiB of comments, pictures of at most 2 MiB and none when none is wanted), and the
// stream behind them is still read.
TEST_F(Tags, FlacBlocksBeyondTheLimitsAreNeverRead) {
  const std::string encoded = encode("plain.flac", {"-c:a", "flac"});
  const size_t limit = 1u << 20;
  // A comment block of exactly `whole` bytes with its header, holding the title.
  auto comment_of = [](size_t whole) {
    const FlacBlock bare = flac_comment({"TITLE=Эфир", "FILLER="});
    return flac_comment({"TITLE=Эфир", "FILLER=" + std::string(whole - 4 - bare.body.size(), 'x')});
  };
  ASSERT_EQ(comment_of(limit).body.size() + 4, limit);
  const std::string small = png_of(4096, 64), whole = png_of(2u << 20, 32), large = png_of((2u << 20) + 70000, 100);
  struct Case {
    const char* name;
    std::vector<FlacBlock> blocks;
    bool title_read;
    std::string cover;  // the image read when pictures are wanted
  };
  const std::vector<Case> cases = {
      {"small blocks", {flac_comment({"TITLE=Эфир"}), flac_picture(3, small)}, true, small},
      {"a comment block of the whole limit", {comment_of(limit), flac_picture(3, small)}, true, small},
      {"a comment block one byte over the limit", {comment_of(limit + 1), flac_picture(3, small)}, false, small},
      {"a picture block over the limit before a small one",
       {flac_picture(3, large), flac_comment({"TITLE=Эфир"}), flac_picture(3, small)},
       true,
       small},
      {"a picture of the whole limit as the last block",
       {flac_comment({"TITLE=Эфир"}), flac_picture(4, whole)},
       true,
       whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flac = dir_ / "blocks.flac";
    test::write_bytes(flac, flac_with(encoded, c.blocks));
    for (bool pictures : {false, true}) {
      SCOPED_TRACE(pictures ? "with pictures" : "without pictures");
      const FileTags t = read_file_tags(flac, pictures);
      EXPECT_EQ(t.title.has_value(), c.title_read);
      if (c.title_read) {
        EXPECT_EQ(t.title, "Эфир");
      }
      EXPECT_EQ(t.picture, pictures ? sniff_image_mime("image/png", c.cover) : std::nullopt);
    }
    EXPECT_TRUE(estimate_bitrate(flac).has_value()) << "the stream behind the blocks was not read";
  }
}

// Which blocks are kept from the demuxer, and the header shown as the last one's.
TEST(FlacBlocks, OnlyThoseBeyondTheLimitsAreHiddenAndTheLastRemainingBlockEndsTheList) {
  test::TempDir dir;
  auto hidden_in = [&](const std::string& bytes, bool pictures) {
    const std::string path = dir / "walk.flac";
    test::write_bytes(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const MetadataKept kept = flac_blocks_over_limits(fd, 1000, pictures ? 2000 : 0);
    ::close(fd);
    return kept;
  };
  // Blocks at 4 (information, 38 bytes), 42 (comment), then a picture and padding.
  const std::string info = std::string(1, '\0') + std::string{0, 0, 34} + std::string(34, 'i');
  auto block = [](int type, size_t body, bool last) {
    return std::string(1, char((last ? 0x80 : 0) | type)) + std::string{char(body >> 16), char(body >> 8), char(body)} +
           std::string(body, 'b');
  };
  const std::string frames = "\xFF\xF8 frames";
  {
    const std::string f = "fLaC" + info + block(4, 996, false) + block(6, 500, false) + block(1, 10, true) + frames;
    const MetadataKept pictures = hidden_in(f, true);
    EXPECT_TRUE(pictures.hidden.empty());
    EXPECT_TRUE(pictures.patched.empty());
    const MetadataKept none = hidden_in(f, false);
    ASSERT_EQ(none.hidden.size(), 1u);
    EXPECT_EQ(none.hidden[0].offset, 42 + 1000);
    EXPECT_EQ(none.hidden[0].length, 504);
    EXPECT_TRUE(none.patched.empty());  // the padding still ends the list
  }
  {
    // The comment one byte over the limit and the picture last: both hidden as one span, and the
    // information block becomes the last one.
    const std::string f = "fLaC" + info + block(4, 997, false) + block(6, 500, true) + frames;
    const MetadataKept none = hidden_in(f, false);
    ASSERT_EQ(none.hidden.size(), 1u);
    EXPECT_EQ(none.hidden[0].offset, 42);
    EXPECT_EQ(none.hidden[0].length, 1001 + 504);
    ASSERT_EQ(none.patched.size(), 1u);
    EXPECT_EQ(none.patched[0].offset, 4);
    EXPECT_EQ(none.patched[0].byte, 0x80);
  }
  // A block that runs past the end, and a file that is not FLAC: nothing hidden.
  EXPECT_TRUE(hidden_in("fLaC" + info + block(4, 5000, true).substr(0, 100), false).hidden.empty());
  EXPECT_TRUE(hidden_in("ID3 not a flac file at all", false).hidden.empty());
}

// MP4 boxes made by hand: a box is its size, its name and its body.
std::string mp4_box(const std::string& type, const std::string& body) {
  return be32(uint32_t(8 + body.size())) + type + body;
}
// An item of an item list holding one value of the given kind (1: text, 14: PNG).
std::string mp4_item(const std::string& type, uint32_t kind, const std::string& value) {
  return mp4_box(type, mp4_box("data", be32(kind) + be32(0) + value));
}
// A free-form item: name space, name and value.
std::string mp4_free_form(const std::string& name, const std::string& value) {
  return mp4_box("----", mp4_box("mean", be32(0) + "com.apple.iTunes") + mp4_box("name", be32(0) + name) +
                             mp4_box("data", be32(1) + be32(0) + value));
}
// An encoded M4A file whose movie box carries `items` as its only user data. FFmpeg writes the movie box
// after the sound, so the sample offsets stay right when it grows.
std::string m4a_with(const std::string& encoded, const std::vector<std::string>& items) {
  const std::string bytes = test::read_bytes(encoded);
  auto size_at = [&](size_t at) {
    return size_t(uint8_t(bytes[at])) << 24 | size_t(uint8_t(bytes[at + 1])) << 16 |
           size_t(uint8_t(bytes[at + 2])) << 8 | size_t(uint8_t(bytes[at + 3]));
  };
  std::string head, moov_body;
  bool sound_seen = false;
  for (size_t at = 0; at < bytes.size(); at += size_at(at)) {
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "mdat") sound_seen = true;
    if (type != "moov") {
      head += bytes.substr(at, size_at(at));
      continue;
    }
    EXPECT_TRUE(sound_seen) << "the movie box comes before the sound";
    for (size_t c = at + 8; c < at + size_at(at); c += size_at(c))
      if (bytes.substr(c + 4, 4) != "udta") moov_body += bytes.substr(c, size_at(c));
  }
  std::string list;
  for (const auto& item : items) list += item;
  const std::string handler = mp4_box("hdlr", be32(0) + be32(0) + "mdir" + "appl" + be32(0) + be32(0) + '\0');
  return head +
         mp4_box("moov", moov_body + mp4_box("udta", mp4_box("meta", be32(0) + handler + mp4_box("ilst", list))));
}

// How many pictures the demuxer reads of a file shown to it as the tag reader shows it.
size_t pictures_demuxed(const std::string& path, bool with_pictures) {
  auto fd = open_for_reading(path);
  if (!fd.ok()) return 0;
  MetadataKept kept = metadata_over_limits(*fd, 1u << 20, with_pictures ? 2u << 20 : 0, MetadataReach::Open);
  FfmpegInput::Options options;
  options.find_stream_info = false;
  options.hidden = std::move(kept.hidden);
  options.patched = std::move(kept.patched);
  auto input = FfmpegInput::open(*fd, options);
  if (!input.ok()) return 0;
  size_t pictures = 0;
  for (unsigned i = 0; i < (*input)->format()->nb_streams; ++i)
    if ((*input)->format()->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) ++pictures;
  return pictures;
}

// The MP4 demuxer reads every item of an item list whole; the tag reader lets it see the values within the
// limits only (1 MiB of values, cover images of at most 2 MiB and none when none is wanted), and the sound
// is still read.
TEST_F(Tags, Mp4ItemsBeyondTheLimitsAreNeverRead) {
  const std::string encoded = encode("plain.m4a", {"-c:a", "aac"});
  const size_t limit = 1u << 20;
  const std::string title = mp4_item("\xA9nam", 1, "Эфир");
  // A comment item whose value box holds `bytes` in all.
  auto comment_of = [](size_t bytes) {
    return mp4_item(
        "\xA9"
        "cmt",
        1, std::string(bytes - 16, 'x'));
  };
  const size_t title_value = title.size() - 8;
  const std::string small = png_of(4096, 64), whole = png_of(2u << 20, 32), large = png_of((2u << 20) + 1, 100);
  struct Case {
    const char* name;
    std::vector<std::string> items;
    bool title_read;
    std::string cover;  // the image read when pictures are wanted
  };
  const std::vector<Case> cases = {
      {"small items", {title, mp4_item("covr", 14, small)}, true, small},
      {"values of the whole limit", {comment_of(limit - title_value), title, mp4_item("covr", 14, small)}, true, small},
      {"values one byte over the limit",
       {comment_of(limit - title_value + 1), title, mp4_item("covr", 14, small)},
       false,
       small},
      {"a cover over the limit before a small one",
       {mp4_item("covr", 14, large), title, mp4_item("covr", 14, small)},
       true,
       small},
      {"a cover of the whole limit", {title, mp4_item("covr", 14, whole)}, true, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m4a = dir_ / "items.m4a";
    test::write_bytes(m4a, m4a_with(encoded, c.items));
    for (bool pictures : {false, true}) {
      SCOPED_TRACE(pictures ? "with pictures" : "without pictures");
      const FileTags t = read_file_tags(m4a, pictures);
      EXPECT_EQ(t.title.has_value(), c.title_read);
      if (c.title_read) {
        EXPECT_EQ(t.title, "Эфир");
      }
      EXPECT_EQ(t.picture, pictures ? sniff_image_mime("image/png", c.cover) : std::nullopt);
      // The cover over the limit, and every cover when none is wanted, is never read at all.
      EXPECT_EQ(pictures_demuxed(m4a, pictures), pictures ? 1u : 0u);
    }
    EXPECT_TRUE(estimate_bitrate(m4a).has_value()) << "the sound behind the items was not read";
  }
  // A free-form item counts whole (its name space, name and value are all read): the key behind a large
  // one is still read while the values stay within the limit, and not once they pass it.
  const std::string key = mp4_free_form("initialkey", "11B");
  const size_t bare = mp4_free_form("filler", "").size();
  for (bool over : {false, true}) {
    SCOPED_TRACE(over ? "over the limit" : "within the limit");
    const std::string large_form =
        mp4_free_form("filler", std::string(limit - title_value - bare - key.size() + over, 'x'));
    const std::string m4a = dir_ / "free-form.m4a";
    test::write_bytes(m4a, m4a_with(encoded, {title, large_form, key}));
    const FileTags t = read_file_tags(m4a, false);
    EXPECT_EQ(t.title, "Эфир");
    EXPECT_EQ(t.key.has_value(), !over);
  }
}

// Ogg pages made by hand. The checksum is worked out here bit by bit, apart from the reader's own.
uint32_t ogg_crc(const std::string& page) {
  uint32_t crc = 0;
  for (size_t i = 0; i < page.size(); ++i) {
    crc ^= uint32_t(i >= 22 && i < 26 ? 0 : uint8_t(page[i])) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}
struct OggPage {
  uint8_t flags = 0;
  uint64_t granule = 0;
  uint32_t serial = 0, sequence = 0;
  std::string lacing, body;
};
std::string ogg_page_bytes(const OggPage& p) {
  std::string out = std::string("OggS") + '\0' + char(p.flags) + le32(uint32_t(p.granule)) +
                    le32(uint32_t(p.granule >> 32)) + le32(p.serial) + le32(p.sequence) + le32(0) +
                    char(p.lacing.size()) + p.lacing + p.body;
  return out.replace(22, 4, le32(ogg_crc(out)));
}
std::vector<OggPage> ogg_pages(const std::string& bytes) {
  std::vector<OggPage> pages;
  auto u8 = [&](size_t at) { return uint8_t(bytes.at(at)); };
  auto u32 = [&](size_t at) {
    return uint32_t(u8(at)) | uint32_t(u8(at + 1)) << 8 | uint32_t(u8(at + 2)) << 16 | uint32_t(u8(at + 3)) << 24;
  };
  for (size_t at = 0; at < bytes.size();) {
    EXPECT_EQ(bytes.substr(at, 4), "OggS");
    OggPage p;
    p.flags = u8(at + 5);
    p.granule = uint64_t(u32(at + 6)) | uint64_t(u32(at + 10)) << 32;
    p.serial = u32(at + 14);
    p.sequence = u32(at + 18);
    p.lacing = bytes.substr(at + 27, u8(at + 26));
    size_t body = 0;
    for (char c : p.lacing) body += uint8_t(c);
    p.body = bytes.substr(at + 27 + p.lacing.size(), body);
    const size_t whole = 27 + p.lacing.size() + body;
    EXPECT_EQ(ogg_page_bytes(p), bytes.substr(at, whole)) << "the checksum of the page at " << at;
    pages.push_back(p);
    at += whole;
  }
  return pages;
}
std::string base64_of(const std::string& bytes) {
  std::string out(AV_BASE64_SIZE(bytes.size()), '\0');
  av_base64_encode(out.data(), int(out.size()), reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
  out.pop_back();
  return out;
}
std::string picture_comment(uint32_t kind, const std::string& png) {
  return "METADATA_BLOCK_PICTURE=" + base64_of(flac_picture(kind, png).body);
}

enum class OggCodec { Vorbis, Opus, Flac };
// The three codecs Ogg carries here, each as ffmpeg encodes a file of it.
struct OggEncoding {
  OggCodec codec;
  const char* name;
  std::vector<std::string> args;
};
const std::vector<OggEncoding> kOggEncodings = {{OggCodec::Vorbis, "vorbis.ogg", {"-c:a", "libvorbis"}},
                                                {OggCodec::Opus, "opus.opus", {"-c:a", "libopus"}},
                                                {OggCodec::Flac, "flac.oga", {"-c:a", "flac"}}};
struct OggLayout {
  size_t segments = 16;  // of a header page: 4080 bytes, about as libogg lays them out
  std::string vendor = "test";
  std::string after_list;              // bytes after the comment list
  std::vector<FlacBlock> flac_blocks;  // of FLAC, metadata blocks after the comments
  size_t page_bytes() const { return 27 + segments + 255 * segments; }
};
// An encoded Ogg file of one stream whose comment packet is replaced by one of `fields`, its header packets
// laid out anew in pages of at most `layout.segments` segments, the audio pages behind them as they were.
std::string ogg_with(const std::string& encoded, OggCodec codec, const std::vector<std::string>& fields,
                     const OggLayout& layout = {}) {
  const std::vector<OggPage> pages = ogg_pages(test::read_bytes(encoded));
  // FFmpeg writes the identification header alone on the first page and starts the audio on a page of its
  // own after the other headers (the setup header of Vorbis follows the comments).
  std::vector<std::string> packets;
  std::string packet;
  size_t audio = 1;
  const size_t headers = codec == OggCodec::Vorbis ? 2 : 1;
  for (; audio < pages.size() && packets.size() < headers; ++audio) {
    size_t at = 0;
    for (char lacing : pages[audio].lacing) {
      packet += pages[audio].body.substr(at, uint8_t(lacing));
      at += uint8_t(lacing);
      if (uint8_t(lacing) < 255) packets.push_back(std::exchange(packet, {}));
    }
  }
  EXPECT_EQ(packets.size(), headers);
  EXPECT_TRUE(packet.empty()) << "the audio starts on a page of its own";
  std::string list = le32(uint32_t(layout.vendor.size())) + layout.vendor + le32(uint32_t(fields.size()));
  for (const auto& f : fields) list += le32(uint32_t(f.size())) + f;
  list += layout.after_list;
  if (codec == OggCodec::Vorbis) packets[0] = "\x03vorbis" + list + '\x01';
  if (codec == OggCodec::Opus) packets[0] = "OpusTags" + list;
  if (codec == OggCodec::Flac) {
    // Each block a packet of its own; the last one says so.
    packets[0] =
        std::string(1, char(layout.flac_blocks.empty() ? 0x84 : 0x04)) + be32(uint32_t(list.size())).substr(1) + list;
    for (size_t i = 0; i < layout.flac_blocks.size(); ++i) {
      const FlacBlock& b = layout.flac_blocks[i];
      packets.push_back(std::string(1, char((i + 1 == layout.flac_blocks.size() ? 0x80 : 0) | b.type)) +
                        be32(uint32_t(b.body.size())).substr(1) + b.body);
    }
  }

  std::string out = ogg_page_bytes(pages[0]);
  uint32_t sequence = 1;
  OggPage page{0, ~uint64_t(0), pages[0].serial, sequence, {}, {}};
  auto flush = [&] {
    out += ogg_page_bytes(page);
    const bool continued = !page.lacing.empty() && uint8_t(page.lacing.back()) == 255;
    page = OggPage{uint8_t(continued ? 1 : 0), ~uint64_t(0), pages[0].serial, ++sequence, {}, {}};
  };
  for (const auto& p : packets) {
    for (size_t at = 0;;) {
      const size_t lacing = std::min<size_t>(255, p.size() - at);
      if (page.lacing.size() == layout.segments) flush();
      page.lacing += char(lacing);
      page.body += p.substr(at, lacing);
      at += lacing;
      if (lacing < 255) {
        page.granule = 0;  // a packet ends here
        break;
      }
    }
  }
  flush();
  for (; audio < pages.size(); ++audio) {
    OggPage data = pages[audio];
    data.sequence = sequence++;
    out += ogg_page_bytes(data);
  }
  return out;
}

// What the demuxer makes of a file shown to it as the tag reader shows it: the decoded sound (the bytes of
// every frame), the audio track's duration and how many bytes it read in all.
struct Demuxed {
  std::vector<std::pair<std::string, std::string>> tags;         // of the audio track
  std::vector<std::pair<std::string, std::string>> tags_at_end;  // the same once every packet was read
  std::string sound;
  int64_t duration = -1;
  bool duration_from_size = false;  // FFmpeg's estimate from the file's size and bit rate
  int64_t bytes_read = 0;
};
std::optional<std::string> value_of(const std::vector<std::pair<std::string, std::string>>& tags,
                                    const std::string& key) {
  for (const auto& [k, value] : tags)
    if (k == key) return value;
  return std::nullopt;
}
Demuxed demux_shown(const std::string& path) {
  Demuxed out;
  auto fd = open_for_reading(path);
  if (!fd.ok()) return out;
  MetadataKept kept = metadata_over_limits(*fd, 1u << 20, 2u << 20, MetadataReach::WholeFile);
  FfmpegInput::Options options;
  options.extension_hint = path_extension(path);
  options.hidden = std::move(kept.hidden);
  options.patched = std::move(kept.patched);
  auto input = FfmpegInput::open(*fd, options);
  if (!input.ok()) return out;
  AVFormatContext* fmt = (*input)->format();
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return out;
  out.duration = fmt->streams[index]->duration;
  out.duration_from_size = fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  auto tags_of = [&] {
    std::vector<std::pair<std::string, std::string>> tags;
    for (const AVDictionaryEntry* e = nullptr;
         (e = av_dict_get(fmt->streams[index]->metadata, "", e, AV_DICT_IGNORE_SUFFIX));)
      tags.push_back({e->key, e->value});
    return tags;
  };
  out.tags = tags_of();
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const int planar = av_sample_fmt_is_planar(ctx->sample_fmt);
        const int channels = ctx->ch_layout.nb_channels;
        const size_t plane = size_t(frame->nb_samples) * size_t(av_get_bytes_per_sample(ctx->sample_fmt)) *
                             size_t(planar ? 1 : channels);
        for (int c = 0; c < (planar ? channels : 1); ++c)
          out.sound.append(reinterpret_cast<const char*>(frame->extended_data[c]), plane);
      }
    };
    while (av_read_frame(fmt, packet) == 0) {
      if (packet->stream_index == index && avcodec_send_packet(ctx, packet) == 0) drain();
      av_packet_unref(packet);
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  out.tags_at_end = tags_of();
  out.bytes_read = fmt->pb->bytes_read;
  return out;
}

// The Ogg demuxer reads a comment packet whole, pictures and all; the tag reader lets it see the comments
// within the limits only (1 MiB of comments, pictures of at most 2 MiB and none when none is wanted). Each
// run of the others is shown as one comment it skips, the pages inside it cut out: the comments after it
// are still read, and the sound, its duration and its samples are those of the file without them.
TEST_F(Tags, OggCommentsBeyondTheLimitsAreNeverRead) {
  const std::string title = "TITLE=Эфир", artist = "ARTIST=Группа";
  const std::string small = png_of(4096, 64), whole = png_of(2u << 20, 32), large = png_of(3u << 20, 100);
  const std::string over = png_of((2u << 20) + 70000, 100);  // past the room left for the picture's header
  // 2 MiB of text in comments of 64 KiB with their lengths; the vendor string, the title and the first 15
  // stay within 1 MiB.
  const std::vector<std::string> text(32, "COMMENT=" + std::string(64 * 1024 - 4 - 8, 'x'));
  const std::vector<std::string> fits(text.begin(), text.begin() + 15);
  auto with = [](std::vector<std::string> fields, const std::vector<std::string>& more) {
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
  };
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    std::vector<std::string> kept, kept_with_pictures;  // the comments the demuxer is to see
    std::string cover;                                  // the image read when pictures are wanted
    size_t segments = 16;
    bool count_across_pages = false;
  };
  const std::vector<Case> cases = {
      {"small comments",
       {title, picture_comment(3, small), artist},
       {title, artist},
       {title, picture_comment(3, small), artist},
       small},
      {"a 3 MiB picture between the title and the artist",
       {title, picture_comment(3, large), artist},
       {title, artist},
       {title, artist},
       ""},
      {"a 3 MiB picture before a small one",
       {title, picture_comment(3, large), picture_comment(4, small), artist},
       {title, artist},
       {title, picture_comment(4, small), artist},
       small},
      {"2 MiB of text after the title", with({title}, with(text, {artist, picture_comment(3, small)})),
       with({title}, fits), with({title}, with(fits, {picture_comment(3, small)})), small},
      {"a picture of the whole limit",
       {title, picture_comment(3, whole)},
       {title},
       {title, picture_comment(3, whole)},
       whole},
      // Two pictures dropped together become one comment: the count, which runs from one page into the
      // next, is shown one less on both, so the bytes after the list (Opus allows them) are not read as a
      // comment.
      {"a comment count across two pages",
       {title, picture_comment(3, over), picture_comment(4, over), artist},
       {title, artist},
       {title, artist},
       "",
       16,
       true},
      // Pages as FFmpeg lays them out, up to 255 segments.
      {"large pages", with({title}, with(text, {artist, picture_comment(3, large)})), with({title}, fits),
       with({title}, fits), "", 255},
  };
  for (const OggEncoding& codec : kOggEncodings) {
    SCOPED_TRACE(codec.name);
    const std::string encoded = encode(codec.name, codec.args);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      OggLayout layout;
      layout.segments = c.segments;
      // The count follows the packet's own header (7 bytes of Vorbis, 8 of Opus, 4 of FLAC) and the
      // vendor string; here its first 2 bytes end the first page.
      const size_t header = codec.codec == OggCodec::Vorbis ? 7 : codec.codec == OggCodec::Opus ? 8 : 4;
      if (c.count_across_pages) {
        layout.vendor = std::string(255 * layout.segments - 2 - header - 4, 'v');
        layout.after_list = le32(9) + "ALBUM=Bad";
      }
      const std::string ogg = dir_ / (std::string("comments-") + codec.name);
      test::write_bytes(ogg, ogg_with(encoded, codec.codec, c.fields, layout));
      const Demuxed shown = demux_shown(ogg);
      for (bool pictures : {false, true}) {
        SCOPED_TRACE(pictures ? "with pictures" : "without pictures");
        const FileTags t = read_file_tags(ogg, pictures);
        const auto& kept = pictures ? c.kept_with_pictures : c.kept;
        const bool artist_kept = std::find(kept.begin(), kept.end(), artist) != kept.end();
        // The tag reader takes no tags from the FLAC track of an Ogg file (it finds no audio track there
        // without reading the stream's parameters); the demuxer's own are looked at below.
        if (codec.codec != OggCodec::Flac) {
          EXPECT_EQ(t.title, "Эфир");
          EXPECT_EQ(t.artist.has_value(), artist_kept);
        }
        EXPECT_EQ(t.picture, pictures && !c.cover.empty() ? sniff_image_mime("image/png", c.cover) : std::nullopt);
        // A picture over the limit, and every picture when none is wanted, is never read at all.
        EXPECT_EQ(pictures_demuxed(ogg, pictures),
                  size_t(std::count_if(kept.begin(), kept.end(),
                                       [](const std::string& f) { return f.starts_with("METADATA_BLOCK_PICTURE="); })));
        // Nothing changes when every comment is kept.
        auto fd = open_for_reading(ogg);
        ASSERT_TRUE(fd.ok());
        const MetadataKept changed =
            ogg_comments_over_limits(*fd, 1u << 20, pictures ? 2u << 20 : 0, MetadataReach::Open);
        ::close(*fd);
        EXPECT_EQ(changed.hidden.empty() && changed.patched.empty(), kept == c.fields);
      }
      // The same sound as the file holding the kept comments alone, read through no more than that file
      // and what is left of the run of dropped comments (its two end pages).
      const std::string reference = dir_ / (std::string("reference-") + codec.name);
      test::write_bytes(reference, ogg_with(encoded, codec.codec, c.kept_with_pictures, layout));
      const Demuxed expected = demux_shown(reference);
      ASSERT_FALSE(expected.sound.empty());
      EXPECT_EQ(value_of(shown.tags, "TITLE"), "Эфир");
      // Nothing of the dropped comments reaches the tags.
      EXPECT_TRUE(shown.tags == expected.tags);
      EXPECT_EQ(
          value_of(shown.tags, "ARTIST").has_value(),
          std::find(c.kept_with_pictures.begin(), c.kept_with_pictures.end(), artist) != c.kept_with_pictures.end());
      EXPECT_TRUE(shown.sound == expected.sound) << "the decoded samples differ";
      EXPECT_EQ(shown.duration, expected.duration);
      EXPECT_LE(shown.bytes_read, expected.bytes_read + 2 * int64_t(layout.page_bytes()) + 1024);
      EXPECT_TRUE(estimate_bitrate(ogg).has_value()) << "the sound behind the comments was not read";
    }
  }
}

// The FLAC picture blocks of an Ogg file are read whole and turned into no picture: one above the limit,
// and every one when no picture is wanted, keeps only its first and last pages.
TEST_F(Tags, OggFlacPictureBlocksBeyondTheLimitAreNeverRead) {
  const std::string encoded = encode("flac.oga", {"-c:a", "flac"});
  const std::string ogg = dir_ / "blocks.oga", reference = dir_ / "reference.oga";
  test::write_bytes(reference, ogg_with(encoded, OggCodec::Flac, {"TITLE=Эфир"}));
  const Demuxed expected = demux_shown(reference);
  ASSERT_FALSE(expected.sound.empty());
  auto changed = [&](bool pictures) {
    auto fd = open_for_reading(ogg);
    const MetadataKept kept = ogg_comments_over_limits(*fd, 1u << 20, pictures ? 2u << 20 : 0, MetadataReach::Open);
    ::close(*fd);
    return !kept.hidden.empty() || !kept.patched.empty();
  };
  OggLayout layout;
  // A block of many pages within the limit is cut short only when no picture is wanted.
  layout.flac_blocks = {flac_picture(3, png_of(64 * 1024, 64))};
  test::write_bytes(ogg, ogg_with(encoded, OggCodec::Flac, {"TITLE=Эфир"}, layout));
  EXPECT_FALSE(changed(true));
  EXPECT_TRUE(changed(false));

  layout.flac_blocks = {flac_picture(3, png_of(3u << 20, 100)), {1, std::string(100, '\0')}};
  test::write_bytes(ogg, ogg_with(encoded, OggCodec::Flac, {"TITLE=Эфир"}, layout));
  EXPECT_TRUE(changed(true));
  const Demuxed shown = demux_shown(ogg);
  EXPECT_TRUE(shown.tags == expected.tags);
  EXPECT_TRUE(shown.sound == expected.sound) << "the decoded samples differ";
  EXPECT_EQ(shown.duration, expected.duration);
  EXPECT_LE(shown.bytes_read, expected.bytes_read + 2 * int64_t(layout.page_bytes()) + 1024);
}

// The same file with every page carrying `serial`: one link of a chained file.
std::string with_serial(const std::string& ogg, uint32_t serial) {
  std::string out;
  for (OggPage page : ogg_pages(ogg)) {
    page.serial = serial;
    out += ogg_page_bytes(page);
  }
  return out;
}

// How many bytes the tag reader's open of a file reads, the file shown to it as the tag reader shows it.
int64_t bytes_opened(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd.ok()) return -1;
  MetadataKept kept = metadata_over_limits(*fd, 1u << 20, 2u << 20, MetadataReach::Open);
  FfmpegInput::Options options;
  options.extension_hint = path_extension(path);
  options.find_stream_info = false;
  options.hidden = std::move(kept.hidden);
  options.patched = std::move(kept.patched);
  auto input = FfmpegInput::open(*fd, options);
  return input.ok() ? (*input)->format()->pb->bytes_read : -1;
}

// An Ogg file may begin with ID3v2 tags, which the demuxer reads before it looks for the first page, and a
// chained file is links of streams one after another, each with headers of its own that the demuxer reads
// when it gets there (taking their comments as the track's tags from then on). The comments beyond the
// limits are kept from it there as well, each link's 1 MiB counted on its own: the tags, the sound, its
// duration and its samples are those of the file holding the kept comments alone.
TEST_F(Tags, OggCommentsAfterALeadingTagAndInLaterLinksAreNeverRead) {
  const std::string title = "TITLE=Эфир", artist = "ARTIST=Группа", next = "TITLE=Следующая";
  const std::string small = png_of(4096, 64), large = png_of(3u << 20, 100);
  // 2 MiB of text in comments of 64 KiB with their lengths; a title and the first 15 stay within 1 MiB.
  const std::vector<std::string> text(32, "COMMENT=" + std::string(64 * 1024 - 4 - 8, 'x'));
  const std::vector<std::string> fits(text.begin(), text.begin() + 15);
  auto with = [](std::vector<std::string> fields, const std::vector<std::string>& more) {
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
  };
  struct Link {
    std::vector<std::string> fields, kept;  // the comments written, those the demuxer is to see
  };
  struct Case {
    const char* name;
    std::string leading;  // ID3v2 tags ahead of the first page
    std::vector<Link> links;
  };
  const std::string tag = id3_title_tag("Тег", 4096);
  const std::vector<Case> cases = {
      {"a leading tag", tag, {{{title, picture_comment(3, large), artist}, {title, artist}}}},
      {"a leading tag of 4 MiB",
       id3_title_tag("Тег", 4u << 20),
       {{with({title}, with(text, {artist})), with({title}, fits)}}},
      {"a second link",
       "",
       {{{title, picture_comment(3, small)}, {title, picture_comment(3, small)}},
        {with({next, picture_comment(3, large)}, with(text, {artist})), with({next}, fits)}}},
      {"three links after a leading tag",
       tag,
       {{{title}, {title}},
        {{next, picture_comment(3, large), artist}, {next, artist}},
        {with({title}, text), with({title}, fits)}}},
  };
  // Each run of dropped comments leaves at most its two end pages in the demuxer's view.
  auto dropped_runs = [](const Link& link) {
    size_t runs = 0, k = 0;
    bool dropping = false;
    for (const auto& f : link.fields) {
      const bool kept = k < link.kept.size() && link.kept[k] == f;
      if (kept) ++k;
      runs += !kept && !dropping;
      dropping = !kept;
    }
    return runs;
  };
  for (const OggEncoding& codec : kOggEncodings) {
    SCOPED_TRACE(codec.name);
    const std::string encoded = encode(codec.name, codec.args);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string written = c.leading, reference_bytes = c.leading;
      size_t runs = 0, first_link_end = 0;
      for (size_t i = 0; i < c.links.size(); ++i) {
        written += with_serial(ogg_with(encoded, codec.codec, c.links[i].fields), 0x5A000 + uint32_t(i));
        reference_bytes += with_serial(ogg_with(encoded, codec.codec, c.links[i].kept), 0x5A000 + uint32_t(i));
        runs += dropped_runs(c.links[i]);
        if (i == 0) first_link_end = written.size();
      }
      // Named as Ogg files: behind a leading tag larger than the probe reads, the name tells the container.
      const std::string ogg = dir_ / (std::string("links-") + codec.name + ".ogg");
      const std::string reference = dir_ / (std::string("links-reference-") + codec.name + ".ogg");
      test::write_bytes(ogg, written);
      test::write_bytes(reference, reference_bytes);

      // The tag reader takes the first link's tags (behind an ID3v2 title, which comes first) as from the
      // file of the kept comments.
      for (bool pictures : {false, true}) {
        SCOPED_TRACE(pictures ? "with pictures" : "without pictures");
        const FileTags t = read_file_tags(ogg, pictures), expected = read_file_tags(reference, pictures);
        EXPECT_EQ(t.title, expected.title);
        EXPECT_EQ(t.artist, expected.artist);
        EXPECT_EQ(t.picture, expected.picture);
      }
      // Its open reads the first link and the file's last pages (for the length), never the links between.
      if (c.links.size() > 1) {
        EXPECT_LT(bytes_opened(ogg), int64_t(first_link_end) + (512 << 10));
      }
      // Nothing is changed in a file whose comments are all kept.
      auto fd = open_for_reading(reference);
      ASSERT_TRUE(fd.ok());
      const MetadataKept unchanged = ogg_comments_over_limits(*fd, 1u << 20, 2u << 20, MetadataReach::WholeFile);
      ::close(*fd);
      EXPECT_TRUE(unchanged.hidden.empty() && unchanged.patched.empty());

      const Demuxed shown = demux_shown(ogg), expected = demux_shown(reference);
      ASSERT_FALSE(expected.sound.empty());
      EXPECT_TRUE(shown.tags == expected.tags);
      // Nothing of the dropped comments of a later link reaches the tags either.
      EXPECT_TRUE(shown.tags_at_end == expected.tags_at_end);
      EXPECT_TRUE(shown.sound == expected.sound) << "the decoded samples differ";
      // The length of a chained file is FFmpeg's estimate from its size, to which the pages left of the
      // dropped runs belong; that of a file of one link is read from its pages.
      EXPECT_EQ(shown.duration_from_size, c.links.size() > 1);
      EXPECT_EQ(expected.duration_from_size, c.links.size() > 1);
      if (c.links.size() == 1) {
        EXPECT_EQ(shown.duration, expected.duration);
      }
      EXPECT_LE(shown.bytes_read, expected.bytes_read + int64_t(runs * 2 * OggLayout{}.page_bytes()) + 1024);
      // The bit rate counts the packets of every link, the headers of a later one included.
      EXPECT_EQ(estimate_bitrate(ogg).has_value(), estimate_bitrate(reference).has_value());
    }
  }
}

TEST(AudioCover, FolderMissingAndPictureless) {
  test::TempDir dir;
  EXPECT_EQ(read_audio_cover(dir.path).error_text(), "Выберите аудиофайл для чтения обложки");
  EXPECT_EQ(read_audio_cover(dir / "gone.mp3").error_text(),
            "Файл обложки недоступен: No such file or directory (os error 2)");
  test::write_wav(dir / "plain.wav", vz::test::tone(440, 1), 2, 44100);
  EXPECT_EQ(read_audio_cover(dir / "plain.wav").value(), std::nullopt);
  test::write_bytes(dir / "junk.mp3", std::string(1000, 'x'));
  EXPECT_EQ(read_audio_cover(dir / "junk.mp3").value(), std::nullopt);
  // A symbolic link is not read, whether it leads to a file or a folder; one that leads nowhere names no
  // file to examine.
  ASSERT_EQ(::symlink((dir / "plain.wav").c_str(), (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path.c_str(), (dir / "link-folder").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "gone.wav").c_str(), (dir / "dangling.wav").c_str()), 0);
  EXPECT_EQ(read_audio_cover(dir / "link.wav").error_text(), "Выберите аудиофайл для чтения обложки");
  EXPECT_EQ(read_audio_cover(dir / "link-folder").error_text(), "Выберите аудиофайл для чтения обложки");
  EXPECT_EQ(read_audio_cover(dir / "dangling.wav").error_text(),
            "Файл обложки недоступен: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vz::media
