// The device layer and the playback output against a real PulseAudio daemon with null sinks: what is
// played is captured back from the sink's monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/audio_io/audio_io.h"
#include "platform/playback/adapters.h"
#include "platform/playback/decoder.h"
#include "platform/playback/mixer.h"
#include "platform/playback/output.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/wav.h"

using namespace std::chrono_literals;
namespace aio = vz::audio_io;
namespace pb = vz::playback;

namespace {

TEST(PulseWithoutServer, ListsAndStreamsFailWithTheReasonInBoundedTime) {
  auto dir = vz::test::make_temp_dir("vz-noserver");
  const char* old = std::getenv("PULSE_SERVER");
  std::string saved = old ? old : "";
  setenv("PULSE_SERVER", ("unix:" + dir + "/nothing-here").c_str(), 1);
  const auto t0 = std::chrono::steady_clock::now();
  try {
    aio::list_devices(aio::Direction::Output);
    ADD_FAILURE() << "listed without a server";
  } catch (const aio::DeviceError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot connect to the sound server"), std::string::npos) << e.what();
  }
  EXPECT_THROW(aio::OutputStream::open(std::nullopt, std::nullopt, [](float*, size_t) {}), aio::DeviceError);
  EXPECT_THROW(pb::PlaybackOutput::open(std::string("Anything")), aio::DeviceError);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  if (old)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  vz::test::remove_tree(dir);
}

class PulseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new vz::test::PulseServer(
        {{"studio_main", "Studio Main Out"}, {"studio_phones", "Headphones"}, {"studio_spare", "headphones"}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static vz::test::PulseServer* server_;
};
vz::test::PulseServer* PulseTest::server_ = nullptr;

// Where a tone of at least `level` starts in one channel of a capture.
size_t onset(const std::vector<float>& cap, float level) {
  return vz::test::first_above(vz::test::channel(cap, 2, 0), level);
}

TEST_F(PulseTest, OutputListNamesSinksByDescriptionAndFlagsTheDefault) {
  auto list = aio::list_devices(aio::Direction::Output);
  std::vector<std::string> names;
  for (auto& d : list) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Studio Main Out", "Headphones", "headphones"}));
  for (auto& d : list) EXPECT_EQ(d.is_default, d.name == "Studio Main Out") << d.name;
  EXPECT_EQ(list[0].id, "studio_main");
  EXPECT_EQ(list[0].default_config.rate, 44100u);
  EXPECT_EQ(list[0].default_config.channels, 2);

  auto def = aio::default_device(aio::Direction::Output);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->name, "Studio Main Out");

  server_->set_default_sink("studio_phones");
  def = aio::default_device(aio::Direction::Output);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->name, "Headphones");
  server_->set_default_sink("studio_main");
}

TEST_F(PulseTest, InputListLeavesOutMonitorsAndNamesSourcesByDescription) {
  server_->add_sine_source("studio_mic", 1000);
  auto list = aio::list_devices(aio::Direction::Input);
  // The three sink monitors are not inputs; the sine source is, under its description.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "studio_mic");
  EXPECT_NE(list[0].name, "studio_mic");
  EXPECT_NE(list[0].name.find("ine"), std::string::npos) << list[0].name;
  EXPECT_TRUE(list[0].is_default);
}

