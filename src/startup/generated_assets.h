// The asset table generated from the user interface's build; linked only into the program.
#pragma once
#include "platform/shell/assets.h"

namespace vz {
const EmbeddedAssetTable& generated_asset_table();
}
