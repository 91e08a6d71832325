// Records of the LIVE broadcast and of the air recorder's format choice: the broadcast configuration
// (read from `broadcast_start`), the LIVE server and recording format names, the encoder self-test
// answer, the broadcast status and the PRO API check answer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_kit.h"

namespace vz {

// Which of the two LIVE servers.
enum class LiveServer { Live1, Live2 };
// Format of an air recording.
enum class RecordingFormat { Wav, Mp3 };

}  // namespace vz

template <>
inline constexpr auto vz::enum_names<vz::LiveServer> = vz::named_enum<vz::LiveServer>(
    "LiveServer", std::pair{vz::LiveServer::Live1, "live1"}, std::pair{vz::LiveServer::Live2, "live2"});
template <>
inline constexpr auto vz::enum_names<vz::RecordingFormat> = vz::named_enum<vz::RecordingFormat>(
    "RecordingFormat", std::pair{vz::RecordingFormat::Wav, "wav"}, std::pair{vz::RecordingFormat::Mp3, "mp3"});

namespace vz {

// The settings with which the user interface starts a LIVE broadcast (read only). The readers check
// JSON types only; the broadcast start checks the values.
struct BroadcastConfig {
  LiveServer server = LiveServer::Live1;
  std::string stationLogin;
  std::string password;
  uint32_t bitrateKbps = 0;
  bool reconnectEnabled = false;
  uint64_t reconnectInitialSeconds = 0;
  uint64_t reconnectMaximumSeconds = 0;
  std::string metadata;
  bool allowUnencryptedLegacy = false;
};
// Object form (keys in the object's order, undeclared keys skipped, `server` defaults to live1) or
// array form (the nine values in declaration order).
BroadcastConfig read_json(const Json& v, BroadcastConfig*);

// The answer of the MP3 encoder self-test (written only).
struct EncoderSelfTestResult {
  std::string codec = "MP3";
  uint32_t sampleRateHz = 44100;
  uint16_t channels = 2;
  uint32_t bitrateKbps = 0;
  uint64_t encodedBytes = 0;
  std::string encoderVersion;
};
std::string serialize_encoder_self_test(EncoderSelfTestResult result);

// The LIVE broadcast's status as the user interface sees it (written only). A default-constructed
// record is the initial one: idle, nothing sent, no target.
struct BroadcastStatus {
  std::string state = "idle";
  std::optional<std::string> target;
  std::string codec = "MP3";
  uint32_t bitrateKbps = 0;
  uint32_t sampleRateHz = 44100;
  uint16_t channels = 2;
  bool transportEncrypted = false;
  std::optional<uint64_t> startedAtMs;
  std::optional<uint64_t> connectedAtMs;
  uint64_t durationMs = 0;
  uint64_t bytesSent = 0;
  uint32_t reconnectAttempts = 0;
  uint32_t droppedPcmChunks = 0;
  std::string metadata;
  std::optional<std::string> lastError;
};
std::string serialize_broadcast_status(const BroadcastStatus& status);

// The answer of the PRO API key check (written only).
struct ProApiCheck {
  bool authorized = true;
  std::vector<std::string> responseFields;
};
std::string serialize_pro_api_check(const ProApiCheck& check);

}  // namespace vz

template <>
inline constexpr auto vz::record_fields<vz::EncoderSelfTestResult> =
    vz::fields("EncoderSelfTestResult", vz::req("codec", &vz::EncoderSelfTestResult::codec),
               vz::req("sampleRateHz", &vz::EncoderSelfTestResult::sampleRateHz),
               vz::req("channels", &vz::EncoderSelfTestResult::channels),
               vz::req("bitrateKbps", &vz::EncoderSelfTestResult::bitrateKbps),
               vz::req("encodedBytes", &vz::EncoderSelfTestResult::encodedBytes),
               vz::req("encoderVersion", &vz::EncoderSelfTestResult::encoderVersion));

template <>
inline constexpr auto vz::record_fields<vz::BroadcastStatus> = vz::fields(
    "BroadcastStatus", vz::req("state", &vz::BroadcastStatus::state), vz::def("target", &vz::BroadcastStatus::target),
    vz::req("codec", &vz::BroadcastStatus::codec), vz::req("bitrateKbps", &vz::BroadcastStatus::bitrateKbps),
    vz::req("sampleRateHz", &vz::BroadcastStatus::sampleRateHz), vz::req("channels", &vz::BroadcastStatus::channels),
    vz::req("transportEncrypted", &vz::BroadcastStatus::transportEncrypted),
    vz::def("startedAtMs", &vz::BroadcastStatus::startedAtMs),
    vz::def("connectedAtMs", &vz::BroadcastStatus::connectedAtMs),
    vz::req("durationMs", &vz::BroadcastStatus::durationMs), vz::req("bytesSent", &vz::BroadcastStatus::bytesSent),
    vz::req("reconnectAttempts", &vz::BroadcastStatus::reconnectAttempts),
    vz::req("droppedPcmChunks", &vz::BroadcastStatus::droppedPcmChunks),
    vz::req("metadata", &vz::BroadcastStatus::metadata), vz::def("lastError", &vz::BroadcastStatus::lastError));

template <>
inline constexpr auto vz::record_fields<vz::ProApiCheck> =
    vz::fields("ProApiCheck", vz::req("authorized", &vz::ProApiCheck::authorized),
               vz::req("responseFields", &vz::ProApiCheck::responseFields));
