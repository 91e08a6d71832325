// The air recorder's file side: the WAV or MP3 file being written, the writer thread that drains the
// recording tap's channel into it, and the running recording as one object.
// The writer never takes the engine's lock; the render thread only ever meets it through the channel.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/pcm_tap.h"
#include "encoder/mp3_component.h"
#include "records/broadcast_records.h"

namespace vz {

// WAV data may not reach this many bytes, so that the RIFF size (data + 36) stays within 32 bits.
inline constexpr std::uint64_t kWavDataLimit = 4'294'967'260ull;
// The WAV header is rewritten and the file flushed after every second of stereo audio.
inline constexpr std::uint64_t kRecordingFlushSamples = 88'200;
// The only bitrates the recorder offers.
inline constexpr std::uint32_t kRecordingBitrates[] = {128, 192, 256, 320};

// A file written through an 8,192-byte buffer; every failure gives the system's reason.
class BufferedFile {
 public:
  BufferedFile() = default;
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }
  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  ~BufferedFile();

  Result<void> write(std::span<const std::uint8_t> bytes);
  Result<void> flush();
  Result<void> seek_start();
  Result<void> seek_end();
  Result<void> sync_to_disk();

 private:
  static constexpr std::size_t kCapacity = 8192;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

// Owned by the writer thread.
struct RecordingWriter {
  BufferedFile output;
  std::vector<std::uint8_t> chunk_bytes;  // reused for every chunk's output bytes
  std::optional<Mp3Encoder> encoder;      // present for MP3
  std::uint64_t data_bytes = 0;           // audio bytes after the header (WAV) or MP3 bytes
  std::uint64_t samples_since_flush = 0;
};

// Checks the extension (and, for MP3, the bitrate; then loads the encoder), creates the folders and the
// file, writes the empty WAV header. Answers the writer or the user's error text.
Result<RecordingWriter> start_air_recording(const std::string& path, RecordingFormat format,
                                            std::uint32_t bitrate_kbps);
// The writer loop: takes chunks until the channel closes, then finishes the file and forces it to disk.
// Answers the first error text, if any.
Result<void> write_air_recording(RecordingWriter& writer, PcmReceiver& receiver);
// Final header (WAV) or final flush (MP3), then the buffer; answers the final data_bytes.
Result<std::uint64_t> finish_air_recording(RecordingWriter& writer);
// Rewrites the 44-byte header with the current data_bytes and returns to the end of the file.
Result<void> write_wav_header(RecordingWriter& writer);

// One running recording: the path, the start instant and the writer thread fed by `tap`.
class AirRecording {
 public:
  // Starts the writer on a fresh channel of 96 chunks and installs its sending end in `tap`.
  AirRecording(std::string path, RecordingWriter writer, std::shared_ptr<RecordingPcmTap> tap);
  ~AirRecording();  // stops like stop() when still running; the result is then lost
  AirRecording(const AirRecording&) = delete;
  AirRecording& operator=(const AirRecording&) = delete;

  const std::string& path() const { return path_; }
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }
  // The writer thread has ended by itself (disk error, WAV limit, encoder error).
  bool writer_finished() const { return done_->load(std::memory_order_acquire); }
  // Detaches the tap (the writer drains the queue and finishes the file) and waits for the writer:
  // ok when it ended well, else the text for the engine's error.
  Result<void> join_writer();
  // A clean stop: asks the render thread for its partial chunk (up to 100 ms), then join_writer().
  Result<void> stop();

 private:
  // How the writer thread ended: what it wrote, or that it ended by an exception.
  struct WriterEnd {
    Result<void> written;
    bool abnormal = false;
  };
  std::string path_;
  std::chrono::steady_clock::time_point started_at_;
  std::shared_ptr<RecordingPcmTap> tap_;
  std::shared_ptr<std::atomic<bool>> done_;
  std::shared_ptr<WriterEnd> end_;
  std::thread thread_;
};

}  // namespace vz
