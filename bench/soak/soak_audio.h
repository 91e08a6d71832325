// Measurements of a long programme kept on disk rather than in memory: 16-bit samples mapped from a raw
// capture or a WAV file, and what the soak looks for in them (tone levels by Goertzel in dB, the onset of a
// tone, silent gaps, breaks in a tone's phase).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vz::soak {

// No such frame or row: what the searches below return, or hold, for a row or onset not found.
inline constexpr size_t npos = static_cast<size_t>(-1);

// 16-bit interleaved samples mapped read-only from a file (a raw capture, or the data of a WAV file).
class MappedAudio {
 public:
  // A raw file of `channels` × 16-bit little-endian samples at `rate`.
  static MappedAudio raw(const std::filesystem::path& file, unsigned channels, unsigned rate);
  // A 16-bit PCM WAV; a header that was never finished (the writer was killed) is read up to the file's end.
  static MappedAudio wav(const std::filesystem::path& file);
  MappedAudio() = default;
  MappedAudio(MappedAudio&& other) noexcept;
  MappedAudio& operator=(MappedAudio&& other) noexcept;
  ~MappedAudio();

  size_t frames() const { return frames_; }
  unsigned rate() const { return rate_; }
  bool ok() const { return samples_ != nullptr || frames_ == 0; }
  // Channel 0 of frame `f`, as a float in [-1, 1).
  float at(size_t f) const { return samples_[f * channels_] / 32768.0f; }

 private:
  void* map_ = nullptr;
  size_t map_bytes_ = 0;
  const int16_t* samples_ = nullptr;
  size_t frames_ = 0;
  unsigned channels_ = 1, rate_ = 44100;
};

// Amplitude of `hz` over [from, from + count) of channel 0, Hann-windowed Goertzel, in dBFS of a sine's
// amplitude (a full-scale sine: 0 dB); -200 for nothing.
double tone_db(const MappedAudio& a, size_t from, size_t count, double hz);

// The first frame in [from, to) where `hz` over 10 ms windows (2.5 ms apart) reaches `db` and is still at
// `db` - 6 dB `hold_s` later and over the whole of the time between; npos when it never does.
size_t onset(const MappedAudio& a, size_t from, size_t to, double hz, double db, double hold_s);

// One row of the list as its start is looked for: its tone and its length.
struct RowTone {
  double hz, seconds;
};
// A kill of the studio and the start after it: the frame of the kill, the row the presenter played after
// the start and the frame from which it may have begun (the moment the play button was pressed). `row` is
// npos when the studio did not come back.
struct Restart {
  size_t kill_frame = npos;
  size_t row = npos;
  size_t played_from = 0;
};
// Where each row began in `a` (npos: not heard), found in order from `from`: each row is looked for from
// 14 s before the end of the row before it (a row whose head was cut is followed early), the row played
// after a restart from the moment it was played. Rows before that row that first sound after the kill never
// began; the search ends at the first row from that row on that is not heard. A row with a frame in
// `earliest` is looked for from there at the soonest (the row after a hard time marker, which may repeat
// the tone of the row before it).
std::vector<size_t> row_starts(const MappedAudio& a, const std::vector<RowTone>& rows, size_t from,
                               const Restart& restart = {}, const std::vector<size_t>& earliest = {});

struct Gap {
  double at_s;  // from the start of the file
  double ms;
};
// Runs of 5 ms windows in [from, to) that fall 26 dB below the loudest of the 200 ms before them (which
// itself was above -40 dBFS): where the sound stopped. Only runs of at least `min_ms` are answered.
std::vector<Gap> silent_gaps(const MappedAudio& a, size_t from, size_t to, double min_ms);

struct Jump {
  double at_s;
  double radians;
};
// Where a steady tone of `hz` over [from, to) breaks its phase between 10 ms windows by more than
// `min_rad`: a block lost or played twice (a block of whole periods leaves no trace). Windows where the tone
// is below -50 dBFS are not judged.
std::vector<Jump> phase_jumps(const MappedAudio& a, size_t from, size_t to, double hz, double min_rad);

}  // namespace vz::soak
