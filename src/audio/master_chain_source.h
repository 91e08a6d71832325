// The master chain as a source of the playback layer (2 channels, 44,100 Hz, endless, no seek),
// pulling the player mixer's output.
#pragma once
#include "audio/master_chain.h"
#include "platform/playback/source.h"

namespace vz {

playback::SourcePtr make_master_chain_source(playback::SourcePtr player_mixer_output, MasterChain::Shared shared);

}  // namespace vz
