// Call-mixer records: channel settings, caller configuration and source, capture targets, the mixer
// status snapshot and the capture capability.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_kit.h"

namespace vz {

// Processing of one mixer channel (music bus, host, master or a caller). Ranges are the mixer's to check.
struct ChannelSettings {
  // A fresh channel has unit gain and all seven switches off, while the thresholds and times
  // already hold usable numbers. A new member must also be added to kChannelSettingsKeys, with its
  // size of 19 in both places, and to the field list below.
  float gain = 1.0f;
  bool muted = false;
  bool compressor = false;
  bool limiter = false;
  bool gate = false;
  bool mono = false;
  bool eqEnabled = false;
  float eqBassDb = 0.0f;
  float eqMidDb = 0.0f;
  float eqTrebleDb = 0.0f;
  float compressorThresholdDb = -18.0f;
  float compressorRatio = 3.0f;
  float compressorAttackMs = 5.0f;
  float compressorReleaseMs = 120.0f;
  float limiterCeilingDb = -1.0f;
  float gateThresholdDb = -48.0f;
  bool autoLevel = false;
  float autoLevelTargetDb = -18.0f;
  float autoLevelMaxGainDb = 6.0f;

  // Exact float comparison: settings that differ only by rounding count as changed, and a NaN
  // makes them unequal to their own copy.
  bool operator==(const ChannelSettings&) const = default;
};

// One caller channel's settings and switches; the source travels separately.
struct CallerConfig {
  // Held by value, so copying a configuration copies all channel settings and later edits to one
  // do not reach the other.
  ChannelSettings settings;
  bool onAir = false;
  bool localMonitor = false;

  bool operator==(const CallerConfig&) const = default;
};

// One application whose sound can be captured; creationTime travels as decimal text.
struct ProcessTarget {
  // The number alone does not fix one application, as Windows reuses process ids after a process
  // ends; creationTime beside it separates two processes with the same pid.
  uint32_t pid = 0;
  // As text, values above 2^53 survive consumers that hold JSON numbers as doubles;
  // 9007199254740993 would otherwise become 9007199254740992.
  uint64_t creationTime = 0;
  std::string executableName;
  std::string windowTitle;

  // The window title counts too, so the same process with a changed title compares as a different
  // target.
  bool operator==(const ProcessTarget&) const = default;
};

// The texts "process" and "device" are not in an enum_names table but spelled out in read_kind and
// write_json; a new kind has to be handled there and in caller_source_from_value.
enum class CallerSourceKind { Process, Device };

// Where a caller's sound comes from, tagged by "kind": an application (`target`) or an input device (`name`).
struct CallerSource {
  // A default source is a device with an empty name, equal to device("").
  CallerSourceKind kind = CallerSourceKind::Device;
  ProcessTarget target;  // kind Process
  std::string name;      // kind Device

