// The air recorder: the writer thread fed through the recording tap by the render-side tap stage,
// the files it leaves behind (decoded back by FFmpeg), and its failure texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "audio/master_chain.h"
#include "audio/pcm_tap.h"
#include "recorder/recorder_writer.h"
#include "audio_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A call without a value as the text it failed with (nullopt: it succeeded).
std::optional<std::string> error_of(const vz::Result<void>& r) {
  if (r) return std::nullopt;
  return r.error_text();
}

// The programme signal the fake render thread plays: left 440 Hz, right 660 Hz at 0.4 of full scale.
float programme(std::uint64_t i) {
  const double t = static_cast<double>(i / 2) / 44100.0;
  const double hz = (i % 2 == 0) ? 440.0 : 660.0;
  return static_cast<float>(0.4 * std::sin(2 * M_PI * hz * t));
}

// Stands in for the output device's render thread: runs the master chain's tap stage over the programme,
// faster than real time by `speed`, without ever waiting on the recorder.
class FakeRender {
 public:
  FakeRender(std::shared_ptr<vz::RecordingPcmTap> tap, double speed,
             std::function<float(std::uint64_t)> signal = programme)
      : source_(tap, nullptr), speed_(speed), signal_(std::move(signal)) {}
  ~FakeRender() { stop(); }

  // Plays until stop(); when `pause_at` is given, holds after that many samples until a flush is requested.
  void start(std::shared_ptr<vz::RecordingPcmTap> tap, std::optional<std::uint64_t> pause_at = std::nullopt) {
    thread_ = std::thread([this, tap, pause_at] {
      auto t0 = std::chrono::steady_clock::now();
      std::uint64_t paced_from = 0;
      while (!quit_.load()) {
        const std::uint64_t allowed = allowed_.load();
        if ((pause_at && produced_ == *pause_at && !tap->flush_requested()) || produced_ >= allowed) {
          paused_.store(true);
          std::this_thread::sleep_for(200us);
          // The pace starts afresh after a hold: no burst to catch up on the time held.
          t0 = std::chrono::steady_clock::now();
          paced_from = produced_;
          continue;
        }
        std::uint64_t block = std::min<std::uint64_t>(512, allowed - produced_);
        if (pause_at && produced_ < *pause_at) block = std::min<std::uint64_t>(block, *pause_at - produced_);
        for (std::uint64_t k = 0; k < block; ++k) source_.process(signal_(produced_++));
        samples_.store(produced_);
        if (speed_ > 0) {
          auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>((produced_ - paced_from) / (88200.0 * speed_)));
          std::this_thread::sleep_until(due);
        }
      }
    });
  }
  // Holds the render after `samples` in all until allowed further.
  void allow(std::uint64_t samples) { allowed_.store(samples); }
  void stop() {
    quit_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t samples() const { return samples_.load(); }
  bool paused() const { return paused_.load(); }

 private:
  vz::MasterRecordingSource source_;
  double speed_;
  std::function<float(std::uint64_t)> signal_;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> samples_{0};
  std::atomic<std::uint64_t> allowed_{UINT64_MAX};
  std::uint64_t produced_ = 0;
};

struct WavInfo {
  bool header_ok = false;
  std::uint32_t riff_size = 0, data_size = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

WavInfo read_wav(const fs::path& p) {
  auto b = probe::read_bytes(p);
  WavInfo w;
  if (b.size() < 44) return w;
  w.header_ok = std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVEfmt ", 8) == 0 &&
                u32(b, 16) == 16 && u16(b, 20) == 1 && u16(b, 22) == 2 && u32(b, 24) == 44100 && u32(b, 28) == 176400 &&
                u16(b, 32) == 4 && u16(b, 34) == 16 && std::memcmp(b.data() + 36, "data", 4) == 0;
  w.riff_size = u32(b, 4);
  w.data_size = u32(b, 40);
  w.samples.resize((b.size() - 44) / 2);
  std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 2);
  return w;
}

class AirRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vz-recorder-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "local");
    setenv("LOCALAPPDATA", (dir_ / "local").c_str(), 1);
    tap_ = std::make_shared<vz::RecordingPcmTap>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<vz::AirRecording> start(const std::string& name, vz::RecordingFormat format,
                                          std::uint32_t kbps = 192) {
    auto writer = vz::start_air_recording((dir_ / name).string(), format, kbps);
    EXPECT_TRUE(writer) << writer.error_text();
    if (!writer) return nullptr;
    return std::make_unique<vz::AirRecording>((dir_ / name).string(), std::move(*writer), tap_);
  }

  fs::path dir_;
  std::shared_ptr<vz::RecordingPcmTap> tap_;
};

