// The program's start: entry, profile lock, the window shell with its hooks, and the event loop.
#pragma once
#include "platform/shell/assets.h"

namespace vz {

// Runs the studio; returns only on the paths that end with exit code 0 before the event loop.
int studio_main(int argc, char** argv, const EmbeddedAssetTable& assets);

}  // namespace vz
