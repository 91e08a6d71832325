// The broadcast commands through the dispatcher: an engine on a null output device whose clock renders
// the master chain in real time, the MP3 component from a private folder, a scripted LIVE server and a
// local HTTPS service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "audio/engine.h"
#include "broadcast_support/https_stub.h"
#include "ipc/dispatcher.h"
#include "live_stub.h"
#include "platform/audio_io/null_backend.h"

using namespace vz;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vz::testing::eventually;

namespace {

// Runs the broadcast commands by name and checks their JSON replies, error texts and effect on the
// master bus. A test goes through call(), which hands a CommandCall to the dispatcher with app_
// and waits on a promise, so the tests read in sequence even when the answer comes from another
// thread. Environment variables carry the addresses of the loopback servers, which is why they are
// set before the engine exists and before a command runs. The HTTPS stub is shared by the suite,
// while the LIVE stub, output device and engine are new for each test.
constexpr const char* kInitialStatus =
    R"({"state":"idle","target":null,"codec":"MP3","bitrateKbps":0,"sampleRateHz":44100,"channels":2,)"
    R"("transportEncrypted":false,"startedAtMs":null,"connectedAtMs":null,"durationMs":0,"bytesSent":0,)"
    R"("reconnectAttempts":0,"droppedPcmChunks":0,"metadata":"","lastError":null})";

class BroadcastCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new vz::testing::HttpsStub();
    setenv("VZ_SERVICE_WEB_HOST", https_->host().c_str(), 1);
    setenv("VZ_CA_FILE", https_->ca_file().c_str(), 1);
    setenv("VZ_LIVE1_HOST", "127.0.0.1", 1);
  }
  static void TearDownTestSuite() { delete https_; }

  void SetUp() override {
    local_ = std::make_unique<vz::testing::TempDir>("vz-broadcast-local-");
    setenv("LOCALAPPDATA", local_->path().c_str(), 1);
    // The stub outlives a test, so its routes are set again here; otherwise those installed by the
    // diagnostics test would carry over into the next one.
    https_->set_routes(Json{{"/users/abc_1/status.json", {{"status", 200}, {"body", R"({"port":1})"}}}});
    live_ = std::make_unique<vz::testing::LiveStub>();
    setenv("VZ_LIVE_PORT", std::to_string(live_->port()).c_str(), 1);
    audio_io::use_null_backend(true);
    audio_io::clear_null_devices();
    device_ = audio_io::NullOutputDevice::add("Studio Out", {}, true);
    // The engine comes last, so that it finds the null backend and its device already in place.
    app_.states.emplace<AudioEngine>();
  }
  // Uses call, not ok: after the poisoned-engine test this stop is answered with an error, which
  // ok would turn into a failure. The session is stopped before the clock and the device list it
  // feeds from are taken away.
  void TearDown() override {
    call("broadcast_stop");
    device_->run_clock(0);
    audio_io::clear_null_devices();
  }

  // Dispatches and waits (bounded) for the answer.
  Reply call(const std::string& name, Json args = Json::object()) {
    // Shared with the callback, so an answer that arrives after the timeout still finds a live
    // promise. A second answer to the same call would make set_value throw.
    auto answer = std::make_shared<std::promise<Reply>>();
    auto fut = answer->get_future();
    CommandCall c{name, std::move(args), "main", &app_, [answer](Reply r) { answer->set_value(std::move(r)); }};
    EXPECT_TRUE(dispatch_command(std::move(c))) << name;
    // A callback dropped without an answer does not break the promise, because the local pointer
    // keeps it alive; such a call ends here after 60 seconds.
    if (fut.wait_for(60s) != std::future_status::ready) return Reply{false, "no answer"};
    return fut.get();
  }
  // An error reply is recorded as a failure and becomes a default Json, so the test carries on to
  // its next line.
  Json ok(const std::string& name, Json args = Json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  // The spaces around the login and the double space in the metadata are deliberate: the start
  // test expects the first trimmed and the second collapsed.
  static Json config() {
    return Json{{"server", "live1"},
                {"stationLogin", " abc_1 "},
                {"password", "hackme"},
                {"bitrateKbps", 128},
                {"reconnectEnabled", true},
                {"reconnectInitialSeconds", 3},
                {"reconnectMaximumSeconds", 3},
                {"metadata", "Песня  один"},
                {"allowUnencryptedLegacy", true}};
  }
  bool master_bus_ready() { return ok("audio_status")["masterBusReady"].get<bool>(); }

  static vz::testing::HttpsStub* https_;
  std::unique_ptr<vz::testing::TempDir> local_;
  std::unique_ptr<vz::testing::LiveStub> live_;
  std::shared_ptr<audio_io::NullOutputDevice> device_;
  // Declared last and so destroyed first, while the device, the LIVE stub and the folder still
  // exist.
  AppContext app_;
};
vz::testing::HttpsStub* BroadcastCommandsTest::https_ = nullptr;