// ---- round trips ----

TEST_F(AirRecorder, WavHoldsExactlyTheTappedSamplesWithExactSizes) {
  auto rec = start("tone.wav", vz::RecordingFormat::Wav);
  ASSERT_TRUE(rec);
  FakeRender render(tap_, 4.0);  // as fast as a busy machine keeps up with (see the MP3 case)
  render.start(tap_);
  while (render.samples() < 3 * 88200) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(error_of(rec->stop()), std::nullopt);
  render.stop();
  EXPECT_EQ(tap_->dropped(), 0u);

  auto wav = read_wav(dir_ / "tone.wav");
  ASSERT_TRUE(wav.header_ok);
  EXPECT_EQ(wav.data_size, wav.samples.size() * 2) << "header holds the exact size after a clean stop";
  EXPECT_EQ(wav.riff_size, wav.data_size + 36);
  ASSERT_GE(wav.samples.size(), 3u * 88200);
  EXPECT_EQ(wav.samples.size() % 2, 0u) << "whole frames";
  for (std::size_t i = 0; i < wav.samples.size(); ++i) {
    ASSERT_EQ(wav.samples[i], vz::pcm_sample_from_float(programme(i))) << "sample " << i;
  }
  auto decoded = probe::decode(dir_ / "tone.wav");
  EXPECT_GT(probe::tone_share(decoded, 0, 440), 0.95);
  EXPECT_GT(probe::tone_share(decoded, 1, 660), 0.95);
}

TEST_F(AirRecorder, Mp3AtEachOfferedBitrateDecodesBackToTheTone) {
  for (std::uint32_t kbps : vz::kRecordingBitrates) {
    SCOPED_TRACE(std::to_string(kbps) + " kbit/s");
    tap_ = std::make_shared<vz::RecordingPcmTap>();
    const std::string name = "tone-" + std::to_string(kbps) + ".mp3";
    auto rec = start(name, vz::RecordingFormat::Mp3, kbps);
    ASSERT_TRUE(rec);
    // Four times real time: fast, yet slow enough that an encoder held back by a busy machine keeps up
    // with the tap (at twenty times, a few tens of milliseconds without the processor dropped blocks).
    FakeRender render(tap_, 4.0);
    render.start(tap_);
    while (render.samples() < 3 * 88200) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(error_of(rec->stop()), std::nullopt);
    const double seconds = render.samples() / 88200.0;
    render.stop();
    EXPECT_EQ(tap_->dropped(), 0u);

    auto bytes = probe::read_bytes(dir_ / name);
    auto headers = probe::frames(bytes);
    ASSERT_TRUE(headers) << "nothing but whole MP3 frames";
    for (const auto& h : *headers) {
      ASSERT_EQ(h.kbps, static_cast<int>(kbps));
      ASSERT_EQ(h.sample_rate, 44100);
      ASSERT_EQ(h.version, 1);
    }
    auto info = probe::probe_info(dir_ / name);
    EXPECT_EQ(info.codec, "mp3");
    EXPECT_EQ(info.bit_rate, std::to_string(kbps * 1000));
    EXPECT_EQ(info.channels, "2");
    EXPECT_EQ(info.sample_rate, "44100");
    const double duration = info.duration;
    EXPECT_GE(duration, 3.0);
    EXPECT_LE(duration, seconds + 0.15);
    auto pcm = probe::decode(dir_ / name);
    EXPECT_GT(probe::tone_share(pcm, 0, 440), 0.9);
    EXPECT_GT(probe::tone_share(pcm, 1, 660), 0.9);
    EXPECT_NEAR(probe::rms(pcm, 0), 0.4 / std::sqrt(2.0), 0.03);
  }
}

