/*
 * Starts and stops the recording of the master bus by tying an AirRecording to the engine.
 * start_recording() builds the writer, then the recording, and hands it over wrapped in a session;
 * stop_recording() takes the session back, waits for the writer and reports how it ended.
 */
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
  // Goes to join_writer() and not to stop(), so no partial chunk is requested here.
  Result<void> join_writer() override { return recording_->join_writer(); }

 private:
  std::unique_ptr<AirRecording> recording_;
};

}  // namespace

Result<AudioStatus> start_recording(AudioEngine& engine, const std::string& path, RecordingFormat format,
                                    std::uint32_t bitrate_kbps) {
  if (engine.recorder_tap().running()) return fail("Запись мастер-шины уже идёт");
  // Comes before the file is created, since that empties an existing one: a bus that cannot open
  // costs no data.
  if (auto opened = engine.open_master_output(); !opened) return opened.failure();
  auto writer = start_air_recording(path, format, bitrate_kbps);
  if (!writer) return writer.failure();
  auto recording = std::make_unique<AirRecording>(path, std::move(*writer), engine.recorder_tap().tap());
  engine.recorder_tap().attach(std::make_unique<AirRecorderSession>(std::move(recording)));
  engine.clear_error();
  return Result<AudioStatus>(engine.status_snapshot());
}

Result<AudioStatus> stop_recording(AudioEngine& engine) {
  if (!engine.recorder_tap().running()) return Result<AudioStatus>(engine.status_snapshot());
  std::unique_ptr<RecordingSession> recorder = engine.recorder_tap().detach();
  // The engine has already let go of the session, so a failed writer does not stay attached.
  Result<void> joined = collect_recording_writer(*recorder);
  recorder.reset();
  if (!joined) {
    engine.report_error(joined.error_text());
    return joined.failure();
  }
  return Result<AudioStatus>(engine.status_snapshot());
}

}  // namespace vz