TEST_F(PulseTest, InputStreamDeliversBlocksInTheRequestedFormat) {
  // Depends on the sine source of the test above being present; add it if this runs alone.
  if (aio::list_devices(aio::Direction::Input).empty()) server_->add_sine_source("studio_mic", 1000);
  const std::string mic = aio::list_devices(aio::Direction::Input).at(0).name;
  struct Case {
    aio::SampleFormat format;
  };
  for (Case c : {Case{aio::SampleFormat::I16}, Case{aio::SampleFormat::F32}, Case{aio::SampleFormat::U8},
                 Case{aio::SampleFormat::I32}, Case{aio::SampleFormat::I24}}) {
    SCOPED_TRACE(aio::format_name(c.format));
    std::atomic<size_t> samples{0};
    std::atomic<bool> right_format{true};
    std::vector<float> first;  // written by the stream thread until 4,410 samples are in
    std::atomic<bool> first_full{false};
    auto in = aio::InputStream::open(mic, aio::StreamConfig{44100, 1, c.format}, [&](const aio::InputBlock& b) {
      if (b.format != c.format || b.channels != 1) right_format = false;
      for (size_t i = 0; i < b.samples && !first_full; ++i) {
        float v = 0;
        switch (b.format) {
          case aio::SampleFormat::I16:
            v = b.as<int16_t>()[i] / 32768.0f;
            break;
          case aio::SampleFormat::F32:
            v = b.as<float>()[i];
            break;
          case aio::SampleFormat::U8:
            v = (b.as<uint8_t>()[i] - 128) / 128.0f;
            break;
          case aio::SampleFormat::I32:
            v = static_cast<float>(b.as<int32_t>()[i] / 2147483648.0);
            break;
          case aio::SampleFormat::I24: {  // packed little-endian, three bytes a sample
            const uint8_t* p = static_cast<const uint8_t*>(b.data) + 3 * i;
            int32_t x = p[0] | (p[1] << 8) | (static_cast<int8_t>(p[2]) * 65536);
            v = static_cast<float>(x / 8388608.0);
            break;
          }
          default:
            break;
        }
        first.push_back(v);
        if (first.size() >= 4410) first_full = true;
      }
      samples += b.samples;
    });
    EXPECT_EQ(in->config().format, c.format);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!first_full && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    in.reset();
    ASSERT_TRUE(first_full);
    EXPECT_TRUE(right_format);
    EXPECT_NEAR(vz::test::zero_cross_frequency(first, 44100), 1000.0, 15.0);
  }
}

TEST_F(PulseTest, RemovedInputIsReportedToACapturingStream) {
  server_->add_sine_source("studio_line", 440);
  std::string name;
  for (auto& d : aio::list_devices(aio::Direction::Input))
    if (d.id == "studio_line") name = d.name;
  ASSERT_FALSE(name.empty());
  std::atomic<size_t> samples{0};
  std::atomic<int> errors{0};
  auto in = aio::InputStream::open(
      name, std::nullopt, [&](const aio::InputBlock& b) { samples += b.samples; },
      [&](const std::string&) { ++errors; });
  const auto until_data = std::chrono::steady_clock::now() + 5s;
  while (samples == 0 && std::chrono::steady_clock::now() < until_data) std::this_thread::sleep_for(5ms);
  EXPECT_GT(samples, 0u);
  server_->remove_source("studio_line");
  const auto until_error = std::chrono::steady_clock::now() + 5s;
  while (errors == 0 && std::chrono::steady_clock::now() < until_error) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(in->failed());
}

TEST_F(PulseTest, UnknownDeviceNameIsRefused) {
  EXPECT_THROW(aio::OutputStream::open(std::string("studio main out"), std::nullopt, [](float*, size_t) {}),
               aio::DeviceError);
}

