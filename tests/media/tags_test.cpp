#include "media/tags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include "fixtures.h"
#include "media/bitrate.h"
#include "media/ffmpeg_input.h"
#include "media/image_sniff.h"

extern "C" {
#include <libavformat/avformat.h>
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
  MetadataKept kept = metadata_over_limits(*fd, 1u << 20, with_pictures ? 2u << 20 : 0);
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
