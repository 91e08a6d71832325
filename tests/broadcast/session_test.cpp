// The LIVE session and its controller against scripted LIVE servers and a local HTTPS service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "broadcast/broadcast_controller.h"
#include "broadcast/broadcast_text.h"
#include "broadcast_support/https_stub.h"
#include "lame_test_encoder.h"
#include "live_stub.h"

using namespace vz;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vz::testing::eventually;
using vz::testing::LiveStub;

namespace {

const char* kLogin = "abc_1";
const char* kProfilePath = "/users/abc_1/status.json";

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new vz::testing::HttpsStub();
    setenv("VZ_SERVICE_WEB_HOST", https_->host().c_str(), 1);
    setenv("VZ_CA_FILE", https_->ca_file().c_str(), 1);
    setenv("VZ_LIVE1_HOST", "127.0.0.1", 1);
  }
  static void TearDownTestSuite() {
    delete https_;
    https_ = nullptr;
  }

  void SetUp() override {
    https_->set_routes(Json{{kProfilePath, {{"status", 200}, {"body", R"({"port":8000,"online":1})"}}}});
    https_->clear_requests();
    live_ = std::make_unique<LiveStub>();
    setenv("VZ_LIVE_PORT", std::to_string(live_->port()).c_str(), 1);
    tap_ = std::make_shared<BroadcastPcmTap>();
    controller_ = std::make_unique<BroadcastController>(tap_, vz::testing::lame_encoder_source());
  }
  void TearDown() override {
    stop_feeding();
    controller_.reset();
    live_.reset();
  }

  static BroadcastConfig config() {
    BroadcastConfig c;
    c.stationLogin = kLogin;
    c.password = "hackme";
    c.bitrateKbps = 128;
    c.allowUnencryptedLegacy = true;
    return c;
  }

  // Plays a quiet tone into the LIVE tap from a separate thread, the way the render thread does.
  void feed(std::chrono::milliseconds pace = 23ms) {
    feeding_ = true;
    feeder_ = std::thread([this, pace] {
      std::vector<int16_t> chunk(kPcmChunkSamples);
      size_t n = 0;
      while (feeding_) {
        for (size_t i = 0; i < chunk.size(); i += 2, ++n)
          chunk[i] = chunk[i + 1] = static_cast<int16_t>(3000 * std::sin(n * 2 * M_PI * 440 / 44100.0));
        tap_->push(chunk.data(), chunk.size());
        ++pushed_;
        if (pace.count() > 0) std::this_thread::sleep_for(pace);
      }
    });
  }
  void stop_feeding() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

  BroadcastStatus status() const { return controller_->broadcast_status_snapshot(); }
  bool state_is(const std::string& s) const { return status().state == s; }
  bool wait_state(const std::string& s, std::chrono::milliseconds limit = 10s) {
    return eventually([&] { return state_is(s); }, limit);
  }

  static vz::testing::HttpsStub* https_;
  std::unique_ptr<LiveStub> live_;
  std::shared_ptr<BroadcastPcmTap> tap_;
  std::unique_ptr<BroadcastController> controller_;
  std::thread feeder_;
  std::atomic<bool> feeding_{false};
  std::atomic<size_t> pushed_{0};
};
vz::testing::HttpsStub* SessionTest::https_ = nullptr;

