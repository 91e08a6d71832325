// The studio's engine against the private sound server: the programme as the LIVE tap hands it on, an
// input found by its PulseAudio name, a monitor capture that has started, and bounded waits for audio.
// Header-only: the test support library itself does not link the studio.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/engine.h"
#include "audio/pcm_tap.h"
#include "platform/audio_io/audio_io.h"
#include "support/pulse_server.h"

namespace vz::test {

// What goes on the air: the programme from the LIVE tap (16-bit stereo chunks) as interleaved floats,
// with the time each chunk arrived.
class LiveTap {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LiveTap(ManagedState<AudioEngine>& engine) {
    auto [tx, rx] = make_pcm_channel(kBroadcastChannelChunks);
    rx_ = std::move(rx);
    engine.lock()->live_tap().tap()->install(std::move(tx));
    thread_ = std::thread([this] {
      using namespace std::chrono_literals;
      PcmChunk c;
      while (!quit_) {
        if (rx_.recv(c, 1ms) != PcmRecv::Chunk) continue;
        const auto now = Clock::now();
        std::lock_guard g(m_);
        for (size_t i = 0; i < c.size(); ++i) samples_.push_back(static_cast<float>(c.data()[i]) / 32767.0f);
        arrivals_.push_back({samples_.size() / 2, now});
      }
    });
  }
  ~LiveTap() {
    quit_ = true;
    thread_.join();
  }
  LiveTap(const LiveTap&) = delete;
  LiveTap& operator=(const LiveTap&) = delete;

  std::vector<float> samples() const {
    std::lock_guard g(m_);
    return samples_;
  }
  size_t frames() const {
    std::lock_guard g(m_);
    return samples_.size() / 2;
  }
  bool wait_for_frames(size_t n, std::chrono::milliseconds limit) const {
    using namespace std::chrono_literals;
    const auto end = Clock::now() + limit;
    while (frames() < n)
      if (Clock::now() > end)
        return false;
      else
        std::this_thread::sleep_for(5ms);
    return true;
  }
  // When the chunk holding `frame` arrived.
  std::optional<Clock::time_point> arrival_of(size_t frame) const {
    std::lock_guard g(m_);
    for (auto& [end, t] : arrivals_)
      if (frame < end) return t;
    return std::nullopt;
  }

 private:
  PcmReceiver rx_;
  mutable std::mutex m_;
  std::vector<float> samples_;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// The name the studio shows for the input whose PulseAudio name is `id`; a failed check when there is none.
inline std::string input_named(const std::string& id) {
  for (auto& d : audio_io::list_devices(audio_io::Direction::Input))
    if (d.id == id) return d.name;
  ADD_FAILURE() << "no input " << id;
  return {};
}

// Records the monitor of `sink` and waits for its first 50 ms (a failed check after 10 s).
inline std::unique_ptr<MonitorCapture> live_capture(const PulseServer& server, const std::string& sink,
                                                    unsigned rate = 44100) {
  using namespace std::chrono_literals;
  auto cap = server.capture(sink, 2, rate);
  EXPECT_TRUE(cap->wait_for_frames(rate / 20, 10s)) << server.log();
  return cap;
}

// Waits until a capture (a monitor or the LIVE tap) holds `d` more audio at `rate` than at frame `from`;
// a fatal failure when it does not within `d` and 10 s.
template <class Capture>
void settle(const Capture& cap, size_t from, std::chrono::milliseconds d, unsigned rate = 44100) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(cap.wait_for_frames(from + static_cast<size_t>(d.count()) * rate / 1000, d + 10s));
}

}  // namespace vz::test