TEST_F(AirRecorder, StopWhilePartialChunkWaitsWritesWholeFrames) {
  // The render thread holds after a left sample in the middle of a chunk; the stop's flush request lets
  // it go on, and the partial chunk arrives once the frame is complete.
  const std::uint64_t pause_at = 5 * 2048 + 1001;
  struct Case {
    vz::RecordingFormat format;
    const char* name;
  };
  for (auto c : {Case{vz::RecordingFormat::Wav, "partial.wav"}, Case{vz::RecordingFormat::Mp3, "partial.mp3"}}) {
    SCOPED_TRACE(c.name);
    tap_ = std::make_shared<vz::RecordingPcmTap>();
    auto rec = start(c.name, c.format, 128);
    ASSERT_TRUE(rec);
    FakeRender render(tap_, 0);
    render.start(tap_, pause_at);
    while (!render.paused()) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(error_of(rec->stop()), std::nullopt);
    render.stop();
    if (c.format == vz::RecordingFormat::Wav) {
      auto wav = read_wav(dir_ / c.name);
      ASSERT_TRUE(wav.header_ok);
      EXPECT_EQ(wav.samples.size(), pause_at + 1) << "the pending frame completed, nothing after the flush";
      EXPECT_EQ(wav.data_size, (pause_at + 1) * 2);
      for (std::size_t i = 0; i < wav.samples.size(); ++i)
        ASSERT_EQ(wav.samples[i], vz::pcm_sample_from_float(programme(i)));
    } else {
      auto headers = probe::frames(probe::read_bytes(dir_ / c.name));
      ASSERT_TRUE(headers);
      // LAME's delay and padding come on top of the 6,121 frames that were recorded.
      const double frames = headers->size() * 1152.0;
      EXPECT_GE(frames, (pause_at + 1) / 2.0);
      EXPECT_LT(frames, (pause_at + 1) / 2.0 + 3 * 1152);
    }
  }
}

TEST_F(AirRecorder, StopRightAfterStartLeavesAnEmptyValidWav) {
  auto rec = start("empty.wav", vz::RecordingFormat::Wav);
  ASSERT_TRUE(rec);
  EXPECT_EQ(error_of(rec->stop()), std::nullopt);
  auto bytes = probe::read_bytes(dir_ / "empty.wav");
  ASSERT_EQ(bytes.size(), 44u);
  auto wav = read_wav(dir_ / "empty.wav");
  EXPECT_TRUE(wav.header_ok);
  EXPECT_EQ(wav.data_size, 0u);
  EXPECT_EQ(wav.riff_size, 36u);
}

TEST_F(AirRecorder, WavHeaderFollowsTheDataWhileRecording) {
  auto rec = start("growing.wav", vz::RecordingFormat::Wav);
  ASSERT_TRUE(rec);
  FakeRender render(tap_, 10.0);
  // The render thread holds after 5.5 s of audio, so that the file stops growing while it is looked at.
  render.start(tap_, 5 * 88200 + 44100);
  while (!render.paused()) std::this_thread::sleep_for(5ms);
  // The writer drains the queue: everything rendered reaches the file.
  const auto drained_by = std::chrono::steady_clock::now() + 10s;
  while (read_wav(dir_ / "growing.wav").samples.size() < render.samples() &&
         std::chrono::steady_clock::now() < drained_by)
    std::this_thread::sleep_for(5ms);
  // Mid-recording: a playable file whose header lags its data by at most one second of audio.
  auto wav = read_wav(dir_ / "growing.wav");
  EXPECT_TRUE(wav.header_ok);
  EXPECT_GT(wav.data_size, 0u);
  EXPECT_EQ(wav.riff_size, wav.data_size + 36);
  EXPECT_LE(wav.data_size, wav.samples.size() * 2);
  EXPECT_LE(wav.samples.size() * 2 - wav.data_size, 88200u * 2);
  EXPECT_EQ(error_of(rec->stop()), std::nullopt);
  render.stop();
}

// ---- start checks ----

TEST_F(AirRecorder, StartRefusesWrongExtensionsAndBitrates) {
  fs::create_directories(dir_ / "taken.wav");
  probe::write_bytes(dir_ / "plainfile", {1, 2, 3});
  struct Case {
    std::string name;
    vz::RecordingFormat format;
    std::uint32_t kbps;
    std::string error;  // empty: accepted; otherwise the text's beginning
  };
  const Case cases[] = {
      {"upper.WAV", vz::RecordingFormat::Wav, 0, ""},
      {"mixed.Mp3", vz::RecordingFormat::Mp3, 192, ""},
      {"wav-ignores-bitrate.wav", vz::RecordingFormat::Wav, 160, ""},
      {"four.wave", vz::RecordingFormat::Wav, 192, "Для выбранного формата записи нужен файл .wav"},
      {"noextension", vz::RecordingFormat::Wav, 192, "Для выбранного формата записи нужен файл .wav"},
      {".wav", vz::RecordingFormat::Wav, 192, "Для выбранного формата записи нужен файл .wav"},
      {"wrong.wav", vz::RecordingFormat::Mp3, 192, "Для выбранного формата записи нужен файл .mp3"},
      {"wrong.mp3", vz::RecordingFormat::Wav, 192, "Для выбранного формата записи нужен файл .wav"},
      {"rate160.mp3", vz::RecordingFormat::Mp3, 160, "Для MP3-записи выберите 128, 192, 256 или 320 кбит/с"},
      {"rate56.mp3", vz::RecordingFormat::Mp3, 56, "Для MP3-записи выберите 128, 192, 256 или 320 кбит/с"},
      {"rate0.mp3", vz::RecordingFormat::Mp3, 0, "Для MP3-записи выберите 128, 192, 256 или 320 кбит/с"},
      {"a/b/c/deep.wav", vz::RecordingFormat::Wav, 0, ""},
      {"plainfile/inside.wav", vz::RecordingFormat::Wav, 0, "Не удалось создать папку записи: "},
      {"taken.wav", vz::RecordingFormat::Wav, 0, "Не удалось создать файл записи: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = vz::start_air_recording((dir_ / c.name).string(), c.format, c.kbps);
    if (c.error.empty()) {
      EXPECT_TRUE(w) << w.error_text();
      EXPECT_TRUE(fs::is_regular_file(dir_ / c.name));
    } else {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error_text().substr(0, c.error.size()), c.error);
      if (c.error.back() != ' ') {
        EXPECT_EQ(w.error_text(), c.error);
      }
    }
  }
}

