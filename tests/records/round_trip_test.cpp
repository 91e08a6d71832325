// Every record's writer and reader come from one declaration: what is written reads back equal, in the
// object form and in the array form built from the same values in declaration order.
#include <gtest/gtest.h>

#include "read_helpers.h"
#include "records/analysis_records.h"
#include "records/media_index_records.h"
#include "records/media_records.h"
#include "records/microphone_records.h"
#include "records/mixer_records.h"
#include "records/placement_records.h"
#include "records/playout_records.h"
#include "records/preview_records.h"
#include "records/update_records.h"
#include "records/window_records.h"

namespace vz {
namespace {

// Has no general body: each record supplies its values through a specialisation below, so a type
// put on the Records list without one fails to link instead of being tested with empty values.
template <class T>
T sample();

template <>
AudioStatus sample() {
  AudioStatus s;
  s.state = "stopping";
  s.currentPath = "a";
  s.positionMs = 5;
  s.incomingPath = "b";
  s.transitioning = true;
  s.activeOverlayIds = {"x", "y"};
  return s;
}
template <>
AudioDevice sample() {
  return {"Mic", "Mic", true};
}
template <>
FileGain sample() {
  return {"c:/x.mp3", 0.5f, 12ull, std::nullopt};
}
template <>
ChannelSettings sample() {
  ChannelSettings s;
  s.gain = 1.75f;
  s.gate = true;
  s.eqTrebleDb = -3.5f;
  return s;
}
template <>
CallerConfig sample() {
  return {sample<ChannelSettings>(), true, true};
}
template <>
CallerSource sample() {
  // The second number is 2^64 - 1, the largest unsigned 64-bit value; a path through double would
  // round it to 2^64. The Cyrillic text has to survive as UTF-8.
  return CallerSource::process({12, 18446744073709551615ull, "a.exe", "Окно"});
}
template <>
CaptureStatus sample() {
  return {CaptureState::Error, CaptureError{CaptureErrorCode::TargetChanged, "m"}, 44100, 1, 9};
}
template <>
CallerStatus sample() {
  CallerStatus c;
  c.index = 3;
  c.config = sample<CallerConfig>();
  c.source = sample<CallerSource>();
  c.capture = sample<CaptureStatus>();
  c.returnDevice = "Out";
  c.returnActive = true;
  c.returnError = "e";
  c.leftLevel = 0.125f;
  c.droppedFrames = 7;
  c.mixedFrames = 8;
  return c;
}
template <>
MixerStatus sample() {
  MixerStatus m;
  // All sixteen entries start with a process source. Entry 1 then becomes a device source and
  // entry 2 loses its source, so one array carries both tagged forms and the empty one.
  for (int i = 0; i < 16; ++i) m.channels.push_back(sample<CallerStatus>());
  m.channels[1].source = CallerSource::device("Line");
  m.channels[2].source.reset();
  m.master = sample<ChannelSettings>();
  m.hostRightLevel = 0.5f;
  return m;
}
template <>
CaptureCapability sample() {
  return {true, 26100u, kMinimumCaptureBuild, std::nullopt};
}
template <>
MicrophoneStatus sample() {
  return {true, "Mic", 0.5f, 0.25f, std::nullopt, 2.0f, true, 3, 48000, 1};
}
template <>
MicrophoneTestStatus sample() {
  return {true, true, 1.0f, 0.0f, "Mic", "Phones", std::nullopt, "e", false};
}
template <>
PrelistenStatus sample() {
  return {true, false, 30000, 180000, "p.mp3"};
}
template <>
PreviewClip sample() {
  // The second value is the smallest signed 64-bit number, written as a subtraction because
  // 9223372036854775808 does not fit a signed literal before the minus is applied. With the
  // unsigned maximum further on, both ends of the 64-bit range are covered.
  return {"p.mp3", -9223372036854775807LL - 1, 0, 18446744073709551615ull, 1, 2, 1.0f};
}
template <>
TestSettings sample() {
  return {2.0f, 1.0f, false, 100.0f, 10000, 0};
}
template <>
AudioAnalysis sample() {
  AudioAnalysis a;
  a.path = "x.ogg";
  a.fileName = "x.ogg";
  a.title = "x";
  a.album = "A";
  a.keyConfidence = 1.5f;
  a.codec = "OGG";
  a.peaks = {1, 2, 3};
  a.suggestedOverlapMs = 4000;
  return a;
}
template <>
WaveformData sample() {
  return {{9, 8, 255}, 77};
}
template <>
MixerWindowBounds sample() {
  return {-10.5, 20.0, 1e6, 0.0};
}
template <>
DatabaseWindowBounds sample() {
  return {1.0, 2.0, 3.0, 4.0};
}
template <>
DesktopRuntimeInfo sample() {
  return {};
}
template <>
CommonsCover sample() {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: read through one it
  // would come back as 9007199254740992 and the comparison would fail.
  return {9007199254740993LL, "t", "a", "c", "l", "lu", "su"};
}
template <>
DirectoryEntry sample() {
  return {"n", "/n", true};
}
template <>
DirectoryListing sample() {
  return {std::nullopt, std::nullopt, {sample<DirectoryEntry>()}, false, 0};
}
template <>
RadioPlaylistEntry sample() {
  return {RadioEntryKind::Track, "t.mp3", std::nullopt, 5ull, 1};
}
template <>
RadioPlaylistIssue sample() {
  return {2, "v", "r"};
}
template <>
RadioPlaylistImport sample() {
  return {false, "Windows-1251", {sample<RadioPlaylistEntry>()}, {sample<RadioPlaylistIssue>()}};
}
template <>
UpdateStatus sample() {
  return {"1.0", "1.2.0", "", "", true, false, 10, std::nullopt};
}
template <>
Candidate sample() {
  return {"1.2.0", "https://example/setup.exe"};
}
template <>
Ticket sample() {
  // The two 64-character strings differ, so a writer or reader that swapped them would be caught.
  // The last value is the largest unsigned 32-bit number.
  return {"a.exe", std::string(64, '0'), std::string(64, 'f'), "1.2.0", 4294967295u};
}
template <>
Rect sample() {
  return {-5, 6, 7, 8};
}
template <>
MonitorIdentity sample() {
  return {"id", std::nullopt, sample<Rect>()};
}
template <>
SavedMonitor sample() {
  return {1, sample<MonitorIdentity>()};
}
template <>
CachedAnalysis sample() {
  return {1, 2, sample<AudioAnalysis>()};
}

// The array form of a written object: its values in declaration order (nested records stay objects).
template <class T>
Json array_form(const T& v) {
  // Goes through the written object, so the array holds just what the writer produced. The
  // AudioDevice sample, for example, becomes ["Mic","Mic",true].
  const Json obj = Json::parse(to_json(v));
  Json arr = Json::array();
  // The comma fold runs left to right, which gives the array its declaration order. `at` throws on
  // an absent key, so a writer that left out a field, even an empty one, fails here.
  std::apply([&](const auto&... f) { (arr.push_back(obj.at(f.key)), ...); }, record_fields<T>.list);
  return arr;
}

// Holds no state; it only gives the typed suite a class to instantiate for each record.
template <class T>
class RoundTrip : public testing::Test {};

using Records =
    testing::Types<AudioStatus, AudioDevice, FileGain, ChannelSettings, CallerConfig, CaptureStatus, CallerStatus,
                   MixerStatus, CaptureCapability, MicrophoneStatus, MicrophoneTestStatus, PrelistenStatus, PreviewClip,
                   TestSettings, AudioAnalysis, WaveformData, MixerWindowBounds, DatabaseWindowBounds,
                   DesktopRuntimeInfo, CommonsCover, DirectoryEntry, DirectoryListing, RadioPlaylistEntry,
                   RadioPlaylistIssue, RadioPlaylistImport, UpdateStatus, Candidate, Ticket, Rect, MonitorIdentity,
                   SavedMonitor, CachedAnalysis>;
// CallerSource is not on the list: its round trip is checked by a test of its own, without the
// array form.
TYPED_TEST_SUITE(RoundTrip, Records);

// Runs once for each type in Records. The written text is printed on failure, since the records
// themselves may not be printable in a readable way.
TYPED_TEST(RoundTrip, ObjectAndArrayFormsReadBackEqual) {
  const TypeParam v = sample<TypeParam>();
  EXPECT_EQ(test::round_trip(v), v) << to_json(v);
  EXPECT_EQ(read_value<TypeParam>(array_form(v)), v) << array_form(v).dump();
}

// Covers both tagged forms. The device with an empty name must stay a device and not turn into an
// absent source.
TEST(RoundTripTagged, CallerSourceReadsBackEqual) {
  EXPECT_EQ(test::round_trip(sample<CallerSource>()), sample<CallerSource>());
  EXPECT_EQ(test::round_trip(CallerSource::device("")), CallerSource::device(""));
}

// These readers and writers are separate functions from the generic pair used above, so they need
// a round trip of their own.
TEST(RoundTripFiles, StrictReadersReadWhatTheWritersWrote) {
  EXPECT_EQ(read_saved_monitor(serialize_saved_monitor(sample<SavedMonitor>())), sample<SavedMonitor>());
  EXPECT_EQ(read_ticket(serialize_ticket(sample<Ticket>())), sample<Ticket>());
  EXPECT_EQ(read_update_candidate(to_json(sample<Candidate>())), sample<Candidate>());
  MediaAnalysisIndex idx;
  // The path is the key of the map and not part of the cached value, so comparing `entries` checks
  // keys and values together.
  idx.entries["x.ogg"] = sample<CachedAnalysis>();
  EXPECT_EQ(read_media_analysis_index(serialize_media_analysis_index(idx)).entries, idx.entries);
}

}  // namespace
}  // namespace vz
