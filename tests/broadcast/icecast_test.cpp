// Going live against a real Icecast 2 server on loopback, with a local HTTPS service for the station check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <iostream>

#include "broadcast/broadcast_controller.h"
#include "broadcast_support/https_stub.h"
#include "broadcast_support/icecast_server.h"
#include "lame_test_encoder.h"
#include "live_stub.h"

using namespace vz;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vz::testing::eventually;

namespace {

// Walks MPEG-1 Layer III frames from the first sync word; answers how many follow each other intact
// and the bitrate of the first.
int consecutive_mp3_frames(const std::string& bytes, int* bitrate_kbps) {
  static const int kBitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  auto frame_length = [&](size_t at, int* kbps) -> size_t {
    if (at + 4 > bytes.size()) return 0;
    auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return 0;
    if (((b(1) >> 3) & 3) != 3 || ((b(1) >> 1) & 3) != 1) return 0;  // MPEG-1, Layer III
    const int br = kBitrates[b(2) >> 4];
    if (br == 0 || ((b(2) >> 2) & 3) != 0) return 0;  // 44,100 Hz
    if (kbps) *kbps = br;
    return 144000 * br / 44100 + ((b(2) >> 1) & 1);
  };
  size_t at = 0;
  while (at < bytes.size() && frame_length(at, nullptr) == 0) ++at;
  int frames = 0;
  frame_length(at, bitrate_kbps);
  while (size_t len = frame_length(at, nullptr)) {
    if (at + len > bytes.size()) break;
    ++frames;
    at += len;
  }
  return frames;
}

// The text of the first <tag> element of the server's statistics, with XML references decoded to UTF-8.
std::string stats_text(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  auto b = xml.find(open);
  if (b == std::string::npos) return "";
  b += open.size();
  auto e = xml.find("</" + tag + ">", b);
  if (e == std::string::npos) return "";
  const std::string raw = xml.substr(b, e - b);
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    auto semi = raw.find(';', i);
    const std::string ref = raw.substr(i + 1, semi - i - 1);
    i = semi + 1;
    uint32_t cp = 0;
    if (ref == "amp")
      cp = '&';
    else if (ref == "lt")
      cp = '<';
    else if (ref == "gt")
      cp = '>';
    else if (ref == "quot")
      cp = '"';
    else if (ref == "apos")
      cp = '\'';
    else if (ref.size() > 1 && ref[0] == '#')
      cp = ref[1] == 'x' ? std::stoul(ref.substr(2), nullptr, 16) : std::stoul(ref.substr(1));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

class IcecastTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new vz::testing::HttpsStub();
    https_->set_routes(
        Json{{"/users/abc_1/status.json", {{"status", 200}, {"body", R"({"port":8000,"online":1,"streams":[]})"}}}});
    icecast_ =
        new vz::testing::IcecastServer(std::vector<vz::testing::IcecastServer::Mount>{{"/abc_1_live", "hackme"}});
    icecast_->start();
    setenv("VZ_SERVICE_WEB_HOST", https_->host().c_str(), 1);
    setenv("VZ_CA_FILE", https_->ca_file().c_str(), 1);
    setenv("VZ_LIVE1_HOST", "127.0.0.1", 1);
    setenv("VZ_LIVE_PORT", std::to_string(icecast_->port()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete icecast_;
    delete https_;
  }
  void SetUp() override {
    tap_ = std::make_shared<BroadcastPcmTap>();
    controller_ = std::make_unique<BroadcastController>(tap_, vz::testing::lame_encoder_source());
    feeding_ = true;
    feeder_ = std::thread([this] {
      std::vector<int16_t> chunk(kPcmChunkSamples);
      size_t n = 0;
      while (feeding_) {
        if (held_) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        for (size_t i = 0; i < chunk.size(); i += 2, ++n)
          chunk[i] = chunk[i + 1] = static_cast<int16_t>(4000 * std::sin(n * 2 * M_PI * 440 / 44100.0));
        tap_->push(chunk.data(), chunk.size());
        std::this_thread::sleep_for(23ms);
      }
    });
  }
  void TearDown() override {
    controller_.reset();
    feeding_ = false;
    feeder_.join();
  }
  static BroadcastConfig config(const std::string& password = "hackme") {
    BroadcastConfig c;
    c.stationLogin = "abc_1";
    c.password = password;
    c.bitrateKbps = 128;
    c.allowUnencryptedLegacy = true;
    return c;
  }
  BroadcastStatus status() const { return controller_->broadcast_status_snapshot(); }
  bool wait_state(const std::string& s, std::chrono::milliseconds limit) {
    return eventually([&] { return status().state == s; }, limit);
  }
  // Icecast takes a title only once the mount's source thread has started; a title that reaches it
  // between the source's login and that start is dropped from the statistics. The mount's listener
  // count appears in the statistics when that thread has started.
  static bool mount_started(const vz::testing::IcecastServer& server, const std::string& mount) {
    const std::string xml = server.admin_stats();
    const auto at = xml.find("<source mount=\"" + mount + "\">");
    if (at == std::string::npos) return false;
    const auto end = xml.find("</source>", at);
    return !stats_text(xml.substr(at, end == std::string::npos ? std::string::npos : end - at), "listeners").empty();
  }

  static vz::testing::HttpsStub* https_;
  static vz::testing::IcecastServer* icecast_;
  std::shared_ptr<BroadcastPcmTap> tap_;
  std::unique_ptr<BroadcastController> controller_;
  std::thread feeder_;
  std::atomic<bool> feeding_{false};
  std::atomic<bool> held_{false};  // while set, the tap gets no audio, so the session announces nothing
};
vz::testing::HttpsStub* IcecastTest::https_ = nullptr;
vz::testing::IcecastServer* IcecastTest::icecast_ = nullptr;

TEST_F(IcecastTest, GoesLiveListenersHearMp3AndTheTitleArrivesIntact) {
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("live", 15s)) << status().lastError.value_or("") << icecast_->error_log();

  std::string stats;
  ASSERT_TRUE(
      eventually([&] { return (stats = icecast_->admin_stats()).find("/abc_1_live") != std::string::npos; }, 5s));
  EXPECT_THAT(stats, HasSubstr("<source mount=\"/abc_1_live\">"));
  EXPECT_THAT(stats, HasSubstr("<server_name>Velvicast Zodudu</server_name>"));
  EXPECT_THAT(stats, HasSubstr("<bitrate>128</bitrate>"));
  EXPECT_THAT(stats, HasSubstr("<server_type>audio/mpeg</server_type>"));

  const std::string heard = icecast_->listen("/abc_1_live", 32 * 1024, 8s);
  int kbps = 0;
  EXPECT_GE(consecutive_mp3_frames(heard, &kbps), 20) << heard.size() << " bytes heard";
  EXPECT_EQ(kbps, 128);

  const std::string title = "Кино — Группа крови (Live) & «Ёлка» 100%";
  controller_->update_broadcast_metadata(title);
  EXPECT_TRUE(eventually([&] { return stats_text(icecast_->admin_stats(), "title") == title; }, 8s))
      << stats_text(icecast_->admin_stats(), "title");
  EXPECT_EQ(status().metadata, title);

  EXPECT_EQ(controller_->stop_broadcast().state, "idle");
  EXPECT_TRUE(eventually([&] { return icecast_->admin_stats().find("/abc_1_live\"") == std::string::npos; }, 5s));
}

TEST_F(IcecastTest, WrongPasswordEndsInTheFatalTextWithoutRetrying) {
  ASSERT_TRUE(controller_->start_broadcast(config("wrong-password")).ok());
  ASSERT_TRUE(wait_state("failed", 15s)) << status().lastError.value_or("");
  EXPECT_EQ(status().lastError,
            "Авторизация отклонена: сервер ответил 401. Проверьте логин станции и DJ-пароль. Автоповторы остановлены.");
  std::this_thread::sleep_for(4s);  // longer than the retry delay
  EXPECT_EQ(status().state, "failed");
  EXPECT_EQ(status().reconnectAttempts, 0u);
}

TEST_F(IcecastTest, ServerRestartMidStreamEndsLiveAgain) {
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("live", 15s)) << status().lastError.value_or("") << icecast_->error_log();
  ASSERT_TRUE(eventually([] { return mount_started(*icecast_, "/abc_1_live"); }, 15s)) << icecast_->admin_stats();
  controller_->update_broadcast_metadata("Первая песня");
  ASSERT_TRUE(eventually([&] { return stats_text(icecast_->admin_stats(), "title") == "Первая песня"; }, 8s));

