/*
 * Copies the build's asset image into a volume's folder without overwriting anything. The image
 * folder is fixed at compile time; an empty value means there is no image.
 * board_factory_seed_assets walks the image's apps_assets tree recursively, recreating each
 * directory and copying regular files except ".keep".
 */
#include "board/factory.h"

#include <filesystem>
#include <system_error>

#ifndef DRAVIK_ASSET_IMAGE_DIR
#define DRAVIK_ASSET_IMAGE_DIR ""
#endif

namespace fs = std::filesystem;

std::string board_factory_asset_image_path() {
    return DRAVIK_ASSET_IMAGE_DIR;
}

bool board_factory_seed_assets(const std::string& ext_dir) {
    const fs::path source = fs::path(board_factory_asset_image_path()) / "apps_assets";
    std::error_code error;
    if (board_factory_asset_image_path().empty() || !fs::is_directory(source, error)) return false;
    const fs::path target = fs::path(ext_dir) / "apps_assets";
    bool ok = true;
    fs::create_directories(target, error);
    // The loop stops on an iterator error. An error on a single entry sets ok to false and is
    // cleared, so the remaining entries are still copied.
    for (auto it = fs::recursive_directory_iterator(source, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = fs::relative(it->path(), source, error);
        const fs::path destination = target / relative;
        if (it->is_directory(error)) {
            fs::create_directories(destination, error);
        } else if (it->is_regular_file(error) && it->path().filename() != ".keep") {
            // With skip_existing, a file that is already present at the destination is left as it
            // is.
            fs::copy_file(it->path(), destination, fs::copy_options::skip_existing, error);
        }
        if (error) {
            ok = false;
            error.clear();
        }
    }
    return ok && !error;
}
