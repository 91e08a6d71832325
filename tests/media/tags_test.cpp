#include "media/tags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.h"
#include "media/image_sniff.h"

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

TEST(AudioCover, FolderMissingAndPictureless) {
  test::TempDir dir;
  EXPECT_EQ(read_audio_cover(dir.path).error_text(), "Выберите аудиофайл для чтения обложки");
  EXPECT_EQ(read_audio_cover(dir / "gone.mp3").error_text(),
            "Файл обложки недоступен: No such file or directory (os error 2)");
  test::write_wav(dir / "plain.wav", vz::test::tone(440, 1), 2, 44100);
  EXPECT_EQ(read_audio_cover(dir / "plain.wav").value(), std::nullopt);
  test::write_bytes(dir / "junk.mp3", std::string(1000, 'x'));
  EXPECT_EQ(read_audio_cover(dir / "junk.mp3").value(), std::nullopt);
  // A symbolic link is not read, whether it leads to a file, a folder or nowhere.
  ASSERT_EQ(::symlink((dir / "plain.wav").c_str(), (dir / "link.wav").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path.c_str(), (dir / "link-folder").c_str()), 0);
  EXPECT_EQ(read_audio_cover(dir / "link.wav").error_text(), "Выберите аудиофайл для чтения обложки");
  EXPECT_EQ(read_audio_cover(dir / "link-folder").error_text(), "Выберите аудиофайл для чтения обложки");
}

}  // namespace
}  // namespace vz::media