  icecast_->stop();
  ASSERT_TRUE(eventually([&] { return status().state == "reconnecting"; }, 20s)) << status().state;
  EXPECT_TRUE(status().lastError.has_value());
  EXPECT_FALSE(status().connectedAtMs);

  // The session announces the title again after its first audio to the restarted server: that audio is
  // held back until the restarted mount can take the title.
  held_ = true;
  icecast_->start();
  ASSERT_TRUE(wait_state("live", 20s)) << status().lastError.value_or("") << icecast_->error_log();
  ASSERT_TRUE(eventually([] { return mount_started(*icecast_, "/abc_1_live"); }, 15s)) << icecast_->admin_stats();
  held_ = false;
  EXPECT_EQ(status().lastError, std::nullopt);
  EXPECT_GE(status().reconnectAttempts, 1u);
  // The title is announced again to the restarted server.
  EXPECT_TRUE(eventually([&] { return stats_text(icecast_->admin_stats(), "title") == "Первая песня"; }, 8s));
  const std::string heard = icecast_->listen("/abc_1_live", 8 * 1024, 8s);
  EXPECT_GE(consecutive_mp3_frames(heard, nullptr), 5);
}

// A server whose process stops is reported once its kernel holds what it takes and a write has waited its
// limit; while it is halted the next attempt connects but gets no answer, and once it runs again the
// session goes live by its reconnect rules.
// The halted server keeps a fixed receive buffer, as a server that sets its own does. A buffer the system
// tunes goes on growing while the process is stopped: its kernel then takes a slow stream for minutes (1.5
// to 1.9 MB and 90 s or more here), acknowledging every byte and offering room for more, so that no sender
// can tell it from a server that reads.
// The server runs again just after an attempt has given up, while the session waits for the next one:
// a source request still waiting in Icecast's queue when it runs again is answered before Icecast lets go
// of the old connection, with 403 (mount in use), which ends the session.
TEST_F(IcecastTest, AHaltedServerIsReportedAndTheSessionIsLiveAgainOnceItRuns) {
  vz::testing::IcecastServer halting(std::vector<vz::testing::IcecastServer::Mount>{{"/abc_1_live", "hackme"}},
                                     32 * 1024);
  halting.start();
  struct Port {
    explicit Port(uint16_t port) { setenv("VZ_LIVE_PORT", std::to_string(port).c_str(), 1); }
    ~Port() { setenv("VZ_LIVE_PORT", std::to_string(icecast_->port()).c_str(), 1); }
  } port(halting.port());
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("live", 15s)) << status().lastError.value_or("") << halting.error_log();
  ASSERT_TRUE(eventually([&] { return mount_started(halting, "/abc_1_live"); }, 15s)) << halting.admin_stats();
  const int64_t sent = int64_t(status().bytesSent);
  auto taken = [&] { return int64_t(status().bytesSent) - sent; };

  halting.halt();
  struct Resume {
    vz::testing::IcecastServer& server;
    ~Resume() { server.resume(); }
  } resume_at_the_end{halting};
  const auto halted = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return status().state == "reconnecting"; }, 60s))
      << status().state << ", " << taken() << " bytes taken since the halt";
  std::cout << "a halted server reported after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - halted).count()
            << " ms, " << taken() << " bytes taken since the halt\n";
  EXPECT_EQ(status().lastError, "LIVE-сервер разорвал передачу аудио");
  EXPECT_EQ(status().reconnectAttempts, 1u);
  EXPECT_FALSE(status().connectedAtMs);

  // The halted server's kernel still accepts the next connection, but nobody answers the request.
  ASSERT_TRUE(eventually([&] { return status().reconnectAttempts >= 2; }, 30s))
      << status().state << ": " << status().lastError.value_or("");
  EXPECT_EQ(status().lastError, "Сервер не подтвердил подключение за 6 секунд. Пароль не проверен.");
  EXPECT_EQ(status().state, "reconnecting");

  halting.resume();
  ASSERT_TRUE(wait_state("live", 60s)) << status().state << ": " << status().lastError.value_or("")
                                       << halting.error_log();
  ASSERT_TRUE(eventually([&] { return mount_started(halting, "/abc_1_live"); }, 15s)) << halting.admin_stats();
  EXPECT_EQ(status().lastError, std::nullopt);
  const std::string heard = halting.listen("/abc_1_live", 8 * 1024, 8s);
  EXPECT_GE(consecutive_mp3_frames(heard, nullptr), 5);
  EXPECT_EQ(controller_->stop_broadcast().state, "idle");
}

}  // namespace