TEST_F(AirRecorder, Mp3StartPassesTheComponentTextOn) {
  setenv("LOCALAPPDATA", "relative/folder", 1);
  auto w = vz::start_air_recording((dir_ / "x.mp3").string(), vz::RecordingFormat::Mp3, 192);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error_text(), "Не найдена локальная папка компонентов Zodudu");
  EXPECT_FALSE(fs::exists(dir_ / "x.mp3")) << "the encoder is created before the file";
}

// ---- the writer on its own channel ----

struct DirectWriter {
  vz::PcmSender tx;
  vz::PcmReceiver rx;
  DirectWriter() {
    auto [s, r] = vz::make_pcm_channel(vz::kRecordingChannelChunks);
    tx = std::move(s);
    rx = std::move(r);
  }
};

TEST_F(AirRecorder, WavSizeLimitEndsTheRecordingWithAValidHeader) {
  auto w = vz::start_air_recording((dir_ / "big.wav").string(), vz::RecordingFormat::Wav, 0);
  ASSERT_TRUE(w);
  // Pretend nearly 4 GiB have gone by: three more chunks fit, the fourth would reach the limit.
  const std::uint64_t start = vz::kWavDataLimit - 3 * 4096 - 1;
  w->data_bytes = start;
  DirectWriter d;
  auto chunk = probe::tone(1024, 440, 0.3);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(d.tx.try_send(chunk.data(), chunk.size()), vz::PcmSend::Sent);
  d.tx = vz::PcmSender();
  auto err = error_of(vz::write_air_recording(*w, d.rx));
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "WAV-запись достигла предельного размера 4 ГБ; начните новый файл или выберите MP3");
  EXPECT_EQ(w->data_bytes, start + 3 * 4096);
  w->output = vz::BufferedFile();  // close
  auto bytes = probe::read_bytes(dir_ / "big.wav");
  ASSERT_EQ(bytes.size(), 44u + 3 * 4096) << "the refused chunk is not written";
  EXPECT_EQ(u32(bytes, 40), static_cast<std::uint32_t>(start + 3 * 4096)) << "header written for the data before";
  EXPECT_EQ(u32(bytes, 4), static_cast<std::uint32_t>(start + 3 * 4096 + 36));
}

TEST_F(AirRecorder, HeaderRefusesFourGibibytes) {
  auto w = vz::start_air_recording((dir_ / "huge.wav").string(), vz::RecordingFormat::Wav, 0);
  ASSERT_TRUE(w);
  w->data_bytes = std::uint64_t{1} << 32;
  EXPECT_EQ(error_of(vz::write_wav_header(*w)), "WAV-запись слишком велика");
  w->data_bytes = (std::uint64_t{1} << 32) - 1;
  EXPECT_EQ(error_of(vz::write_wav_header(*w)), std::nullopt);
}

TEST_F(AirRecorder, OddChunkEndsTheRecording) {
  for (auto format : {vz::RecordingFormat::Wav, vz::RecordingFormat::Mp3}) {
    const std::string name = format == vz::RecordingFormat::Wav ? "odd.wav" : "odd.mp3";
    auto w = vz::start_air_recording((dir_ / name).string(), format, 128);
    ASSERT_TRUE(w) << w.error_text();
    DirectWriter d;
    auto good = probe::tone(1024, 440, 0.3);
    ASSERT_EQ(d.tx.try_send(good.data(), good.size()), vz::PcmSend::Sent);
    ASSERT_EQ(d.tx.try_send(good.data(), 1001), vz::PcmSend::Sent);
    d.tx = vz::PcmSender();
    EXPECT_EQ(error_of(vz::write_air_recording(*w, d.rx)), "Неполный стереокадр в мастер-шине записи");
    w->output = vz::BufferedFile();
    if (format == vz::RecordingFormat::Wav) {
      auto wav = read_wav(dir_ / name);
      EXPECT_EQ(wav.data_size, 4096u) << "the file is finished for what came before";
    } else {
      EXPECT_TRUE(probe::frames(probe::read_bytes(dir_ / name)));
    }
  }
}

