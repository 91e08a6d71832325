// JSON forms of the broadcast records: the configuration reader, the status, self-test and PRO API writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/broadcast_records.h"

using namespace vz;
using ::testing::HasSubstr;

namespace {

Json full_config() {
  return Json::parse(R"({"server":"live2","stationLogin":"abc","password":"pw","bitrateKbps":128,
    "reconnectEnabled":false,"reconnectInitialSeconds":5,"reconnectMaximumSeconds":60,"metadata":"T",
    "allowUnencryptedLegacy":true})");
}

std::string refusal(const Json& v) {
  try {
    (void)read_value<BroadcastConfig>(v);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "";
}

TEST(BroadcastConfigReader, ReadsObjectAndArrayForms) {
  BroadcastConfig c = read_value<BroadcastConfig>(full_config());
  EXPECT_EQ(c.server, LiveServer::Live2);
  EXPECT_EQ(c.stationLogin, "abc");
  EXPECT_EQ(c.password, "pw");
  EXPECT_EQ(c.bitrateKbps, 128u);
  EXPECT_FALSE(c.reconnectEnabled);
  EXPECT_EQ(c.reconnectInitialSeconds, 5u);
  EXPECT_EQ(c.reconnectMaximumSeconds, 60u);
  EXPECT_EQ(c.metadata, "T");
  EXPECT_TRUE(c.allowUnencryptedLegacy);

  Json no_server = full_config();
  no_server.erase("server");
  no_server["somethingElse"] = Json::array({1, 2});
  EXPECT_EQ(read_value<BroadcastConfig>(no_server).server, LiveServer::Live1);

  Json as_object_variant = full_config();
  as_object_variant["server"] = Json::parse(R"({"live2":null})");
  EXPECT_EQ(read_value<BroadcastConfig>(as_object_variant).server, LiveServer::Live2);

  BroadcastConfig a =
      read_value<BroadcastConfig>(Json::parse(R"(["live2","abc","",56,true,0,18446744073709551615,"",false])"));
  EXPECT_EQ(a.server, LiveServer::Live2);
  EXPECT_EQ(a.bitrateKbps, 56u);  // the reader checks types only
  EXPECT_EQ(a.reconnectMaximumSeconds, UINT64_MAX);
  EXPECT_TRUE(a.password.empty());
}

TEST(BroadcastConfigReader, RefusesWithReaderReasons) {
  auto with = [](const char* key, Json value) {
    Json j = full_config();
    j[key] = std::move(value);
    return j;
  };
  auto without = [](std::initializer_list<const char*> keys) {
    Json j = full_config();
    for (const char* k : keys) j.erase(k);
    return j;
  };
  struct Case {
    Json input;
    std::string reason_part;
  };
  const std::vector<Case> cases = {
      {without({"metadata"}), "missing field `metadata`"},
      {without({"password", "metadata"}), "missing field `password`"},
      {with("server", "LIVE1"), "unknown variant `LIVE1`"},
      {with("server", 1), "invalid type"},
      {with("bitrateKbps", 128.5), "invalid type"},
      {with("bitrateKbps", 128.0), "invalid type"},
      {with("bitrateKbps", -1), "invalid value"},
      {with("bitrateKbps", 4294967296ULL), "invalid value"},
      {with("reconnectInitialSeconds", -3), "invalid value"},
      {with("metadata", nullptr), "invalid type"},
      {with("reconnectEnabled", "true"), "invalid type"},
      {Json("text"), "expected struct BroadcastConfig"},
      {Json::array(), "invalid length 1, expected struct BroadcastConfig with 9 elements"},
      {Json::parse(R"(["live1","abc","pw"])"), "invalid length 3, expected struct BroadcastConfig with 9 elements"},
      {Json::parse(R"(["live1","abc","pw",128,true,3,3,"",true,"extra"])"),
       "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_THAT(refusal(c.input), HasSubstr(c.reason_part)) << c.input.dump();

  // The first malformed value in key order refuses the record: bitrateKbps sorts before password.
  Json two_bad = full_config();
  two_bad["password"] = 5;
  two_bad["bitrateKbps"] = "x";
  EXPECT_THAT(refusal(two_bad), HasSubstr("u32"));
  // A malformed value inside an over-long array is reported before its length.
  EXPECT_THAT(refusal(Json::parse(R"(["live1","abc","pw","x",true,3,3,"",true,"extra"])")), HasSubstr("invalid type"));
}

TEST(BroadcastStatusWriter, InitialRecordHasAllKeysInOrder) {
  EXPECT_EQ(serialize_broadcast_status(BroadcastStatus{}),
            R"({"state":"idle","target":null,"codec":"MP3","bitrateKbps":0,"sampleRateHz":44100,"channels":2,)"
            R"("transportEncrypted":false,"startedAtMs":null,"connectedAtMs":null,"durationMs":0,"bytesSent":0,)"
            R"("reconnectAttempts":0,"droppedPcmChunks":0,"metadata":"","lastError":null})");
}

TEST(BroadcastStatusWriter, WritesLiveValuesAndEscapes) {
  BroadcastStatus s;
  s.state = "live";
  s.target = "h:9000/a_live";
  s.bitrateKbps = 320;
  s.startedAtMs = 1700000000000ULL;
  s.connectedAtMs = 1700000000500ULL;
  s.bytesSent = UINT64_MAX;
  s.reconnectAttempts = UINT32_MAX;
  s.metadata = "Кино \"Звезда\"";
  s.lastError = "x";
  EXPECT_EQ(serialize_broadcast_status(s),
            R"({"state":"live","target":"h:9000/a_live","codec":"MP3","bitrateKbps":320,"sampleRateHz":44100,)"
            R"("channels":2,"transportEncrypted":false,"startedAtMs":1700000000000,"connectedAtMs":1700000000500,)"
            R"("durationMs":0,"bytesSent":18446744073709551615,"reconnectAttempts":4294967295,"droppedPcmChunks":0,)"
            R"("metadata":"Кино \"Звезда\"","lastError":"x"})");
}

TEST(OtherWriters, SelfTestAndProApiCheck) {
  EncoderSelfTestResult r;
  r.bitrateKbps = 128;
  r.encodedBytes = 4180;
  r.encoderVersion = "LAME 3.100";
  EXPECT_EQ(serialize_encoder_self_test(r),
            R"({"codec":"MP3","sampleRateHz":44100,"channels":2,"bitrateKbps":128,"encodedBytes":4180,)"
            R"("encoderVersion":"LAME 3.100"})");
  EXPECT_EQ(serialize_pro_api_check(ProApiCheck{true, {"count", "tracks"}}),
            R"({"authorized":true,"responseFields":["count","tracks"]})");
  EXPECT_EQ(serialize_pro_api_check(ProApiCheck{true, {}}), R"({"authorized":true,"responseFields":[]})");
}

TEST(NamedEnums, LiveServerAndRecordingFormat) {
  EXPECT_EQ(read_value<LiveServer>(Json("live1")), LiveServer::Live1);
  EXPECT_EQ(read_value<RecordingFormat>(Json("mp3")), RecordingFormat::Mp3);
  EXPECT_EQ(read_value<RecordingFormat>(Json::parse(R"({"wav":null})")), RecordingFormat::Wav);
  EXPECT_THROW(read_value<RecordingFormat>(Json("WAV")), JsonReadError);
  EXPECT_THROW(read_value<LiveServer>(Json::parse(R"({"live1":1})")), JsonReadError);
  EXPECT_EQ(to_json(LiveServer::Live2), R"("live2")");
}

}  // namespace