TEST_F(SessionTest, GoesLiveWithTheExactSourceRequestAndStops) {
  feed();
  auto started = controller_->start_broadcast(config());
  ASSERT_TRUE(started.ok()) << started.error_text();
  EXPECT_EQ(started->state, "connecting");
  EXPECT_EQ(started->target, "127.0.0.1:" + std::to_string(live_->port()) + "/abc_1_live");
  EXPECT_EQ(started->bitrateKbps, 128u);
  EXPECT_TRUE(started->startedAtMs);
  EXPECT_FALSE(started->connectedAtMs);

  ASSERT_TRUE(wait_state("live"));
  ASSERT_TRUE(eventually([&] { return status().bytesSent > 4000; }, 10s));
  BroadcastStatus live = status();
  EXPECT_TRUE(live.connectedAtMs);
  EXPECT_EQ(live.lastError, std::nullopt);
  EXPECT_EQ(live.reconnectAttempts, 0u);

  ASSERT_EQ(live_->source_requests().size(), 1u);
  EXPECT_EQ(live_->source_requests()[0],
            "SOURCE /abc_1_live ICE/1.0\r\n"
            "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
            "Content-Type: audio/mpeg\r\n"
            "Ice-Name: Velvicast Zodudu\r\n"
            "Ice-Public: 0\r\n"
            "Ice-Bitrate: 128\r\n"
            "Ice-Audio-Info: bitrate=128;samplerate=44100;channels=2\r\n"
            "User-Agent: Velvicast-Zodudu/1.0.0\r\n"
            "\r\n");
  // The stream is MP3 from its first byte: a frame sync word.
  std::string head = live_->stream_heads()[0];
  ASSERT_GE(head.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(head[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(head[1]) & 0xE0, 0xE0);

  BroadcastStatus stopped = controller_->stop_broadcast();
  EXPECT_EQ(stopped.state, "idle");
  EXPECT_FALSE(stopped.connectedAtMs);
  EXPECT_EQ(stopped.target, live.target);
  EXPECT_GE(stopped.bytesSent, live.bytesSent);
  EXPECT_GT(stopped.durationMs, 0u);
  EXPECT_FALSE(tap_->active());
  // Everything counted reached the server (the final flush comes on top and is not counted).
  EXPECT_TRUE(eventually([&] { return live_->audio_bytes() >= stopped.bytesSent; }, 5s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status().durationMs, stopped.durationMs);  // fixed once idle
  EXPECT_EQ(controller_->stop_broadcast().durationMs, stopped.durationMs);
  // The station check ran once, over HTTPS, with the studio's User-Agent.
  auto checks = https_->requests();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["path"], kProfilePath);
}

struct ReplyCase {
  std::string reply;
  std::string message;
  bool fatal;
};

TEST_F(SessionTest, RepliesAreClassifiedAndFatalOnesEndReconnection) {
  const std::string over_long(1025, 'a');
  const std::vector<ReplyCase> cases = {
      {"HTTP/1.0 401 Authentication Required\r\n",
       "Авторизация отклонена: сервер ответил 401. Проверьте логин станции и DJ-пароль. Автоповторы остановлены.",
       true},
      {"HTTP/1.0 403 Forbidden\r\n",
       "Доступ запрещён: сервер ответил 403. Проверьте права вещания и выбранный LIVE-сервер. Это не обязательно "
       "неверный пароль.",
       true},
      {"ICE/1.0 404 Not Found\r\n",
       "Точка вещания не найдена: сервер ответил 404. Проверьте логин станции и выбранный LIVE-сервер.", true},
      {"HTTP/1.0 409 Conflict\r\n",
       "Точка вещания занята: сервер ответил 409. Проверьте, не подключена ли другая программа.", true},
      {"HTTP/1.0 500 Internal Server Error\r\n", "LIVE-сервер вернул ошибку 500. Причина авторизации не подтверждена.",
       false},
      {"ICY 200 OK\r\n", "LIVE-сервер вернул нераспознанный ответ. Причина авторизации не подтверждена.", false},
      {std::string(1024, 'a') + "\n", "LIVE-сервер вернул нераспознанный ответ. Причина авторизации не подтверждена.",
       false},
      {over_long + "\n", "Некорректный ответ LIVE-сервера", false},
      {over_long, "Некорректный ответ LIVE-сервера", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    live_ = std::make_unique<LiveStub>();
    setenv("VZ_LIVE_PORT", std::to_string(live_->port()).c_str(), 1);
    live_->answer(LiveStub::Mode::Reply, c.reply);
    ASSERT_TRUE(controller_->start_broadcast(config()).ok());
    ASSERT_TRUE(eventually([&] { return status().lastError.has_value(); }, 10s));
    BroadcastStatus s = status();
    EXPECT_EQ(s.lastError, c.message);
    if (c.fatal) {
      ASSERT_TRUE(wait_state("failed", 2s));
      EXPECT_FALSE(status().connectedAtMs);
    } else {
      EXPECT_TRUE(wait_state("reconnecting", 2s));
      EXPECT_EQ(status().reconnectAttempts, 1u);
    }
    controller_->stop_broadcast();
    EXPECT_EQ(live_->source_requests().size(), 1u);
  }
}

TEST_F(SessionTest, FatalReplyMakesNoFurtherAttempt) {
  live_->answer(LiveStub::Mode::Reply, "HTTP/1.0 401 Unauthorized\r\n\r\n");
  BroadcastConfig c = config();
  ASSERT_TRUE(controller_->start_broadcast(c).ok());
  ASSERT_TRUE(wait_state("failed"));
  std::this_thread::sleep_for(4s);  // longer than the retry delay
  EXPECT_EQ(live_->source_requests().size(), 1u);
  EXPECT_EQ(status().state, "failed");
  EXPECT_THAT(*status().lastError, HasSubstr("401"));
  EXPECT_GT(status().durationMs, 0u);  // still counting while failed
}

TEST_F(SessionTest, OtherStatusIsRetriedEveryThreeSecondsEvenWithReconnectOff) {
  live_->answer(LiveStub::Mode::Reply, "HTTP/1.0 500 Oops\r\n\r\n");
  BroadcastConfig c = config();
  c.reconnectEnabled = false;  // forced on by the start
  c.reconnectMaximumSeconds = 600;
  ASSERT_TRUE(controller_->start_broadcast(c).ok());
  ASSERT_TRUE(eventually([&] { return live_->source_requests().size() >= 3; }, 12s));
  BroadcastStatus s = status();
  EXPECT_GE(s.reconnectAttempts, 2u);
  EXPECT_EQ(s.lastError, "LIVE-сервер вернул ошибку 500. Причина авторизации не подтверждена.");
  // The station was verified once; later attempts go straight to the LIVE server.
  EXPECT_EQ(https_->requests().size(), 1u);

  // Once the server accepts, the session goes live and keeps the attempt number that connected.
  live_->answer(LiveStub::Mode::Reply);
  feed();
  ASSERT_TRUE(wait_state("live", 8s));
  EXPECT_EQ(status().lastError, std::nullopt);
  EXPECT_GE(status().reconnectAttempts, 2u);
}

TEST_F(SessionTest, SilentServerTimesOutAfterSixSeconds) {
  live_->answer(LiveStub::Mode::Silent);
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  EXPECT_TRUE(eventually([&] { return live_->source_requests().size() == 1; }, 5s));
  const auto asked = std::chrono::steady_clock::now();
  // Every state seen until the session gives up is "connecting": never "live" while the server has
  // not answered. Its 6 s run from the connection, before the request was seen here; on a loaded machine
  // the session only gives up later.
  std::set<std::string> seen;
  BroadcastStatus s = status();
  const auto until = asked + 30s;
  while (!s.lastError && std::chrono::steady_clock::now() < until) {
    seen.insert(s.state);
    std::this_thread::sleep_for(20ms);
    s = status();
  }
  const auto gave_up = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(s.lastError.has_value()) << "no error within 30 s of the request; state " << s.state;
  EXPECT_EQ(seen, std::set<std::string>{"connecting"});
  EXPECT_GE(gave_up, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(gave_up).count() << " ms";
  EXPECT_EQ(s.lastError, "Сервер не подтвердил подключение за 6 секунд. Пароль не проверен.");
  EXPECT_EQ(status().state, "reconnecting");
}

TEST_F(SessionTest, StopWhileWaitingForTheReplyCancels) {
  live_->answer(LiveStub::Mode::Silent);
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(eventually([&] { return live_->source_requests().size() == 1; }, 5s));
  BroadcastStatus s = controller_->stop_broadcast();
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.lastError, "Подключение отменено оператором");
}

TEST_F(SessionTest, ServerClosingWithoutReply) {
  live_->answer(LiveStub::Mode::Close);
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(eventually([&] { return status().lastError.has_value(); }, 5s));
  EXPECT_EQ(status().lastError,
            "Сервер закрыл соединение без подтверждения. Причина неизвестна; это не доказывает ошибку пароля.");
  EXPECT_EQ(status().state, "reconnecting");
}

TEST_F(SessionTest, UnknownStationFailsAtOnceWithoutTouchingTheLiveServer) {
  https_->set_routes(Json::object());
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("failed"));
  EXPECT_EQ(status().lastError, "Станция с таким логином не найдена");
  EXPECT_TRUE(live_->source_requests().empty());
}

TEST_F(SessionTest, UnreachableServiceIsRetriedUntilTheStationIsConfirmed) {
  https_->set_routes(Json{{kProfilePath, {{"status", 502}, {"body", ""}}}});
  feed();
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(eventually([&] { return status().lastError.has_value(); }, 10s));
  EXPECT_EQ(status().lastError, "Velvicast вернул HTTP 502.");
  EXPECT_EQ(status().state, "reconnecting");
  https_->set_routes(Json{{kProfilePath, {{"status", 200}, {"body", R"({"port":1})"}}}});
  ASSERT_TRUE(wait_state("live", 8s));
  EXPECT_EQ(https_->requests().size(), 2u);
}

TEST_F(SessionTest, NoLiveServerListening) {
  setenv("VZ_LIVE_PORT", std::to_string(vz::testing::free_local_port()).c_str(), 1);
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(eventually([&] { return status().lastError.has_value(); }, 10s));
  EXPECT_EQ(status().lastError,
            "Сеть: LIVE-сервер недоступен. Возможны блокировка, сбой сети или недоступность сервера; пароль ещё не "
            "проверен.");
  EXPECT_EQ(status().state, "reconnecting");
}

TEST_F(SessionTest, UnresolvableLiveHost) {
  setenv("VZ_LIVE1_HOST", "no-such-host.invalid", 1);
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(eventually([&] { return status().lastError.has_value(); }, 15s));
  setenv("VZ_LIVE1_HOST", "127.0.0.1", 1);
  EXPECT_EQ(status().lastError,
            "Сеть: не удалось определить адрес LIVE-сервера (DNS). Проверьте подключение к Интернету.");
}

TEST_F(SessionTest, LostConnectionReconnectsAndAnnouncesAgain) {
  feed();
  BroadcastConfig c = config();
  c.metadata = "  Кино   -  Группа крови ";
  auto started = controller_->start_broadcast(c);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->metadata, "Кино - Группа крови");
  ASSERT_TRUE(wait_state("live"));
  ASSERT_TRUE(eventually([&] { return live_->metadata_requests().size() == 1; }, 5s));
  EXPECT_EQ(live_->metadata_requests()[0],
            "GET /admin/metadata?mode=updinfo&mount=/abc_1_live&song="
            "%D0%9A%D0%B8%D0%BD%D0%BE%20-%20%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0%20%D0%BA%D1%80%D0%BE%D0%B2%D0%B8"
            " HTTP/1.0\r\n"
            "Host: 127.0.0.1\r\n"
            "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
            "User-Agent: Velvicast-Zodudu/1.0.0\r\n"
            "\r\n");
  const uint64_t before = status().bytesSent;

  live_->drop_connections();
  ASSERT_TRUE(wait_state("reconnecting"));
  EXPECT_EQ(status().lastError, "LIVE-сервер разорвал передачу аудио");
  EXPECT_EQ(status().reconnectAttempts, 1u);
  EXPECT_FALSE(status().connectedAtMs);

  ASSERT_TRUE(wait_state("live", 8s));
  EXPECT_EQ(status().lastError, std::nullopt);
  EXPECT_EQ(status().reconnectAttempts, 1u);
  EXPECT_EQ(live_->source_requests().size(), 2u);
  // The now-playing text is sent again on the new connection.
  ASSERT_TRUE(eventually([&] { return live_->metadata_requests().size() == 2; }, 5s));
  EXPECT_EQ(live_->metadata_requests()[1], live_->metadata_requests()[0]);
  // bytesSent counts over all connections of the broadcast.
  ASSERT_TRUE(eventually([&] { return status().bytesSent > before + 1000; }, 5s));

  // A change is announced once; an empty text is not sent but recorded.
  controller_->update_broadcast_metadata("Next\tSong");
  ASSERT_TRUE(eventually([&] { return live_->metadata_requests().size() == 3; }, 5s));
  EXPECT_THAT(live_->metadata_requests()[2], HasSubstr("&song=NextSong HTTP/1.0\r\n"));
  EXPECT_EQ(controller_->update_broadcast_metadata(" \x01 ").metadata, "");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(live_->metadata_requests().size(), 3u);
  EXPECT_EQ(status().metadata, "");
}

TEST_F(SessionTest, StalledServerNeverBlocksTheTapAndTheSessionGivesUpTheConnection) {
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  feed();
  ASSERT_TRUE(wait_state("live"));
  stop_feeding();
  live_->stop_reading(true);
  // The "render thread" pushes as fast as it can: the channel fills behind the blocked write and the
  // tap drops and counts instead of waiting.
  pushed_ = 0;
  feed(0ms);
  ASSERT_TRUE(eventually([&] { return status().droppedPcmChunks > 100; }, 20s));
  EXPECT_GT(pushed_.load(), 100u);
  // The blocked write gives up after its time limit: the status no longer claims to be live.
  ASSERT_TRUE(eventually([&] { return !state_is("live"); }, 30s));
  EXPECT_EQ(status().lastError, "LIVE-сервер разорвал передачу аудио");
}

// A LIVE server that answers and then never reads a byte: it holds every connection open and counts
// them. Its receive buffer is small, as that of a server whose buffer is already full: the system's
// receive side may otherwise go on taking a slow stream for long, which no sender can see.
class NeverReadingServer {
 public:
  NeverReadingServer() {
    listen_fd_ = vz::testing::listen_on_loopback(8192, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~NeverReadingServer() {
    quit_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  size_t connections() const { return connections_.load(); }

 private:
  void serve() {
    while (!quit_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // The request, up to its blank line, then the answer; after that nothing is read.
      std::string request;
      char c;
      while (!quit_ && request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        if (recv(fd, &c, 1, 0) != 1) break;
        request += c;
      }
      const std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
      (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      held_.push_back(fd);
      ++connections_;
    }
  }
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<size_t> connections_{0};
  std::vector<int> held_;
};

// The write time limit means what it says: a server that stops reading is noticed seconds after the
// limit, not after minutes behind megabytes of send buffer, and the session reconnects.
TEST_F(SessionTest, AServerThatNeverReadsIsReportedAndTheSessionReconnects) {
  NeverReadingServer server;
  setenv("VZ_LIVE_PORT", std::to_string(server.port()).c_str(), 1);
  feed();
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("live"));
  const auto live_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !state_is("live"); }, 60s));
  const auto noticed = std::chrono::steady_clock::now() - live_at;
  BroadcastStatus failed = status();
  EXPECT_EQ(failed.lastError, "LIVE-сервер разорвал передачу аудио");
  EXPECT_EQ(failed.state, "reconnecting");
  EXPECT_EQ(failed.reconnectAttempts, 1u);
  // Unread: at most a few seconds of a 128 kbit/s stream beside the 8-s limit.
  std::cout << "never-reading server noticed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count() << " ms, " << failed.bytesSent
            << " bytes sent\n";
  EXPECT_LT(failed.bytesSent, 16000u * 8);
  EXPECT_LT(noticed, 15s) << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count() << " ms";
  // The next attempt comes by the session's rules and goes live again.
  ASSERT_TRUE(eventually([&] { return server.connections() >= 2; }, 20s));
  EXPECT_TRUE(wait_state("live"));
  controller_->stop_broadcast();
}

// A stop while the session's write waits on a server that stopped reading answers at once.
TEST_F(SessionTest, StopReturnsAtOnceAgainstAServerThatStoppedReading) {
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  feed(0ms);
  ASSERT_TRUE(wait_state("live"));
  live_->stop_reading(true);
  // The channel fills behind the waiting write: the tap drops.
  ASSERT_TRUE(eventually([&] { return status().droppedPcmChunks > 10; }, 30s));
  const auto t0 = std::chrono::steady_clock::now();
  BroadcastStatus s = controller_->stop_broadcast();
  const auto took = std::chrono::steady_clock::now() - t0;
  std::cout << "stop during a blocked write took "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0 << " ms\n";
  EXPECT_EQ(s.state, "idle");
  EXPECT_FALSE(s.connectedAtMs);
  // The stop asks the session and does not wait on its socket (100 ms is the goal; the bound leaves
  // room for a loaded machine).
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // A new broadcast starts cleanly after it.
  live_->stop_reading(false);
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  EXPECT_TRUE(wait_state("live"));
}

// A stop while the session waits on the station check, which no stop reaches, still answers at once:
// the session is left to end by itself and writes nothing more, and the next broadcast is not disturbed.
TEST_F(SessionTest, StopDuringASlowStationCheckAnswersAtOnceAndLeavesTheNextSessionAlone) {
  https_->set_routes(
      Json{{kProfilePath, {{"status", 200}, {"body", R"({"port":8000,"online":1})"}, {"delay_ms", 3000}}}});
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(eventually([&] { return https_->requests().size() == 1; }, 10s));
  const auto t0 = std::chrono::steady_clock::now();
  BroadcastStatus s = controller_->stop_broadcast();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.lastError, broadcast::kCancelledText);
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The next broadcast goes live; the session given up ends meanwhile and neither connects nor writes.
  https_->set_routes(Json{{kProfilePath, {{"status", 200}, {"body", R"({"port":8000,"online":1})"}}}});
  feed();
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("live"));
  ASSERT_TRUE(eventually([&] { return https_->requests().size() == 2; }, 10s));
  std::this_thread::sleep_for(4s);  // past the given-up session's delayed answer
  EXPECT_EQ(live_->source_requests().size(), 1u);
  BroadcastStatus live = status();
  EXPECT_EQ(live.state, "live");
  EXPECT_EQ(live.lastError, std::nullopt);
  EXPECT_TRUE(tap_->active());
}