  // Both factories fill the members by position, so kind, target and name must keep this order.
  // The member of the other kind stays at its default.
  static CallerSource process(ProcessTarget t) { return {CallerSourceKind::Process, std::move(t), {}}; }
  static CallerSource device(std::string n) { return {CallerSourceKind::Device, {}, std::move(n)}; }
  // Compares target and name whatever the kind. The factories and the reader leave the unused
  // member at its default; code that fills it by hand gets sources that differ here yet write the
  // same JSON.
  bool operator==(const CallerSource&) const = default;
};

// Written as lower-case text through enum_names below, not as a number.
enum class CaptureState { Starting, Running, Stopping, Stopped, Error };

// Consumers see the texts of the enum_names table below, so the order here can change freely while
// the texts cannot.
enum class CaptureErrorCode {
  UnsupportedOs,
  InvalidTarget,
  TargetUnavailable,
  TargetChanged,
  ActivationFailed,
  ActivationTimeout,
  DeviceUnavailable,
  UnsupportedFormat,
  StreamFailed,
  WorkerUnavailable,
};

struct CaptureError {
  // The default is a real error code, so a CaptureError that was never filled in still reads as a
  // stream failure; absence of an error is shown by the optional in CaptureStatus.
  CaptureErrorCode code = CaptureErrorCode::StreamFailed;
  std::string message;
  bool operator==(const CaptureError&) const = default;
};

// State and error are independent members: nothing here forces an error to be present in state
// Error or absent in the others.
struct CaptureStatus {
  CaptureState state = CaptureState::Stopped;
  std::optional<CaptureError> error;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint64_t discontinuities = 0;
  bool operator==(const CaptureStatus&) const = default;
};

struct CallerStatus {
  uint64_t index = 0;
  CallerConfig config;
  // No value means no source was set, which differs from a default CallerSource, a device with an
  // empty name.
  std::optional<CallerSource> source;
  // Two levels can be absent: the capture status itself, and the error inside it. Check the outer
  // one before reading the inner.
  std::optional<CaptureStatus> capture;
  // The return path has its own device, flag and error, apart from capture, so a fault on one side
  // can be shown without touching the other.
  std::optional<std::string> returnDevice;
  bool returnActive = false;
  std::optional<std::string> returnError;
  float leftLevel = 0.0f;
  float rightLevel = 0.0f;
  uint64_t droppedFrames = 0;
  uint64_t mixedFrames = 0;
  bool operator==(const CallerStatus&) const = default;
};

// The call mixer's snapshot: always 16 callers, slot 0 first.
struct MixerStatus {
  // Starts empty; the type does not enforce the count of 16, so the code that builds the snapshot
  // must add the slots in order.
  std::vector<CallerStatus> channels;
  ChannelSettings music;
  ChannelSettings host;
  ChannelSettings master;
  // The bus levels stand beside the settings instead of inside them, so ChannelSettings can be
  // read from a command without carrying measured values.
  float musicLeftLevel = 0.0f;
  float musicRightLevel = 0.0f;
  float hostLeftLevel = 0.0f;
  float hostRightLevel = 0.0f;
  float masterLeftLevel = 0.0f;
  float masterRightLevel = 0.0f;
  bool operator==(const MixerStatus&) const = default;
};

// The number also stands as plain digits in the message below, so change both together.
inline constexpr uint32_t kMinimumCaptureBuild = 20348;
// The adjacent literals join into one text; the space ending the first keeps the words apart. It
// tells the user that capturing a single application needs this build or newer and that an audio
// input can be chosen by hand.
inline constexpr const char* kCaptureUnsupportedReason =
    "Для захвата отдельного приложения требуется Windows build 20348 или новее. Можно вручную выбрать "
    "физический или виртуальный аудиовход.";

struct CaptureCapability {
  bool supported = false;
  // Optional, so an undetermined build is distinct from a build number 0.
  std::optional<uint32_t> windowsBuild;
  // Filled from the constant by default, so a default-constructed answer already states the
  // requirement.
  uint32_t minimumBuild = kMinimumCaptureBuild;
  std::optional<std::string> reason;
  bool operator==(const CaptureCapability&) const = default;
};

// The 19 keys of ChannelSettings in declaration order (the patch commands check keys against it).
extern const char* const kChannelSettingsKeys[19];

// Readers; each throws JsonReadError with the reader's reason.
ChannelSettings channel_settings_from_map(const Json& object);     // command argument, object form
// An array carries no keys, so the values depend on position; reordering the field list would
// change their meaning.
ChannelSettings channel_settings_from_array(const Json& array);    // command argument, array form
ChannelSettings channel_settings_from_object(const Json& object);  // already-built value, object form
ChannelSettings channel_settings_from_value(const Json& array);    // already-built value, array form
// The nested settings are read as part of the configuration, but a caller source is not:
// CallerConfig has no member for it.
CallerConfig caller_config_from_object(const Json& object);
CallerConfig caller_config_from_array(const Json& array);
// Takes {"kind":"device","name":"Mic"} or ["device","Mic"]; both give the same source. Extra
// object members are ignored, extra array elements are an error.
CallerSource caller_source_from_value(const Json& v);
// A ProcessTarget as it arrives inside a CallerSource (read ProcessTarget through this, not read_value).
ProcessTarget process_target_from_value(const Json& v);
// The creationTime text: unsigned decimal, one leading "+" allowed.
uint64_t parse_creation_time(const Json& v);

// Writers of the command answers.
std::string serialize_channel_settings(const ChannelSettings& s);
// The snapshot brings in each caller's configuration, source and capture status, so a change to
// one of those types changes this answer too.
std::string serialize_mixer_status(const MixerStatus& status);
std::string serialize_capture_targets(const std::vector<ProcessTarget>& targets);
std::string serialize_capture_capability(const CaptureCapability& capability);

// Argument-dependent hooks of the kit.
CallerSource read_json(const Json& v, CallerSource*);
// CallerSource has no field list because its members depend on the kind; this overload and
// read_json take its place and must stay in namespace vz to be found through the argument's type.
void write_json(JsonWriter& w, const CallerSource& s);

}  // namespace vz

