// Tempo estimate from the onset strength of the 10 ms level envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vz::media {

// Beats per minute (55..210), or none when the envelope shows no steady beat.
std::optional<uint32_t> estimate_tempo(const std::vector<float>& fine, uint64_t block_ms);

}  // namespace vz::media
