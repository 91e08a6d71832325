/*
 * Runs the audio analysis end to end on files made on the spot. Each test writes a synthetic
 * signal into its own temporary folder, encodes it with ffmpeg or lame where the format matters,
 * and calls the analyser through one of two helpers, one for expected success and one for expected
 * errors. The results are checked against ffmpeg's own loudness filter or against figures worked
 * out from the signal. Both programs must be installed, and sample buffers hold the channels
 * interleaved, so a stereo second at 44100 Hz is 88200 values.
 */
#include "media/analysis.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <thread>

#include "fixtures.h"

namespace vz::media {
namespace {

using test::TempDir;

// Records a failure and returns an empty analysis, so the caller can go on without reading the
// value of a failed result. A fatal assertion isn't possible here because the function returns a
// value.
AudioAnalysis analyse_ok(const std::string& path) {
  auto r = analyze_audio_file(path);
  if (!r.ok()) ADD_FAILURE() << path << ": " << r.error_text();
  return !r.ok() ? AudioAnalysis{} : *r;
}

// An unexpected success turns into a text of its own, so comparing it with the expected error
// fails with a readable message.
std::string analyse_error(const std::string& path) {
  auto r = analyze_audio_file(path);
  return !r.ok() ? r.error_text() : "(succeeded)";
}

// The integrated loudness and the highest true peak over the channels that ffmpeg's own EBU R 128 filter
// measures, read at full precision from its per-frame metadata.
struct PeerLoudness {
  // NaN lies within no tolerance, so if ffmpeg writes no loudness the comparison fails instead of
  // passing by accident.
  double integrated = NAN;
  double true_peak_db = NAN;
};
// The first filter attaches its measurements to each audio frame and the second prints them to a
// text file, which is then read line by line. The null output throws the audio away.
PeerLoudness ffmpeg_loudness(const std::string& path, const TempDir& dir) {
  const std::string meta = dir / "ebur128.txt";
  test::tool({"ffmpeg", "-v", "error", "-nostats", "-threads", "1", "-i", path, "-af",
              "ebur128=peak=true:metadata=1,ametadata=mode=print:file=" + meta, "-f", "null", "-"});
  std::ifstream in(meta);
  std::string line;
  PeerLoudness p;
  double highest = 0;
  while (std::getline(in, line)) {
    // The value covers everything heard so far, so each line overwrites the one before and the
    // last one counts for the whole file. The prefix is 13 characters long.
    if (line.rfind("lavfi.r128.I=", 0) == 0) p.integrated = std::stod(line.substr(13));
    if (line.rfind("lavfi.r128.true_peaks_ch", 0) == 0)
      highest = std::max(highest, std::stod(line.substr(line.find('=') + 1)));
  }
  // The peaks are linear, so the largest can be picked first and converted once: 0.5 gives about
  // -6.02 dB. If no peak was read, the logarithm of 0 is minus infinity and the comparison fails.
  p.true_peak_db = 20 * std::log10(highest);
  return p;
}

struct Encoding {
  const char* name;
  const char* extension;
  std::vector<std::string> args;  // empty: the WAV itself
  // Encodes with the lame program instead of ffmpeg; the arguments above are then not read.
  bool lame = false;
};
void PrintTo(const Encoding& c, std::ostream* os) { *os << c.name; }

class LoudnessAgreesWithFfmpeg : public testing::TestWithParam<Encoding> {};

TEST_P(LoudnessAgreesWithFfmpeg, IntegratedAndTruePeak) {
  TempDir dir;
  const std::string wav = dir / "music.wav";
  // I–IV–V–vi chords with a beat of noise bursts, 20 s.
  test::write_wav(wav,
                  test::chord_music({{60, 64, 67}, {65, 69, 72}, {67, 71, 74}, {69, 72, 76}}, 1.25, 4, 44100, 2, true),
                  2, 44100);
  std::string file = wav;
  const auto& e = GetParam();
  if (e.lame) {
    file = dir / (std::string("music.") + e.extension);
    test::tool({"lame", "--quiet", "-b", "192", wav, file});
  } else if (!e.args.empty()) {
    file = dir / (std::string("music.") + e.extension);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", wav};
    // ffmpeg applies options to the file named after them, so the codec arguments have to stand
    // between the input and the output name.
    argv.insert(argv.end(), e.args.begin(), e.args.end());
    argv.push_back(file);
    test::tool(argv);
  }
  const AudioAnalysis a = analyse_ok(file);
  // Measures the encoded file and not the WAV, because lossy coding itself shifts loudness and
  // peaks.
  const PeerLoudness peer = ffmpeg_loudness(file, dir);
  // Both values are optional and are dereferenced below, so a missing one has to end the test
  // here.
  ASSERT_TRUE(a.integratedLufs.has_value());
  ASSERT_TRUE(a.truePeakDb.has_value());
  std::printf("[ loudness ] %-4s integrated %.3f LUFS (ffmpeg %.3f), true peak %.3f dB (ffmpeg %.3f)\n", e.name,
              *a.integratedLufs, peer.integrated, *a.truePeakDb, peer.true_peak_db);
  EXPECT_NEAR(*a.integratedLufs, peer.integrated, 0.1);
  EXPECT_NEAR(*a.truePeakDb, peer.true_peak_db, 0.3);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.sampleRateHz, 44100u);
  // The tolerance leaves room for codecs that work in fixed frames and pad the start or the end.
  EXPECT_NEAR(double(a.durationMs), 20000.0, 120.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, LoudnessAgreesWithFfmpeg,
                         testing::Values(Encoding{"mp3", "mp3", {}, true}, Encoding{"flac", "flac", {"-c:a", "flac"}},
                                         Encoding{"aac", "m4a", {"-c:a", "aac", "-b:a", "160k"}},
                                         Encoding{"ogg", "ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
                                         Encoding{"wav", "wav", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

class ClickTempo : public testing::TestWithParam<int> {};

TEST_P(ClickTempo, EstimatesTheClickRate) {
  TempDir dir;
  const std::string wav = dir / "clicks.wav";
  test::write_wav(wav, test::click_track(GetParam(), 20), 2, 44100);
  const AudioAnalysis a = analyse_ok(wav);
  ASSERT_TRUE(a.bpm.has_value());
  EXPECT_EQ(*a.bpm, uint32_t(GetParam()));
  EXPECT_TRUE(a.bpmEstimated);
}

// Clicks at 90 and 140 BPM are 666.7 and 428.6 ms apart, which are not whole steps of 10 ms. The
// nearest steps still round to the right answer: 60000 / 670 = 89.6 and 60000 / 430 = 139.5.
INSTANTIATE_TEST_SUITE_P(Bpm, ClickTempo, testing::Values(90, 120, 140));

// A steady loud tone: after the first block every onset value is the same 15 % rise, so the shortest lag
// (29 blocks) correlates best: 60000 / 290 ms rounds to 207.
TEST(Analysis, SteadyLoudToneEstimates207Bpm) {
  TempDir dir;
  const std::string wav = dir / "tone.wav";
  test::write_wav(wav, vz::test::tone(440, 12, 44100, 2, 0.5f), 2, 44100);
  const AudioAnalysis a = analyse_ok(wav);
  EXPECT_EQ(a.bpm, 207u);
  EXPECT_TRUE(a.bpmEstimated);
}

TEST(Analysis, FileRewrittenDuringTheAnalysisFails) {
  TempDir dir;
  const std::string wav = dir / "long.wav";
  // Two minutes of sound keep the analysis busy beyond the 50 ms after which the other thread
  // touches the file. A much shorter file could be finished before that.
  test::write_wav(wav, vz::test::tone(440, 120, 44100, 2, 0.5f), 2, 44100);
  std::thread toucher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Changes the modification time and leaves the access time alone. Size and content stay the
    // same, so the change has to be noticed from the file's times.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, wav.c_str(), times, 0);
  });
  const std::string text = analyse_error(wav);
  // The thread uses the path by reference and must be joined before it goes out of scope;
  // destroying a joinable thread ends the program.
  toucher.join();
  EXPECT_EQ(text, "Файл изменён во время анализа; запустите анализ повторно");
}

TEST(Analysis, TagTempoWinsOverTheEstimateAndShortFilesGetNone) {
  TempDir dir;
  const std::string wav = dir / "clicks.wav";
  test::write_wav(wav, test::click_track(120, 12), 2, 44100);
  const std::string tagged = dir / "tagged.mp3";
  // The tag says 128 while the clicks run at 120, so the result shows which of the two was used.
  test::tool({"ffmpeg", "-v", "error", "-i", wav, "-c:a", "libmp3lame", "-metadata", "TBPM=128", "-metadata",
              "title=Позывной", tagged});
  const AudioAnalysis t = analyse_ok(tagged);
  EXPECT_EQ(t.bpm, 128u);
  EXPECT_FALSE(t.bpmEstimated);
  EXPECT_EQ(t.title, "Позывной");
  EXPECT_EQ(t.codec, "MP3");

  const std::string short_wav = dir / "short clip.wav";
  // At 7.5 s the clip is too short for an estimate, although its clicks are as regular as those of
  // the 12 s file. Without a title tag the title is the file name minus its extension.
  test::write_wav(short_wav, test::click_track(120, 7.5), 2, 44100);
  const AudioAnalysis s = analyse_ok(short_wav);
  EXPECT_FALSE(s.bpm.has_value());
  EXPECT_FALSE(s.bpmEstimated);
  EXPECT_EQ(s.title, "short clip");
  EXPECT_EQ(s.fileName, "short clip.wav");
}

TEST(Analysis, SilentFileHasNoLoudnessNoTempoAndTheDefaultFades) {
  TempDir dir;
  const std::string wav = dir / "silence.wav";
  test::write_wav(wav, std::vector<float>(44100 * 2 * 10, 0.0f), 2, 44100);
  const AudioAnalysis a = analyse_ok(wav);
  EXPECT_EQ(a.durationMs, 10000u);
  // With nothing audible the whole file counts as the audible range, so neither end is reported as
  // silence and a player wouldn't skip the entire file.
  EXPECT_EQ(a.leadingSilenceMs, 0u);
  EXPECT_EQ(a.audibleStartMs, 0u);
  EXPECT_EQ(a.audibleEndMs, 10000u);
  EXPECT_EQ(a.trailingSilenceMs, 0u);
  EXPECT_EQ(a.suggestedFadeInMs, 120u);
  EXPECT_EQ(a.suggestedFadeOutMs, 700u);
  EXPECT_EQ(a.suggestedOverlapMs, 900u);
  EXPECT_FALSE(a.integratedLufs.has_value());
  EXPECT_FALSE(a.truePeakDb.has_value());
  // The peak list keeps its 96 entries even for silence; it is filled with zeros, not left empty.
  EXPECT_EQ(a.peaks, std::vector<uint8_t>(96, 0));
  EXPECT_FALSE(a.bpm.has_value());
  EXPECT_FALSE(a.musicalKey.has_value());
  EXPECT_EQ(a.analysisVersion, 5u);
  EXPECT_EQ(a.codec, "WAV");
}

// 2 s of silence, a 3 s linear fade-in to 0.5, 6 s steady, a 4 s linear fade-out, 1 s of silence.
TEST(Analysis, SilencesAndSuggestedFades) {
  TempDir dir;
  const unsigned rate = 44100;
  std::vector<float> s;
  // Appends one stereo segment. The level function gets the position within the segment from 0 to
  // 1. The tone restarts at phase zero each time, and at 441 Hz each whole second holds whole
  // cycles, so the segments join without a click.
  auto add = [&](double seconds, auto level) {
    const size_t frames = size_t(seconds * rate);
    for (size_t i = 0; i < frames; ++i) {
      const double t = double(i) / rate;
      const float v = float(level(t / seconds) * std::sin(2 * std::numbers::pi * 441 * t));
      s.push_back(v);
      s.push_back(v);
    }
  };
  add(2, [](double) { return 0.0; });
  add(3, [](double x) { return 0.5 * x; });
  add(6, [](double) { return 0.5; });
  add(4, [](double x) { return 0.5 * (1 - x); });
  add(1, [](double) { return 0.0; });
  const std::string wav = dir / "fades.wav";
  // Float samples keep the quiet ends of the fades from being rounded to 16-bit steps, which
  // matters for thresholds as low as 0.008.
  test::write_wav(wav, s, 2, rate, vz::test::WavSample::Float32);
  const AudioAnalysis a = analyse_ok(wav);
  EXPECT_EQ(a.durationMs, 16000u);
  // Audible from 0.008 (1.6 % of the fade-in: 48 ms in), loud from 0.125 (a quarter: 750 ms in).
  EXPECT_EQ(a.leadingSilenceMs, 2000u);
  EXPECT_EQ(a.audibleStartMs, a.leadingSilenceMs);
  // Counted from the block where sound becomes audible, at 2000 ms, to the first loud one, at 2750
  // ms.
  EXPECT_EQ(a.suggestedFadeInMs, 750u);
  // The tail: audible until 4 s × (1 − 0.016) after 11 s, in the block ending at 14.95 s.
  EXPECT_EQ(a.audibleEndMs, 14950u);
  EXPECT_EQ(a.trailingSilenceMs, 1050u);
  // The last loud block starts at 13.95 s (its first samples are still above 0.125): 19 blocks to the end.
  EXPECT_EQ(a.suggestedFadeOutMs, 950u);
  // Here the overlap equals the fade-out, while the silent file gets 900 ms against a fade-out of
  // 700.
  EXPECT_EQ(a.suggestedOverlapMs, 950u);
  // The 96 peaks share 16 s, about 167 ms each, so the first 12 cover exactly the two silent
  // seconds. Peak 48 starts at 8 s, in the steady part, where a level of 0.5 is stored as 50.
  for (size_t b = 0; b < 12; ++b) EXPECT_EQ(a.peaks[b], 0) << b;
  EXPECT_EQ(a.peaks[48], 50);
}

// Durations are cut to whole milliseconds: 88 values are 44 stereo frames or 0.998 ms, which gives
// 0 and counts as no sound, while 45 frames are 1.02 ms and give 1.
TEST(Analysis, LessThanOneMillisecondIsNoSound) {
  TempDir dir;
  const std::string short44 = dir / "44.wav", short45 = dir / "45.wav";
  test::write_wav(short44, std::vector<float>(88, 0.25f), 2, 44100);
  test::write_wav(short45, std::vector<float>(90, 0.25f), 2, 44100);
  EXPECT_EQ(analyse_error(short44), "В файле не найден декодируемый звук");
  EXPECT_EQ(analyse_ok(short45).durationMs, 1u);
}

TEST(Analysis, MonoAt22050UsesBlocksOf49Milliseconds) {
  TempDir dir;
  std::vector<float> s(22050 * 3, 0.0f);
  for (size_t i = 22050; i < s.size(); ++i)
    s[i] = float(0.5 * std::sin(2 * std::numbers::pi * 300 * double(i) / 22050));
  const std::string wav = dir / "mono.wav";
  test::write_wav(wav, s, 1, 22050);
  const AudioAnalysis a = analyse_ok(wav);
  EXPECT_EQ(a.channels, 1);
  // Times are reported as whole blocks: 20 * 49 = 980, and that block runs to 1029 ms, so it
  // contains the onset at 1000 ms.
  EXPECT_EQ(a.leadingSilenceMs % 49, 0u);
  EXPECT_EQ(a.leadingSilenceMs, 980u);  // block 20 is the first to hold the onset at 1 s
  EXPECT_TRUE(a.integratedLufs.has_value());
}

TEST(Analysis, SixChannelsHaveNoLoudnessButEverythingElse) {
  TempDir dir;
  const std::string wav = dir / "six.wav";
  const std::string flac = dir / "six.flac";
  test::write_wav(wav, test::chord_music({{60, 64, 67}}, 10, 1, 48000, 6, true), 6, 48000);
  test::tool({"ffmpeg", "-v", "error", "-i", wav, "-c:a", "flac", flac});
  const AudioAnalysis a = analyse_ok(flac);
  EXPECT_EQ(a.channels, 6);
  // Loudness and true peak are left empty for six channels, and the analysis as a whole still
  // succeeds.
  EXPECT_FALSE(a.integratedLufs.has_value());
  EXPECT_FALSE(a.truePeakDb.has_value());
  EXPECT_NEAR(double(a.durationMs), 10000.0, 1.0);
  EXPECT_GT(a.peaks[50], 0);
  EXPECT_EQ(a.bpm, 120u);
  EXPECT_TRUE(a.bitrateKbps.has_value());
}

TEST(Analysis, OneInfiniteSampleDropsOnlyTheLoudness) {
  TempDir dir;
  auto s = test::click_track(120, 12);
  // The left channel's sample at 3 s. The file has to be written as float, since integer samples
  // can't hold infinity.
  s[44100 * 2 * 3] = std::numeric_limits<float>::infinity();
  const std::string wav = dir / "inf.wav";
  test::write_wav(wav, s, 2, 44100, vz::test::WavSample::Float32);
  const AudioAnalysis a = analyse_ok(wav);
  EXPECT_FALSE(a.integratedLufs.has_value());
  EXPECT_FALSE(a.truePeakDb.has_value());
  EXPECT_EQ(a.bpm, 120u);
  // Each peak covers 125 ms of the 12 s, so this one spans 2.5 to 2.625 s and ends before the
  // infinite sample, which falls into peak 24.
  EXPECT_GT(a.peaks[20], 0);
}

TEST(Analysis, PathWithoutExtensionIsUnknownCodec) {
  TempDir dir;
  const std::string path = dir / "noext";
  test::write_wav(path, test::click_track(120, 2), 2, 44100);
  const AudioAnalysis a = analyse_ok(path);
  // The file is a valid WAV and is decoded without the help of an extension, yet the codec name
  // isn't taken from the content.
  EXPECT_EQ(a.codec, "UNKNOWN");
  EXPECT_EQ(a.title, "noext");
  EXPECT_EQ(a.path, path);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(a.fileSizeBytes, uint64_t(st.st_size));
  // Milliseconds are cut, not rounded, from the nanoseconds of the file's time.
  EXPECT_EQ(a.fileModifiedMs, uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec) / 1000000);
  // 44100 frames * 2 channels * 16 bits = 1411200 bits per second, cut to 1411.
  EXPECT_EQ(a.bitrateKbps, 1411u);
}

TEST(Analysis, BadInputAnswersItsTextAndNeverHangs) {
  TempDir dir;
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 gen(3);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = char(gen());
  for (const char* name : {"random.mp3", "random.flac", "random.wav"}) test::write_bytes(dir / name, noise);
  test::write_bytes(dir / "empty.mp3", "");
  ::mkfifo((dir / "pipe.mp3").c_str(), 0600);
  ::mkdir((dir / "folder.mp3").c_str(), 0700);

  EXPECT_EQ(analyse_error(dir / "missing.mp3"), "Не удалось прочитать файл: No such file or directory (os error 2)");
  EXPECT_EQ(analyse_error(dir / "folder.mp3"), "Не удалось открыть файл: Is a directory (os error 21)");
  EXPECT_EQ(analyse_error(dir / "empty.mp3").rfind("Формат файла не поддерживается: ", 0), 0u);
  // Opening a pipe for reading normally blocks until somebody writes to it. The kind of file has
  // to be found out without such a wait, or this call would hang the test.
  EXPECT_EQ(analyse_error(dir / "pipe.mp3"), "Не удалось открыть файл: not a regular file");
  for (const char* name : {"random.mp3", "random.flac", "random.wav"}) {
    const std::string text = analyse_error(dir / name);
    // A decoder may find something like a frame header in noise, so two answers are accepted: the
    // format is refused, or it is accepted and yields no sound.
    const bool known =
        text.rfind("Формат файла не поддерживается: ", 0) == 0 || text == "В файле не найден декодируемый звук";
    EXPECT_TRUE(known) << name << ": " << text;
  }

  // A file cut short is analysed as far as it goes.
  const std::string wav = dir / "whole.wav";
  test::write_wav(wav, test::chord_music({{60, 64, 67}}, 10, 1, 44100, 2, true), 2, 44100);
  const std::string mp3 = dir / "whole.mp3";
  test::tool({"lame", "--quiet", "-b", "128", wav, mp3});
  const std::string bytes = test::read_bytes(mp3);
  for (const char* ext : {"mp3", "wav"}) {
    const std::string whole = test::read_bytes(ext == std::string("mp3") ? mp3 : wav);
    const std::string cut = dir / (std::string("cut.") + ext);
    // Keeps a little over half of the bytes. The WAV header still announces the full 10 s, so the
    // expected 5 s can come only from the sound that is really there. In the WAV the extra 333
    // bytes are about 2 ms, well within the tolerance.
    test::write_bytes(cut, whole.substr(0, whole.size() / 2 + 333));
    const AudioAnalysis a = analyse_ok(cut);
    EXPECT_NEAR(double(a.durationMs), 5000.0, 300.0) << ext;
  }
}

}  // namespace
}  // namespace vz::media