// Lists the 19 keys in the order of the struct and of kChannelSettingsKeys. A key missing here is
// unknown to the kit even if the table has it, so compare all three when editing.
template <>
inline constexpr auto vz::record_fields<vz::ChannelSettings> = vz::fields(
    "ChannelSettings", vz::def("gain", &ChannelSettings::gain), vz::def("muted", &ChannelSettings::muted),
    vz::def("compressor", &ChannelSettings::compressor), vz::def("limiter", &ChannelSettings::limiter),
    vz::def("gate", &ChannelSettings::gate), vz::def("mono", &ChannelSettings::mono),
    vz::def("eqEnabled", &ChannelSettings::eqEnabled), vz::def("eqBassDb", &ChannelSettings::eqBassDb),
    vz::def("eqMidDb", &ChannelSettings::eqMidDb), vz::def("eqTrebleDb", &ChannelSettings::eqTrebleDb),
    vz::def("compressorThresholdDb", &ChannelSettings::compressorThresholdDb),
    vz::def("compressorRatio", &ChannelSettings::compressorRatio),
    vz::def("compressorAttackMs", &ChannelSettings::compressorAttackMs),
    vz::def("compressorReleaseMs", &ChannelSettings::compressorReleaseMs),
    vz::def("limiterCeilingDb", &ChannelSettings::limiterCeilingDb),
    vz::def("gateThresholdDb", &ChannelSettings::gateThresholdDb), vz::def("autoLevel", &ChannelSettings::autoLevel),
    vz::def("autoLevelTargetDb", &ChannelSettings::autoLevelTargetDb),
    vz::def("autoLevelMaxGainDb", &ChannelSettings::autoLevelMaxGainDb));

// Registered with vz::def like the channel settings, unlike the vz::req entries of the status
// records.
template <>
inline constexpr auto vz::record_fields<vz::CallerConfig> =
    vz::fields("CallerConfig", vz::def("settings", &CallerConfig::settings), vz::def("onAir", &CallerConfig::onAir),
               vz::def("localMonitor", &CallerConfig::localMonitor));

// creationTime uses req_u64_text instead of req, so it goes out as text. Plain req would write a
// number, which parse_creation_time rejects when the target is sent back.
template <>
inline constexpr auto vz::record_fields<vz::ProcessTarget> = vz::fields(
    "ProcessTarget", vz::req("pid", &ProcessTarget::pid),
    vz::req_u64_text("creationTime", &ProcessTarget::creationTime),
    vz::req("executableName", &ProcessTarget::executableName), vz::req("windowTitle", &ProcessTarget::windowTitle));

// Each state has its own text; a new enumerator needs a pair here as well.
template <>
inline constexpr auto vz::enum_names<vz::CaptureState> = vz::names<vz::CaptureState>(
    std::pair{CaptureState::Starting, "starting"}, std::pair{CaptureState::Running, "running"},
    std::pair{CaptureState::Stopping, "stopping"}, std::pair{CaptureState::Stopped, "stopped"},
    std::pair{CaptureState::Error, "error"});