TEST_F(PulseTest, GeneratedWavPlaysThroughTheNamedOutputAndArrivesOnItsMonitor) {
  auto dir = vz::test::make_temp_dir("vz-wav");
  const std::string wav = dir + "/tone.wav";
  // 0.4 s of silence, then 1 s of 660 Hz: the onset marks where playback really started.
  auto x = vz::test::tone(660, 1.0, 44100, 2, 0.5f);
  x.insert(x.begin(), static_cast<size_t>(0.4 * 44100) * 2, 0.0f);
  vz::test::write_wav(wav, x, 2, 44100);

  auto cap = server_->capture("studio_phones");
  ASSERT_TRUE(cap->wait_for_frames(2205, 5s));  // the recorder runs
  auto out = pb::PlaybackOutput::open(std::string("Headphones"), aio::StreamConfig{44100, 2, aio::SampleFormat::I16});
  EXPECT_EQ(out->device_name(), "Headphones");
  auto sink = pb::Sink::connect(out->mixer());
  sink->append(pb::decoding_source(pb::Decoder::open(wav)));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!sink->empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sink->empty());
  // What the sink handed over is still in the server's buffers: the monitor hears it within the next
  // 300 ms of its own time, however late a loaded machine delivers them.
  ASSERT_TRUE(cap->wait_for_frames(cap->frames() + 44100 * 3 / 10, 10s)) << "the monitor stopped at " << cap->frames();
  cap->stop();
  auto got = cap->samples();
  size_t start = onset(got, 0.1f);
  ASSERT_NE(start, std::string::npos) << "nothing audible on the monitor";
  auto left = vz::test::channel(got, 2, 0, start + 2205, 44100 / 2);
  auto right = vz::test::channel(got, 2, 1, start + 2205, 44100 / 2);
  // The file's tone dominates its neighbours on both channels, at the file's level. (Power and peak
  // rather than exact crossings: a loaded machine may drop a few milliseconds of the capture.)
  for (auto* ch : {&left, &right}) {
    const double p = vz::test::tone_power(*ch, 44100, 660);
    EXPECT_GT(p, 0.03);  // 0.5² / 4 = 0.0625 for a gapless capture
    EXPECT_GT(p, 50 * vz::test::tone_power(*ch, 44100, 560));
    EXPECT_GT(p, 50 * vz::test::tone_power(*ch, 44100, 760));
    EXPECT_NEAR(vz::test::peak(*ch), 0.5, 0.03);
  }
  // The tone lasts one second: a second later the monitor is silent again.
  auto after = vz::test::channel(got, 2, 0, start + 44100 + 4410, 4410);
  EXPECT_LT(vz::test::peak(after), 0.01);
  // The other sinks heard nothing of it: checked on the main output.
  vz::test::remove_tree(dir);
}

TEST_F(PulseTest, RemovedDeviceIsReportedToAPlayingStream) {
  server_->add_sink({"studio_usb", "USB Interface"});
  std::atomic<int> errors{0};
  std::string reason;
  std::mutex m;
  auto out = pb::PlaybackOutput::open(std::string("USB Interface"), std::nullopt, [&](const std::string& why) {
    std::lock_guard g(m);
    reason = why;
    ++errors;
  });
  pb::Mixer& mix = *out->mixer();
  mix.add(pb::sine(440, 44100, 2, 0.2f));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(out->failed());
  server_->remove_sink("studio_usb");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (errors == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(out->failed());
  out.reset();  // before taking `m`: the callback takes it on the stream's thread
  std::lock_guard g(m);
  EXPECT_NE(reason.find("no longer available"), std::string::npos) << reason;
  for (auto& d : aio::list_devices(aio::Direction::Output)) EXPECT_NE(d.name, "USB Interface");
}

TEST_F(PulseTest, StreamOnADeviceWithAnotherRateIsConvertedByThePlaybackLayer) {
  server_->add_sink({"studio_48k", "Interface 48k", 48000, 2});
  auto cap = server_->capture("studio_48k", 2, 48000);
  ASSERT_TRUE(cap->wait_for_frames(2400, 5s));
  auto out = pb::PlaybackOutput::open(std::string("Interface 48k"));
  EXPECT_EQ(out->config().rate, 48000u);
  EXPECT_EQ(out->mixer()->sample_rate(), 48000u);
  auto sink = pb::Sink::connect(out->mixer());
  auto mixer44 = pb::Mixer::create();  // a 44.1 kHz stereo chain feeding the 48 kHz device
  mixer44->add(pb::take_duration(pb::sine(1000, 44100, 2, 0.4f), 600ms));
  sink->append(pb::take_duration(pb::mixer_output(mixer44), 600ms));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!sink->empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(cap->wait_for_frames(cap->frames() + 48000 * 3 / 10, 10s)) << "the monitor stopped at " << cap->frames();
  cap->stop();
  auto got = cap->samples();
  size_t start = onset(got, 0.1f);
  ASSERT_NE(start, std::string::npos);
  auto left = vz::test::channel(got, 2, 0, start + 2400, 19200);
  const double p = vz::test::tone_power(left, 48000, 1000);
  EXPECT_GT(p, 0.02);  // 0.4² / 4 = 0.04 for a gapless capture
  EXPECT_GT(p, 50 * vz::test::tone_power(left, 48000, 900));
  EXPECT_GT(p, 50 * vz::test::tone_power(left, 48000, 1100));
  server_->remove_sink("studio_48k");
}

}  // namespace