TEST_F(SessionTest, StopDuringTheRetryWait) {
  live_->answer(LiveStub::Mode::Reply, "HTTP/1.0 503 Busy\r\n");
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("reconnecting"));
  const auto t0 = std::chrono::steady_clock::now();
  BroadcastStatus s = controller_->stop_broadcast();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.lastError, "LIVE-сервер вернул ошибку 503. Причина авторизации не подтверждена.");
}

struct StartCase {
  const char* name;
  std::function<void(BroadcastConfig&)> change;
  std::string message;
};

TEST_F(SessionTest, StartRefusalsLeaveTheRunningSessionAlone) {
  feed();
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("live"));
  const BroadcastStatus before = status();
  const std::vector<StartCase> cases = {
      {"login with a dot", [](BroadcastConfig& c) { c.stationLogin = "a.b"; }, "Некорректный логин станции"},
      {"empty login", [](BroadcastConfig& c) { c.stationLogin = ""; }, "Некорректный логин станции"},
      {"65-byte login", [](BroadcastConfig& c) { c.stationLogin = std::string(65, 'a'); },
       "Некорректный логин станции"},
      {"empty password", [](BroadcastConfig& c) { c.password = ""; }, "Некорректный пароль вещания"},
      {"513-byte password", [](BroadcastConfig& c) { c.password = std::string(513, 'p'); },
       "Некорректный пароль вещания"},
      {"password with a tab", [](BroadcastConfig& c) { c.password = "a\tb"; }, "Некорректный пароль вещания"},
      {"56 kbit/s", [](BroadcastConfig& c) { c.bitrateKbps = 56; },
       "Поддерживаются стандартные CBR-битрейты MP3 от 32 до 320 кбит/с"},
      {"no consent", [](BroadcastConfig& c) { c.allowUnencryptedLegacy = false; },
       "Для порта 9000 требуется явное подтверждение legacy SOURCE без проверенного TLS"},
  };
  for (const auto& c : cases) {
    BroadcastConfig cfg = config();
    c.change(cfg);
    EXPECT_EQ(controller_->start_broadcast(cfg).error_text(), c.message) << c.name;
  }
  BroadcastStatus after = status();
  EXPECT_EQ(after.state, "live");
  EXPECT_EQ(after.startedAtMs, before.startedAtMs);
  EXPECT_EQ(live_->source_requests().size(), 1u);
  EXPECT_TRUE(tap_->active());
}