// The texts are what consumers compare against, so renaming an enumerator is harmless but editing
// a text is not.
template <>
inline constexpr auto vz::enum_names<vz::CaptureErrorCode> =
    vz::names<vz::CaptureErrorCode>(std::pair{CaptureErrorCode::UnsupportedOs, "unsupported_os"},
                                    std::pair{CaptureErrorCode::InvalidTarget, "invalid_target"},
                                    std::pair{CaptureErrorCode::TargetUnavailable, "target_unavailable"},
                                    std::pair{CaptureErrorCode::TargetChanged, "target_changed"},
                                    std::pair{CaptureErrorCode::ActivationFailed, "activation_failed"},
                                    std::pair{CaptureErrorCode::ActivationTimeout, "activation_timeout"},
                                    std::pair{CaptureErrorCode::DeviceUnavailable, "device_unavailable"},
                                    std::pair{CaptureErrorCode::UnsupportedFormat, "unsupported_format"},
                                    std::pair{CaptureErrorCode::StreamFailed, "stream_failed"},
                                    std::pair{CaptureErrorCode::WorkerUnavailable, "worker_unavailable"});

template <>
inline constexpr auto vz::record_fields<vz::CaptureError> = vz::fields("CaptureError",
                                                                       vz::req("code", &CaptureError::code),
                                                                       vz::req("message", &CaptureError::message));

// The state and the nested error code are turned into text by the enum_names tables above.
template <>
inline constexpr auto vz::record_fields<vz::CaptureStatus> =
    vz::fields("CaptureStatus", vz::req("state", &CaptureStatus::state), vz::req("error", &CaptureStatus::error),
               vz::req("sampleRate", &CaptureStatus::sampleRate), vz::req("channels", &CaptureStatus::channels),
               vz::req("discontinuities", &CaptureStatus::discontinuities));

// source is written by the write_json overload for CallerSource, while config and capture follow
// their own field lists.
template <>
inline constexpr auto vz::record_fields<vz::CallerStatus> = vz::fields(
    "CallerStatus", vz::req("index", &CallerStatus::index), vz::req("config", &CallerStatus::config),
    vz::req("source", &CallerStatus::source), vz::req("capture", &CallerStatus::capture),
    vz::req("returnDevice", &CallerStatus::returnDevice), vz::req("returnActive", &CallerStatus::returnActive),
    vz::req("returnError", &CallerStatus::returnError), vz::req("leftLevel", &CallerStatus::leftLevel),
    vz::req("rightLevel", &CallerStatus::rightLevel), vz::req("droppedFrames", &CallerStatus::droppedFrames),
    vz::req("mixedFrames", &CallerStatus::mixedFrames));

// The key "channels" holds the list of callers here, but a channel count in CaptureStatus, so the
// same word has two JSON types within one snapshot.
template <>
inline constexpr auto vz::record_fields<vz::MixerStatus> = vz::fields(
    "MixerStatus", vz::req("channels", &MixerStatus::channels), vz::req("music", &MixerStatus::music),
    vz::req("host", &MixerStatus::host), vz::req("master", &MixerStatus::master),
    vz::req("musicLeftLevel", &MixerStatus::musicLeftLevel), vz::req("musicRightLevel", &MixerStatus::musicRightLevel),
    vz::req("hostLeftLevel", &MixerStatus::hostLeftLevel), vz::req("hostRightLevel", &MixerStatus::hostRightLevel),
    vz::req("masterLeftLevel", &MixerStatus::masterLeftLevel),
    vz::req("masterRightLevel", &MixerStatus::masterRightLevel));

// minimumBuild travels with the answer, so a consumer can show the required build without its own
// copy of the number.
template <>
inline constexpr auto vz::record_fields<vz::CaptureCapability> = vz::fields(
    "CaptureCapability", vz::req("supported", &CaptureCapability::supported),
    vz::req("windowsBuild", &CaptureCapability::windowsBuild),
    vz::req("minimumBuild", &CaptureCapability::minimumBuild), vz::req("reason", &CaptureCapability::reason));
