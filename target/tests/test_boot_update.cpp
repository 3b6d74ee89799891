// The update stage finds what is staged through the volumes' own operations: the pointer file,
// the manifest it names (on either volume) and the session flags, and nothing outside the
// volumes whatever the pointer says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/host_volume.h"
#include "src/boot_update/boot_update.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders and truncates any existing file, so each case starts from exactly the
// given content.
void write_host(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A fresh temporary card per instance: its folders are configured as volume 1 (main) and volume 0
// (backup), matching the numbers the update code mounts.
struct StagedCard {
    std::string root;
    StagedCard() {
        char pattern[] = "/tmp/dravik-boot-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root + "/ext");
        fs::create_directories(root + "/bkp");
        const std::string ext = root + "/ext";
        const std::string bkp = root + "/bkp";
        const HostVolumeConfig ext_config = {ext.c_str(), 0, false};
        const HostVolumeConfig bkp_config = {bkp.c_str(), 256ull << 20, false};
        board_volume_configure(1, &ext_config);
        board_volume_configure(0, &bkp_config);
    }
    // Clearing the volume configuration keeps later tests from mounting a folder that has already
    // been deleted.
    ~StagedCard() {
        board_volume_reset_configuration();
        fs::remove_all(root);
    }
};

TEST(BootUpdate, ReadsWhatThePointerNamesInsideTheVolumes) {
    const std::string manifest = "{\"version\":\"1.2.3\"}";
    // A manifest placed on the host outside both volumes. No pointer may reach it, whatever prefix
    // or dots it uses.
    const std::string outside_manifest = "/tmp/dravik-boot-outside-manifest.json";
    write_host(outside_manifest, manifest);
    const struct {
        const char* name;
        const char* pointer;  // null: no pointer file
        BootUpdateStatus status;
        uint8_t volume;
    } cases[] = {
        {"no pointer", nullptr, BootUpdateNoPointer, 0},
        {"on ext", "/ext/update/staging/update.json", BootUpdateFound, 1},
        {"on bkp", "/bkp/recovery/update.json", BootUpdateFound, 0},
        {"empty pointer", "", BootUpdateBadPointer, 0},
        {"too long", nullptr, BootUpdateBadPointer, 0},
        {"no volume", "/update/staging/update.json", BootUpdateBadPointer, 0},
        {"host path", "/tmp/dravik-boot-outside-manifest.json", BootUpdateBadPointer, 0},
        {"climbs out", "/ext/../../../../tmp/dravik-boot-outside-manifest.json",
         BootUpdateManifestMissing, 0},
        {"other volume by dots", "/ext/../bkp/recovery/update.json", BootUpdateManifestMissing, 0},
        {"missing manifest", "/ext/update/none.json", BootUpdateManifestMissing, 0},
        {"empty manifest", "/ext/update/empty.json", BootUpdateManifestBadSize, 0},
        {"large manifest", "/ext/update/large.json", BootUpdateManifestBadSize, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card per case keeps one case's pointer file from leaking into the next.
        StagedCard card;
        write_host(card.root + "/ext/update/staging/update.json", manifest);
        write_host(card.root + "/bkp/recovery/update.json", manifest);
        write_host(card.root + "/ext/update/empty.json", "");
        // 2048 bytes is one over the manifest maximum of 2047.
        write_host(card.root + "/ext/update/large.json", std::string(2048, ' '));
        if (c.pointer) {
            write_host(card.root + "/ext/.sys_update.txt", c.pointer);
        } else if (std::string(c.name) == "too long") {
            write_host(card.root + "/ext/.sys_update.txt", "/ext/" + std::string(251, 'a'));
        }
        BootUpdateStaged staged;
        EXPECT_EQ(boot_update_find_staged(&staged), c.status);
        if (c.status == BootUpdateFound) {
            EXPECT_STREQ(staged.manifest_path, c.pointer);
            EXPECT_EQ(staged.manifest_volume, c.volume);
            EXPECT_EQ(std::string(staged.manifest, staged.manifest_size), manifest);
        }
    }
    fs::remove(outside_manifest);
}

TEST(BootUpdate, SessionFlagsComeFromTheSessionFile) {
    const struct {
        const char* session;  // null: no session file
        bool found;
        bool u5, nwp, radio, resources;
    } cases[] = {
        {nullptr, false, false, false, false, false},
        {"not json", false, false, false, false, false},
        {"{\"do_update_u5_firmware\":true,\"do_update_917_firmware\":false,"
         "\"do_update_917_radio_stack\":true,\"do_update_resources\":1}",
         true, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session ? c.session : "none");
        StagedCard card;
        write_host(card.root + "/ext/update/update.json", "{}");
        write_host(card.root + "/ext/.sys_update.txt", "/ext/update/update.json");
        if (c.session) write_host(card.root + "/ext/.update_session.json", c.session);
        BootUpdateStaged staged;
        ASSERT_EQ(boot_update_find_staged(&staged), BootUpdateFound);
        EXPECT_EQ(staged.session_found, c.found);
        EXPECT_EQ(staged.do_update_u5_firmware, c.u5);
        EXPECT_EQ(staged.do_update_917_firmware, c.nwp);
        EXPECT_EQ(staged.do_update_917_radio_stack, c.radio);
        EXPECT_EQ(staged.do_update_resources, c.resources);
    }
}

// Removing the backup folder makes the backup volume fail to mount or answer, which is reported
// before any file is read.
TEST(BootUpdate, MissingMediumIsReported) {
    StagedCard card;
    fs::remove_all(card.root + "/bkp");
    BootUpdateStaged staged;
    EXPECT_EQ(boot_update_find_staged(&staged), BootUpdateNoMedium);
}

}  // namespace
