// The studio program: everything starts in studio_main.
#include "startup/generated_assets.h"
#include "startup/studio_main.h"

int main(int argc, char** argv) { return vz::studio_main(argc, argv, vz::generated_asset_table()); }
