// Fixtures written by the tests themselves: tones and WAV files, and other formats made from them with
// the ffmpeg command line tool.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vz::test {

// Interleaved sine frames at `amplitude`, the same on every channel.
std::vector<float> tone(double frequency, double seconds, unsigned rate = 44100, unsigned channels = 2,
                        float amplitude = 0.5f);
// Consecutive one-second tones of the given frequencies (a way to tell positions apart after lossy
// coding).
std::vector<float> tone_steps(const std::vector<double>& frequencies, unsigned rate = 44100, unsigned channels = 2,
                              float amplitude = 0.5f);

enum class WavSample { Pcm16, Pcm24, Float32 };
// Writes a canonical RIFF/WAVE file; throws std::runtime_error on I/O failure.
void write_wav(const std::string& path, const std::vector<float>& interleaved, unsigned channels, unsigned rate,
               WavSample kind = WavSample::Pcm16);

// A 16-bit PCM WAV (as the studio records the air) as interleaved floats, with its channel count and rate;
// empty when the file cannot be read.
std::vector<float> read_wav(const std::string& path, unsigned* channels, unsigned* rate);

// ffmpeg -y -i in <codec_args...> out (quiet); throws with ffmpeg's output when it fails.
void transcode(const std::string& in, const std::string& out, const std::vector<std::string>& codec_args);

}  // namespace vz::test
