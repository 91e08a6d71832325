/*
 * Writes stereo 16-bit PCM chunks to a WAV or MP3 file on a separate thread. start_air_recording()
 * opens the file, AirRecording moves it into the thread and gives the channel's sending end to the
 * tap, and the thread runs write_air_recording() until the channel closes or a chunk fails. Either
 * way finish_air_recording() is called to complete the file. WAV sizes are updated by rewriting
 * the header at offset 0, so each rewrite must return to the end before more audio is written.
 */
#include "recorder/recorder_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/core/path_text.h"

namespace vz {
namespace {

constexpr const char* kDiskError = "Ошибка записи эфира на диск: ";

std::string reason() { return std::strerror(errno); }

Result<void> disk_error(Result<void> cause) {
  if (cause) return cause;
  return fail(kDiskError + cause.error_text());
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Ignores ASCII case: "Air.WAV" gives ".WAV", four characters, and matches "wav"; ".wave" has five
// and is refused. `expected` must be three lowercase letters.
bool extension_matches(const std::string& path, const char* expected) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (ext.size() != 4) return false;  // the dot and exactly three characters
  for (int i = 0; i < 3; ++i) {
    char c = ext[static_cast<std::size_t>(i) + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

// Appends the samples as 16-bit little-endian bytes.
void append_le16(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + samples.size() * 2);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data() + at, samples.data(), samples.size() * 2);
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i)
      put_u16(out.data() + at + 2 * i, static_cast<std::uint16_t>(samples[i]));
  }
}

}  // namespace

// ---- BufferedFile ----

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

// A failed flush cannot be reported from here, so whoever needs the error must call flush() first.
BufferedFile::~BufferedFile() {
  if (fd_ >= 0) {
    flush();
    ::close(fd_);
  }
}

Result<void> BufferedFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string why = reason();
      // Drop what has already reached the file, so that a later flush, such as the destructor's,
      // does not write it twice.
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(done));
      return fail(why);
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

Result<void> BufferedFile::write(std::span<const std::uint8_t> bytes) {
  // Flushing first keeps the bytes in order. The one large block that skips it is exactly 8,192
  // bytes with an empty buffer, where nothing is waiting.
  if (buffer_.size() + bytes.size() > kCapacity) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  if (bytes.size() >= kCapacity) {
    // Large blocks go straight to the file.
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(reason());
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> BufferedFile::seek_start() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::lseek(fd_, 0, SEEK_SET) < 0) return fail(reason());
  return {};
}

// The flush is what puts a header buffered after seek_start() at offset 0; it must happen before
// the offset moves.
Result<void> BufferedFile::seek_end() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (::lseek(fd_, 0, SEEK_END) < 0) return fail(reason());
  return {};
}

Result<void> BufferedFile::sync_to_disk() {
  if (::fsync(fd_) != 0) return fail(reason());
  return {};
}

// ---- the writer ----

Result<void> write_wav_header(RecordingWriter& w) {
  if (w.data_bytes >= (std::uint64_t{1} << 32)) return fail("WAV-запись слишком велика");
  std::uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. write_chunk()
  // keeps data_bytes below 4,294,967,260, so the sum stays below 2^32.
  put_u32(h + 4, static_cast<std::uint32_t>(w.data_bytes + 36));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  // Two channels of 16-bit samples make 4 bytes a frame; 44,100 frames a second make 176,400
  // bytes.
  put_u16(h + 22, 2);
  put_u32(h + 24, 44100);
  put_u32(h + 28, 176400);
  put_u16(h + 32, 4);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, static_cast<std::uint32_t>(w.data_bytes));
  if (auto done = disk_error(w.output.seek_start()); !done) return done;
  if (auto done = disk_error(w.output.write(h)); !done) return done;
  return disk_error(w.output.seek_end());
}

// The checks and the encoder come before open(), whose O_TRUNC would empty an existing file even
// for a refused request.
Result<RecordingWriter> start_air_recording(const std::string& path, RecordingFormat format,
                                            std::uint32_t bitrate_kbps) {
  const bool mp3 = format == RecordingFormat::Mp3;
  if (!extension_matches(path, mp3 ? "mp3" : "wav"))
    return fail(std::string("Для выбранного формата записи нужен файл .") + (mp3 ? "mp3" : "wav"));
  RecordingWriter w;
  if (mp3) {
    if (std::find(std::begin(kRecordingBitrates), std::end(kRecordingBitrates), bitrate_kbps) ==
        std::end(kRecordingBitrates))
      return fail("Для MP3-записи выберите 128, 192, 256 или 320 кбит/с");
    auto loaded = load_mp3_component(bitrate_kbps);
    if (!loaded) return loaded.failure();
    w.encoder.emplace(std::move(*loaded));
  }
  const std::string native = text_to_path(path);
  const std::filesystem::path parent = std::filesystem::path(native).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail("Не удалось создать папку записи: " + ec.message());
  }
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("Не удалось создать файл записи: " + reason());
  w.output = BufferedFile(fd);
  w.chunk_bytes.reserve(16384);
  // With no data yet the header holds the sizes 36 and 0. It also takes up the 44 bytes that later
  // rewrites overwrite.
  if (!mp3) {
    if (auto header = write_wav_header(w); !header) return header.failure();
  }
  if (auto flushed = disk_error(w.output.flush()); !flushed) return flushed.failure();
  return w;
}

