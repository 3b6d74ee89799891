// The factory image of the main volume: on a medium that never saw the firmware, the asset
// image (the repository's assets/apps_assets tree) is copied into the volume's folder, as the
// factory writes it before the device ships.
#pragma once

#include <string>

// Copies <asset image>/apps_assets into <ext_dir>/apps_assets without replacing anything that
// is already there. Placeholder files (".keep") are not copied. False when the image is missing
// or a copy failed.
bool board_factory_seed_assets(const std::string& ext_dir);

// Folder of the asset image this build was made from.
std::string board_factory_asset_image_path();

// The label the factory gives the card's volumes.
#define BOARD_FACTORY_VOLUME_LABEL "Tarvo SD"