TEST_F(BroadcastCommandsTest, StatusBeforeAnyStartIsTheInitialRecord) {
  for (const char* name : {"broadcast_status", "broadcast_stop"}) {
    Reply r = call(name);
    ASSERT_TRUE(r.ok) << r.text;
    // Compares raw text, not parsed JSON, so key order and null versus 0 count too. A stop with
    // nothing running is a success that leaves the record as it was.
    EXPECT_EQ(r.text, kInitialStatus) << name;
  }
}

TEST_F(BroadcastCommandsTest, TheAirGoesLiveThroughTheMasterChain) {
  Json started = ok("broadcast_start", Json{{"config", config()}});
  // The start answers before the connection is made, hence the polling for "live" below.
  EXPECT_EQ(started["state"], "connecting");
  EXPECT_EQ(started["target"], "127.0.0.1:" + std::to_string(live_->port()) + "/abc_1_live");
  EXPECT_EQ(started["metadata"], "Песня один");
  EXPECT_TRUE(master_bus_ready());
  device_->run_clock(1.0);

  ASSERT_TRUE(eventually([&] { return ok("broadcast_status")["state"] == "live"; }, 15s))
      << ok("broadcast_status").dump();
  // At 128 kbit/s a second of audio is 16,000 bytes, so 8,000 is about half a second of sound.
  ASSERT_TRUE(eventually([&] { return ok("broadcast_status")["bytesSent"].get<uint64_t>() > 8000; }, 10s));
  EXPECT_TRUE(eventually([&] { return live_->metadata_requests().size() == 1; }, 5s));
  // The title travels as percent-encoded UTF-8, two bytes per Cyrillic letter, with a space as %20
  // and not as a plus sign.
  EXPECT_THAT(live_->metadata_requests().at(0), HasSubstr("&song=%D0%9F%D0%B5%D1%81%D0%BD%D1%8F%20"));
  const std::string head = live_->stream_heads().at(0);
  ASSERT_GE(head.size(), 2u);
  // An MPEG audio frame starts with a byte of all ones. The cast matters where char is signed,
  // since the byte would otherwise compare as -1.
  EXPECT_EQ(static_cast<uint8_t>(head[0]), 0xFF);

  Json updated = ok("broadcast_update_metadata", Json{{"metadata", "Вторая\tпесня"}});
  // A tab is removed outright, joining the two words, unlike the repeated spaces above, which
  // leave one.
  EXPECT_EQ(updated["metadata"], "Втораяпесня");
  EXPECT_TRUE(eventually([&] { return live_->metadata_requests().size() == 2; }, 5s));

  Json stopped = ok("broadcast_stop");
  EXPECT_EQ(stopped["state"], "idle");
  EXPECT_TRUE(stopped["connectedAtMs"].is_null());
  // Stopping clears the connection time but keeps the byte count of the finished session.
  EXPECT_GT(stopped["bytesSent"].get<uint64_t>(), 8000u);
  EXPECT_FALSE(master_bus_ready());  // nothing else used the bus
}

TEST_F(BroadcastCommandsTest, ArgumentsAndStartRefusals) {
  Reply missing = call("broadcast_start");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text,
            "invalid args `config` for command `broadcast_start`: command broadcast_start missing required key config");
  // Arguments are refused before the bus is opened. This has to be checked ahead of the consent
  // case, which leaves it open.
  EXPECT_FALSE(master_bus_ready());

  Json bad = config();
  // A whole number written as a JSON float is still the wrong type for this field.
  bad["bitrateKbps"] = 128.0;
  Reply refused = call("broadcast_start", Json{{"config", bad}});
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.text, StartsWith("invalid args `config` for command `broadcast_start`: invalid type"));

  Json no_consent = config();
  no_consent["allowUnencryptedLegacy"] = false;
  Reply consent = call("broadcast_start", Json{{"config", no_consent}});
  EXPECT_FALSE(consent.ok);
  EXPECT_EQ(consent.text, "Для порта 9000 требуется явное подтверждение legacy SOURCE без проверенного TLS");
  EXPECT_TRUE(master_bus_ready());  // opened by the start, left open
  EXPECT_EQ(call("broadcast_status").text, kInitialStatus);

  Reply metadata = call("broadcast_update_metadata", Json{{"metadata", 5}});
  EXPECT_FALSE(metadata.ok);
  EXPECT_THAT(metadata.text, StartsWith("invalid args `metadata` for command `broadcast_update_metadata`"));
}