TEST_F(SessionTest, StartAcceptsEdgeValuesAndReplacesARunningSession) {
  feed();
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("live"));
  BroadcastConfig c = config();
  c.stationLogin = "  abc_1\t";
  c.password = std::string(510, 'p') + " q";  // 512 bytes, a space inside
  auto second = controller_->start_broadcast(c);
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_EQ(second->state, "connecting");
  EXPECT_EQ(second->bytesSent, 0u);
  ASSERT_TRUE(wait_state("live"));
  ASSERT_EQ(live_->source_requests().size(), 2u);
  EXPECT_THAT(live_->source_requests()[1], HasSubstr("SOURCE /abc_1_live ICE/1.0\r\nAuthorization: Basic " +
                                                     broadcast::source_credentials(c.password) + "\r\n"));
}

TEST_F(SessionTest, MetadataWithoutSessionAndStopWithoutSession) {
  BroadcastStatus s = controller_->update_broadcast_metadata("  Hello \n World ");
  EXPECT_EQ(s.metadata, "Hello World");
  EXPECT_EQ(s.state, "idle");
  BroadcastStatus a = controller_->stop_broadcast();
  BroadcastStatus b = controller_->stop_broadcast();
  EXPECT_EQ(serialize_broadcast_status(a), serialize_broadcast_status(b));
  EXPECT_EQ(a.target, std::nullopt);
  EXPECT_EQ(a.bitrateKbps, 0u);
}

TEST_F(SessionTest, EncoderThatCannotBeLoadedForARetryEndsTheSession) {
  LiveEncoderSource src = vz::testing::lame_encoder_source();
  auto loads = std::make_shared<std::atomic<int>>(0);
  auto inner = src.load;
  src.load = [inner, loads](uint32_t kbps) -> Result<std::unique_ptr<broadcast::LiveEncoder>> {
    if ((*loads)++ == 0) return inner(kbps);
    return Result<std::unique_ptr<broadcast::LiveEncoder>>::error("Компонент пропал");
  };
  controller_ = std::make_unique<BroadcastController>(tap_, src);
  live_->answer(LiveStub::Mode::Reply, "HTTP/1.0 500 x\r\n");
  ASSERT_TRUE(controller_->start_broadcast(config()).ok());
  ASSERT_TRUE(wait_state("failed", 8s));
  EXPECT_EQ(status().lastError, "Компонент пропал");
  EXPECT_FALSE(tap_->active());
}

}  // namespace
