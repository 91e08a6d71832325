#include "media/bitrate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <sstream>

#include "fixtures.h"

namespace vz::media {
namespace {

class Bitrate : public testing::Test {
 protected:
  void SetUp() override {
    test::write_wav(wav_, test::chord_music({{60, 64, 67}, {65, 69, 72}}, 1.0, 5, 44100, 2, true), 2, 44100);
  }
  std::string lame(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> argv = {"lame", "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(wav_);
    argv.push_back(dir_ / name);
    test::tool(argv);
    return dir_ / name;
  }
  // The audio bytes over the audio duration that ffprobe reports, in kbps.
  static double ffprobe_kbps(const std::string& path) {
    const std::string out =
        test::tool({"ffprobe", "-v", "error", "-show_entries", "format=bit_rate", "-of", "default=nw=1:nk=1", path});
    return std::stod(out) / 1000;
  }
  test::TempDir dir_;
  std::string wav_ = dir_ / "music.wav";
};

TEST_F(Bitrate, ConstantRateWithId3v2InfoFrameAndId3v1) {
  const std::string mp3 = lame("cbr.mp3", {"-b", "192", "--add-id3v2", "--tt", "Заголовок", "--ta", "Артист"});
  const std::string bytes = test::read_bytes(mp3);
  ASSERT_EQ(bytes.substr(0, 3), "ID3");
  ASSERT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
  ASSERT_NE(bytes.find("Info"), std::string::npos);
  EXPECT_EQ(estimate_bitrate(mp3), 192u);

  // An APE tag (footer only) before the ID3v1 tag is removed as well.
  std::string ape = "APETAGEX";
  auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  ape += le(2000) + le(32) + le(0) + le(0) + std::string(8, '\0');
  const std::string with_ape = dir_ / "ape.mp3";
  test::write_bytes(with_ape, bytes.substr(0, bytes.size() - 128) + ape + bytes.substr(bytes.size() - 128));
  EXPECT_EQ(estimate_bitrate(with_ape), 192u);
  // A damaged APE tag (version 3000) gives no bit rate rather than a guess.
  std::string bad = ape;
  bad.replace(8, 4, le(3000));
  test::write_bytes(dir_ / "bad-ape.mp3", bytes.substr(0, bytes.size() - 128) + bad + bytes.substr(bytes.size() - 128));
  EXPECT_EQ(mp3_frame_bitrate(dir_ / "bad-ape.mp3"), std::nullopt);
}

TEST_F(Bitrate, VariableRateAveragesWithoutTheXingFrame) {
  const std::string mp3 = lame("vbr.mp3", {"-V", "2"});
  ASSERT_NE(test::read_bytes(mp3).find("Xing"), std::string::npos);
  const auto kbps = estimate_bitrate(mp3);
  ASSERT_TRUE(kbps.has_value());
  std::printf("[ bitrate ] lame -V 2: %u kbps (ffprobe %.1f)\n", *kbps, ffprobe_kbps(mp3));
  EXPECT_NEAR(double(*kbps), ffprobe_kbps(mp3), ffprobe_kbps(mp3) * 0.03);
  EXPECT_NE(*kbps, 128u);
}

TEST_F(Bitrate, DamagedMp3sGiveNone) {
  const std::string mp3 = lame("plain.mp3", {"-b", "128", "-t"});  // no Xing frame, no tags
  const std::string bytes = test::read_bytes(mp3);
  ASSERT_EQ(estimate_bitrate(mp3), 128u);
  // The last frame cut short.
  test::write_bytes(dir_ / "cut.mp3", bytes.substr(0, bytes.size() - 100));
  EXPECT_EQ(estimate_bitrate(dir_ / "cut.mp3"), std::nullopt);
  // Junk between frames (128 kbps at 44.1 kHz: frames of 417 or 418 bytes).
  std::string junk = bytes;
  junk.insert(4180, "JUNK");
  test::write_bytes(dir_ / "junk.mp3", junk);
  EXPECT_EQ(mp3_frame_bitrate(dir_ / "junk.mp3"), std::nullopt);
  // Only one audio frame.
  const uint32_t h = uint32_t(uint8_t(bytes[0])) << 24 | uint32_t(uint8_t(bytes[1])) << 16 |
                     uint32_t(uint8_t(bytes[2])) << 8 | uint8_t(bytes[3]);
  const size_t first = 1152 * 1000 * 128 / (44100 * 8) + ((h >> 9) & 1);
  test::write_bytes(dir_ / "one.mp3", bytes.substr(0, first));
  EXPECT_EQ(mp3_frame_bitrate(dir_ / "one.mp3"), std::nullopt);
  test::write_bytes(dir_ / "two.mp3", bytes.substr(0, first + 417 + ((uint8_t(bytes[first + 2]) >> 1) & 1)));
  EXPECT_EQ(mp3_frame_bitrate(dir_ / "two.mp3"), 128u);
  // An ID3v2 tag of an unsupported version.
  std::string v5 = "ID3\x05";
  v5 += std::string("\0\0\0\0\0\0", 6);
  test::write_bytes(dir_ / "id3v5.mp3", v5 + bytes);
  EXPECT_EQ(mp3_frame_bitrate(dir_ / "id3v5.mp3"), std::nullopt);
  EXPECT_EQ(estimate_bitrate(dir_ / "gone.mp3"), std::nullopt);
  test::write_bytes(dir_ / "empty.mp3", "");
  EXPECT_EQ(estimate_bitrate(dir_ / "empty.mp3"), std::nullopt);
}

// A leading tag larger than the probe reads is passed over, and the frames behind it still count.
TEST_F(Bitrate, AnMp3BehindALargeLeadingTagIsMeasured) {
  const std::string bytes = test::read_bytes(lame("plain.mp3", {"-b", "128", "-t"}));
  const uint32_t body = 3u << 20;  // 3 MiB of padding
  std::string tag = "ID3";
  tag += {'\x04',           '\0', '\0', char((body >> 21) & 0x7f), char((body >> 14) & 0x7f), char((body >> 7) & 0x7f),
          char(body & 0x7f)};
  tag += std::string(body, '\0');
  const std::string tagged = dir_ / "tagged.mp3";
  test::write_bytes(tagged, tag + bytes);
  EXPECT_EQ(estimate_bitrate(tagged), 128u);
}

// The frame walk opens what it is given only when it is a regular file: opening a FIFO that no one
// writes to would wait for good.
TEST_F(Bitrate, TheFrameWalkNeverWaitsOnAFifo) {
  const std::string fifo = dir_ / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto walk = std::async(std::launch::async, [&] { return mp3_frame_bitrate(fifo); });
  const bool answered = walk.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!answered) {
    // A writer lets the waiting open return, so that the test can end.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) ::close(w);
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(walk.get(), std::nullopt);
}

TEST_F(Bitrate, OtherCodecsAverageTheirPackets) {
  test::tool({"ffmpeg", "-v", "error", "-i", wav_, "-c:a", "flac", dir_ / "music.flac"});
  const auto flac = estimate_bitrate(dir_ / "music.flac");
  ASSERT_TRUE(flac.has_value());
  EXPECT_NEAR(double(*flac), ffprobe_kbps(dir_ / "music.flac"), ffprobe_kbps(dir_ / "music.flac") * 0.03);
  EXPECT_EQ(estimate_bitrate(wav_), 1411u);
  // Ogg Vorbis: the packets' bytes over their durations as ffprobe lists them (headers not counted).
  test::tool({"ffmpeg", "-v", "error", "-i", wav_, "-c:a", "libvorbis", "-b:a", "128k", dir_ / "music.ogg"});
  const auto ogg = estimate_bitrate(dir_ / "music.ogg");
  ASSERT_TRUE(ogg.has_value());
  const std::string packets = test::tool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                          "packet=size,duration", "-of", "csv=p=0", dir_ / "music.ogg"});
  double bytes = 0, frames = 0;
  std::istringstream lines(packets);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    frames += std::stod(line.substr(0, comma));
    bytes += std::stod(line.substr(comma + 1));
  }
  EXPECT_EQ(*ogg, uint32_t(std::round(bytes * 8 / (frames / 44100.0 * 1000))));
}

}  // namespace
}  // namespace vz::media