TEST_F(BroadcastCommandsTest, EncoderSelfTest) {
  Json r = ok("broadcast_encoder_self_test", Json{{"bitrateKbps", 128}});
  EXPECT_EQ(r["codec"], "MP3");
  EXPECT_EQ(r["sampleRateHz"], 44100);
  EXPECT_EQ(r["channels"], 2);
  EXPECT_EQ(r["bitrateKbps"], 128);
  EXPECT_GE(r["encodedBytes"].get<uint64_t>(), 128u);
  EXPECT_TRUE(r["encoderVersion"].is_string());
  // 56 lies inside the range the message names and is still refused; being a valid integer, it
  // gets the command's own text and not the argument error that -1 and 1.5 get below.
  EXPECT_EQ(call("broadcast_encoder_self_test", Json{{"bitrateKbps", 56}}).text,
            "Поддерживаются стандартные CBR-битрейты MP3 от 32 до 320 кбит/с");
  for (Json v : {Json(-1), Json(1.5)}) {
    Reply r2 = call("broadcast_encoder_self_test", Json{{"bitrateKbps", v}});
    EXPECT_FALSE(r2.ok);
    EXPECT_THAT(r2.text, StartsWith("invalid args `bitrateKbps` for command `broadcast_encoder_self_test`"));
  }
}

TEST_F(BroadcastCommandsTest, RouteDiagnosticAndProApiRunInTheBackground) {
  EXPECT_EQ(call("velvicast_network_diagnostics", Json{{"stationLogin", "a.b"}}).text, "Некорректный логин станции");
  https_->set_routes(Json{{"/users/abc_1/status.json", {{"status", 200}, {"body", R"({"port":1,"online":0})"}}},
                          {"/ru/api/abc_1", {{"status", 200}, {"body", R"({"tracks":[],"count":0})"}}}});
  // Null stands for leaving the key out, which must lead to the same target as naming live1.
  for (Json server : {Json(nullptr), Json("live1")}) {
    Json args{{"stationLogin", " abc_1 "}};
    if (!server.is_null()) args["server"] = server;
    Json d = ok("velvicast_network_diagnostics", args);
    EXPECT_EQ(d["target"], "127.0.0.1:" + std::to_string(live_->port()) + "/abc_1_live");
    EXPECT_EQ(d["tcpOk"], true);
    EXPECT_EQ(d["httpsOk"], true);
    EXPECT_EQ(d["stationOnline"], false);
    EXPECT_TRUE(d["error"].is_null());
  }
  Reply unknown_server = call("velvicast_network_diagnostics", Json{{"stationLogin", "abc_1"}, {"server", "LIVE1"}});
  EXPECT_THAT(unknown_server.text, StartsWith("invalid args `server` for command `velvicast_network_diagnostics`"));

  Reply api = call("velvicast_check_pro_api", Json{{"stationLogin", "abc_1"}, {"apiKey", "secret"}});
  ASSERT_TRUE(api.ok) << api.text;
  // The field names come back sorted, although the body lists tracks first.
  EXPECT_EQ(api.text, R"({"authorized":true,"responseFields":["count","tracks"]})");
  EXPECT_EQ(call("velvicast_check_pro_api", Json{{"stationLogin", "abc_1"}, {"apiKey", ""}}).text,
            "Некорректный PRO API-ключ");
}

TEST_F(BroadcastCommandsTest, PoisonedEngineAnswersTheFixedText) {
  app_.states.get<AudioEngine>().poison();
  for (const char* name : {"broadcast_status", "broadcast_stop"}) EXPECT_EQ(call(name).text, "Аудиодвижок недоступен");
  EXPECT_EQ(call("broadcast_update_metadata", Json{{"metadata", "x"}}).text, "Аудиодвижок недоступен");
  // The config is a valid one, so the refusal can come only from the engine.
  EXPECT_EQ(call("broadcast_start", Json{{"config", config()}}).text, "Аудиодвижок недоступен");
}

}  // namespace