// ---- failures while recording ----

TEST_F(AirRecorder, DiskFailureEndsTheWriterAndTheRenderGoesOn) {
  // The file may not grow beyond 64 KiB: writes past it fail as on a full disk.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  auto rec = start("full.wav", vz::RecordingFormat::Wav);
  ASSERT_TRUE(rec);
  struct rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  FakeRender render(tap_, 10.0);
  render.start(tap_);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!rec->writer_finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(rec->writer_finished()) << "the writer ends by itself";
  // The render thread is not held up: it keeps producing, and the tap switches itself off.
  const auto before = render.samples();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (render.samples() <= before + 44100 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  EXPECT_GT(render.samples(), before + 44100) << "the render thread stood at " << render.samples() - before;
  EXPECT_FALSE(tap_->active());
  auto err = error_of(rec->join_writer());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  render.stop();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Ошибка записи эфира на диск: ", 0), 0u) << *err;
  EXPECT_NE(err->find(std::strerror(EFBIG)), std::string::npos) << *err;
}

// ---- long recordings ----

TEST_F(AirRecorder, TenMinutesFasterThanRealTimeDropNothing) {
  // A cheap, exactly reproducible signal: a 441 Hz sawtooth on the left, its inverse on the right.
  auto saw = [](std::uint64_t i) {
    float x = static_cast<float>((i / 2) % 100) / 100.0f - 0.5f;
    return (i % 2 == 0) ? x : -x;
  };
  // The 100 MB file goes to memory where the system has a memory file system: what is measured is the
  // writer keeping pace, and a loaded machine's disk write-back can hold any writer up for longer than
  // the channel covers at this speed.
  fs::path folder = dir_;
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec)) {
    folder = fs::path("/dev/shm") / dir_.filename();
    fs::create_directories(folder);
  }
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } remove_long{folder == dir_ ? fs::path() : folder};
  const std::string path = (folder / "long.wav").string();
  auto writer = vz::start_air_recording(path, vz::RecordingFormat::Wav, 0);
  ASSERT_TRUE(writer);
  auto rec = std::make_unique<vz::AirRecording>(path, std::move(*writer), tap_);
  // 10 times real time, one second (43 chunks) at a time: a second more is allowed once the file holds
  // all but the last, so at most two seconds of the 96-chunk channel are queued. A loaded machine that
  // holds the writer up for longer than the channel covers at this speed slows the test down instead.
  FakeRender render(tap_, 10.0, saw);
  const std::uint64_t second = 88200;
  const std::uint64_t ten_minutes = 600 * second;
  render.allow(second);
  render.start(tap_);
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  auto file_holds = [&](std::uint64_t samples) {
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code e;
      const auto bytes = fs::file_size(path, e);
      if (!e && bytes >= 44 + samples * 2) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  for (std::uint64_t allowed = second; allowed < ten_minutes; allowed += second) {
    ASSERT_TRUE(file_holds(allowed - second)) << "the writer stood still at " << fs::file_size(path, ec) << " bytes";
    render.allow(allowed + second);
  }
  // The stop takes the partial chunk from a running render, once all ten minutes are rendered and the
  // writer has taken up what is queued (all but that chunk and what its file buffer keeps back).
  ASSERT_TRUE(file_holds(ten_minutes / vz::kPcmChunkSamples * vz::kPcmChunkSamples - 8192 / 2));
  while (render.samples() < ten_minutes && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_GE(render.samples(), ten_minutes);
  render.allow(UINT64_MAX);
  EXPECT_EQ(error_of(rec->stop()), std::nullopt);
  render.stop();
  EXPECT_EQ(tap_->dropped(), 0u);
  auto wav = read_wav(path);
  ASSERT_TRUE(wav.header_ok);
  ASSERT_GE(wav.samples.size(), ten_minutes);
  EXPECT_EQ(wav.data_size, wav.samples.size() * 2);
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < wav.samples.size(); ++i)
    if (wav.samples[i] != vz::pcm_sample_from_float(saw(i))) ++mismatches;
  EXPECT_EQ(mismatches, 0u) << "no chunk lost, repeated or reordered";
}

}  // namespace
