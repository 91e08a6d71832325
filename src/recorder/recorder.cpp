#include "recorder/recorder.h"

#include <memory>

#include "recorder/recorder_writer.h"

namespace vz {
namespace {

// The engine's view of a running AirRecording.
class AirRecorderSession final : public RecordingSession {
 public:
  explicit AirRecorderSession(std::unique_ptr<AirRecording> recording) : recording_(std::move(recording)) {}
  const std::string& path() const override { return recording_->path(); }
  SteadyTime started_at() const override { return recording_->started_at(); }
  bool writer_finished() const override { return recording_->writer_finished(); }
  std::optional<std::string> join_writer() override { return recording_->join_writer(); }

 private:
  std::unique_ptr<AirRecording> recording_;
};

}  // namespace

StatusAnswer start_recording(AudioEngine& engine, const std::string& path, RecordingFormat format,
                             std::uint32_t bitrate_kbps) {
  if (engine.recorder) return StatusAnswer::fail("Запись мастер-шины уже идёт");
  if (auto err = engine.open_master_output()) return StatusAnswer::fail(*err);
  auto writer = start_air_recording(path, format, bitrate_kbps);
  if (!writer) return StatusAnswer::fail(writer.error);
  auto recording = std::make_unique<AirRecording>(path, std::move(*writer.value), engine.recording_tap);
  engine.recorder = std::make_unique<AirRecorderSession>(std::move(recording));
  engine.last_recording_path = path;
  engine.last_error.reset();
  return StatusAnswer::of(engine.status_snapshot());
}

StatusAnswer stop_recording(AudioEngine& engine) {
  if (!engine.recorder) return StatusAnswer::of(engine.status_snapshot());
  std::unique_ptr<RecordingSession> recorder = std::move(engine.recorder);
  engine.recording_tap->flush_and_detach();
  std::optional<std::string> failure = collect_recording_writer(*recorder);
  recorder.reset();
  if (failure) {
    engine.last_error = *failure;
    return StatusAnswer::fail(*failure);
  }
  return StatusAnswer::of(engine.status_snapshot());
}

}  // namespace vz