Result<std::uint64_t> finish_air_recording(RecordingWriter& w) {
  if (!w.encoder) {
    if (auto header = write_wav_header(w); !header) return header.failure();
  } else {
    w.chunk_bytes.clear();
    w.chunk_bytes.reserve(7200);
    if (auto flushed = flush_mp3_encoder(*w.encoder, Mp3FlushMode::Final, w.chunk_bytes); !flushed)
      return fail("Не удалось завершить MP3-запись: " + flushed.error_text());
    if (auto written = disk_error(w.output.write(w.chunk_bytes)); !written) return written.failure();
    w.data_bytes += w.chunk_bytes.size();
  }
  if (auto flushed = disk_error(w.output.flush()); !flushed) return flushed.failure();
  return w.data_bytes;
}

namespace {

// One chunk into the file; answers the error that ends the recording.
Result<void> write_chunk(RecordingWriter& w, std::span<const std::int16_t> samples) {
  // An odd count would split a stereo frame and swap the channels of all that follows.
  if (samples.size() % 2 != 0) return fail("Неполный стереокадр в мастер-шине записи");
  if (samples.empty()) return {};
  w.chunk_bytes.clear();
  if (!w.encoder) {
    const std::uint64_t add = 2 * static_cast<std::uint64_t>(samples.size());
    // The sum saturates instead of wrapping, and the limit is tested before anything is written,
    // so a refused chunk leaves a file that can still be finished.
    const std::uint64_t total = w.data_bytes > UINT64_MAX - add ? UINT64_MAX : w.data_bytes + add;
    if (total >= kWavDataLimit)
      return fail("WAV-запись достигла предельного размера 4 ГБ; начните новый файл или выберите MP3");
    append_le16(samples, w.chunk_bytes);
  } else if (auto encoded = encode_mp3_i16(*w.encoder, samples, w.chunk_bytes); !encoded) {
    return fail("Ошибка MP3-кодирования записи: " + encoded.error_text());
  }
  if (auto written = disk_error(w.output.write(w.chunk_bytes)); !written) return written;
  w.data_bytes += w.chunk_bytes.size();
  w.samples_since_flush += samples.size();
  // 88,200 samples are 44,100 stereo frames, one second. Without the header rewrite, a program
  // that dies while recording would leave a WAV header that still says zero data bytes.
  if (w.samples_since_flush >= kRecordingFlushSamples) {
    if (!w.encoder) {
      if (auto header = write_wav_header(w); !header) return header;
    }
    if (auto flushed = disk_error(w.output.flush()); !flushed) return flushed;
    w.samples_since_flush = 0;
  }
  return {};
}

}  // namespace

Result<void> write_air_recording(RecordingWriter& w, PcmReceiver& receiver) {
  PcmChunk chunk;
  for (;;) {
    PcmRecv got = receiver.recv(chunk, std::chrono::milliseconds(20));
    // A timeout only means that no chunk came within 20 ms; the recording goes on.
    if (got == PcmRecv::Timeout) continue;
    if (got == PcmRecv::Closed) {
      auto finished = finish_air_recording(w);
      if (!finished) return finished.failure();
      return disk_error(w.output.sync_to_disk());
    }
    if (auto written = write_chunk(w, chunk.view()); !written) {
      (void)finish_air_recording(w);  // keep what was written playable; the first error is the one reported
      return written;
    }
  }
}

// ---- the running recording ----

AirRecording::AirRecording(std::string path, RecordingWriter writer, std::shared_ptr<RecordingPcmTap> tap)
    : path_(std::move(path)),
      started_at_(std::chrono::steady_clock::now()),
      tap_(std::move(tap)),
      done_(std::make_shared<std::atomic<bool>>(false)),
      end_(std::make_shared<WriterEnd>()) {
  auto [sender, receiver] = make_pcm_channel(kRecordingChannelChunks);
  // The thread holds its own shares of done_ and end_ and does not touch `this`.
  thread_ = std::thread([w = std::move(writer), rx = std::move(receiver), done = done_, end = end_]() mutable {
    try {
      end->written = write_air_recording(w, rx);
    } catch (...) {
      // An exception leaving a thread function would end the program, so it becomes a flag that
      // join_writer() turns into an error text.
      end->abnormal = true;
    }
    // Close the file and release the channel before reporting the end.
    try {
      RecordingWriter closing = std::move(w);
    } catch (...) {}
    { PcmReceiver gone = std::move(rx); }
    // Release pairs with the acquire in writer_finished(): whoever reads true also sees end_
    // filled in and the file closed.
    done->store(true, std::memory_order_release);
  });
  tap_->install(std::move(sender));
}

// Destroying a std::thread that is still joinable ends the program, so the writer has to be joined
// first.
AirRecording::~AirRecording() {
  if (thread_.joinable()) stop();
}

// A second call finds nothing to join and answers ok even if the first gave an error, so the first
// result is the one to keep.
Result<void> AirRecording::join_writer() {
  if (!thread_.joinable()) return {};
  // Must precede the join: the writer leaves its loop only on a closed channel or an error, so
  // join() could otherwise wait forever.
  tap_->detach();
  thread_.join();
  if (end_->abnormal) return fail("Фоновая запись мастер-шины аварийно завершилась");
  return end_->written;
}

Result<void> AirRecording::stop() {
  if (!thread_.joinable()) return {};
  // The partial chunk has to be fetched while the tap still has its channel, hence before
  // join_writer() detaches it.
  tap_->flush_and_detach();
  return join_writer();
}

}  // namespace vz
