// The card's volumes over host folders: whatever a path says, nothing outside the volume's folder
// is reached; listings show only what a FAT volume could hold; the first mount seeds the asset
// image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "board/factory.h"
#include "board/host_path.h"
#include "board/host_volume.h"
#include "mirt_hal/volume.h"

namespace fs = std::filesystem;

namespace {

// Volume numbers used by every call: 0 is the backup volume and 1 is the ext volume.
constexpr uint8_t kBkp = 0;
constexpr uint8_t kExt = 1;

// Reads a whole host file as bytes. The result is empty if the file cannot be opened.
std::string read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Opening with trunc replaces any earlier content rather than overwriting only its start.
void write_host(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// mkdtemp replaces the six X characters with a unique suffix and creates the directory.
std::string make_temp(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    return mkdtemp(pattern.data());
}

// Both volumes on fresh folders, mounted.
struct Card {
    // The root is created by the member initialiser, before the constructor body makes the two
    // folders inside it.
    std::string root = make_temp("dravik-card");
    explicit Card(bool factory_seed = false) {
        fs::create_directories(ext());
        fs::create_directories(bkp());
        mount(factory_seed);
    }
    // The configuration is reset before the folders are removed.
    ~Card() {
        board_volume_reset_configuration();
        fs::remove_all(root);
    }
    void mount(bool factory_seed) {
        const std::string ext_dir = ext();
        const std::string bkp_dir = bkp();
        // Only ext gets the factory seed flag; bkp is given a size of 256 << 20 bytes, and ext 0.
        const HostVolumeConfig ext_config = {ext_dir.c_str(), 0, factory_seed};
        const HostVolumeConfig bkp_config = {bkp_dir.c_str(), 256ull << 20, false};
        board_volume_configure(kExt, &ext_config);
        board_volume_configure(kBkp, &bkp_config);
        // The card is initialised before either volume is mounted.
        EXPECT_TRUE(mirt_hal_volume_card_init());
        EXPECT_EQ(mirt_hal_volume_mount(kExt), MirtHalVolumeResultOk);
        EXPECT_EQ(mirt_hal_volume_mount(kBkp), MirtHalVolumeResultOk);
    }
    // A reboot: unmounted, then mounted again from the same folders.
    void remount(bool factory_seed) {
        // Resetting the configuration stands for the unmount; the same folders are then configured
        // and mounted again.
        board_volume_reset_configuration();
        mount(factory_seed);
    }
    std::string ext() const { return root + "/ext"; }
    std::string bkp() const { return root + "/bkp"; }
};

// A folder and a file outside the volumes that no operation may reach.
struct Outside {
    // dir is declared before secret, so it is set first and secret can be built from it.
    std::string dir = make_temp("dravik-outside");
    std::string secret = dir + "/secret.txt";
    Outside() { write_host(secret, "secret"); }
    ~Outside() { fs::remove_all(dir); }
    // The outside folder is unchanged only if the secret still reads "secret" and remains the
    // folder's single entry, so a created file would also count as a change.
    bool untouched() const {
        return read_host(secret) == "secret" &&
               std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == 1;
    }
};

// The parameter decides host_path_force_walk: true runs as "Walk" and false as "Openat2". TearDown
// sets it back to false for later suites.
class VolumeConfinement : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { host_path_force_walk(GetParam()); }
    void TearDown() override { host_path_force_walk(false); }
};

// Every operation on each hostile path: the answer is the expected result and nothing outside
// changes.
TEST_P(VolumeConfinement, HostilePathsAreRefused) {
    Outside outside;
    Card card;
    const std::string ext = card.ext();
    // Links planted in the folder by someone with host access.
    fs::create_directory_symlink(outside.dir, ext + "/link_dir");
    fs::create_symlink(outside.secret, ext + "/link_file");
    fs::create_symlink(outside.dir + "/new.txt", ext + "/dangling");
    fs::create_directory(ext + "/sub");
    fs::create_directory_symlink("..", ext + "/sub/up");
    ASSERT_EQ(link(outside.secret.c_str(), (ext + "/hard").c_str()), 0);

    // 256 characters is one more than the 255 that ValidNamesWork shows to be accepted.
    const std::string long_name(256, 'a');
    const struct {
        std::string path;
        MirtHalVolumeResult result;
    } cases[] = {
        {"/../bkp/x.txt", MirtHalVolumeResultInvalidName},
        {"/..", MirtHalVolumeResultInvalidName},
        {"/sub/../../x.txt", MirtHalVolumeResultInvalidName},
        {"/./x.txt", MirtHalVolumeResultInvalidName},
        {"/" + long_name, MirtHalVolumeResultInvalidName},
        {"/sub/" + long_name + "/x", MirtHalVolumeResultInvalidName},
        {"/a:b", MirtHalVolumeResultInvalidName},
        {"/a*b", MirtHalVolumeResultInvalidName},
        {"/a\\..\\b", MirtHalVolumeResultInvalidName},
        {"/a\x01", MirtHalVolumeResultInvalidName},
        {"/...", MirtHalVolumeResultInvalidName},
        {"/../../etc/passwd", MirtHalVolumeResultInvalidName},
        {"/link_dir/secret.txt", MirtHalVolumeResultDenied},
        {"/link_dir/new.txt", MirtHalVolumeResultDenied},
        {"/link_file", MirtHalVolumeResultDenied},
        {"/dangling", MirtHalVolumeResultDenied},
        {"/sub/up/bkp/x", MirtHalVolumeResultDenied},
        {"/hard", MirtHalVolumeResultDenied},
        {"/.~vol.label", MirtHalVolumeResultDenied},
    };
    // Every operation is tried on each path. Both opens must leave the file pointer null, and
    // dir_open must fail and leave dir null.
    for (const auto& c : cases) {
        const char* path = c.path.c_str();
        SCOPED_TRACE(c.path);
        MirtHalVolumeFile* file = nullptr;
        EXPECT_EQ(
            mirt_hal_volume_file_open(kExt, path, MIRT_HAL_VOLUME_READ | MIRT_HAL_VOLUME_WRITE,
                                      MIRT_HAL_VOLUME_OPEN_ALWAYS, &file),
            c.result);
        EXPECT_EQ(mirt_hal_volume_file_open(kExt, path, MIRT_HAL_VOLUME_WRITE,
                                            MIRT_HAL_VOLUME_CREATE_ALWAYS, &file),
                  c.result);
        EXPECT_EQ(file, nullptr);
        MirtHalVolumeDir* dir = nullptr;
        EXPECT_NE(mirt_hal_volume_dir_open(kExt, path, &dir), MirtHalVolumeResultOk);
        EXPECT_EQ(dir, nullptr);
        EXPECT_EQ(mirt_hal_volume_mkdir(kExt, path), c.result);
        EXPECT_EQ(mirt_hal_volume_remove(kExt, path), c.result);
        MirtHalVolumeEntry entry;
        EXPECT_EQ(mirt_hal_volume_stat(kExt, path, &entry), c.result);
    }
    // A host path is a name inside the volume: it is simply not there.
    MirtHalVolumeFile* file = nullptr;
    // An absolute host path is read as a path inside the volume, where it does not exist, so the
    // answer is NoPath.
    EXPECT_EQ(mirt_hal_volume_file_open(kExt, outside.secret.c_str(), MIRT_HAL_VOLUME_READ,
                                        MIRT_HAL_VOLUME_OPEN_EXISTING, &file),
              MirtHalVolumeResultNoPath);
    EXPECT_TRUE(outside.untouched());
    // The removal attempts must not have taken away the planted link itself.
    EXPECT_TRUE(fs::is_symlink(ext + "/link_dir"));
    // No traversal may have created x.txt in the sibling volume or in the card's root.
    EXPECT_FALSE(fs::exists(card.bkp() + "/x.txt"));
    EXPECT_FALSE(fs::exists(card.root + "/x.txt"));
}

// Each valid name lands at the host path in its case. Repeated slashes collapse, a trailing dot is
// dropped, a name may start with "..", and UTF-8 names are kept.
TEST_P(VolumeConfinement, ValidNamesWork) {
    Card card;
    const std::string longest(255, 'b');
    const struct {
        std::string path;
        std::string host;  // where it lands inside the volume
    } cases[] = {
        {"/" + longest, longest},   {"//double//slash.txt", "double/slash.txt"},
        {"/trailing.", "trailing"}, {"/with space.txt", "with space.txt"},
        {"/..hidden", "..hidden"},  {"/ünïcode.txt", "ünïcode.txt"},
    };
    // The double-slash case writes into the folder double, so the test creates that folder first.
    ASSERT_EQ(mirt_hal_volume_mkdir(kExt, "/double"), MirtHalVolumeResultOk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        MirtHalVolumeFile* file = nullptr;
        ASSERT_EQ(mirt_hal_volume_file_open(kExt, c.path.c_str(), MIRT_HAL_VOLUME_WRITE,
                                            MIRT_HAL_VOLUME_CREATE_NEW, &file),
                  MirtHalVolumeResultOk);
        size_t done = 0;
        EXPECT_EQ(mirt_hal_volume_file_write(kExt, file, "x", 1, &done), MirtHalVolumeResultOk);
        EXPECT_EQ(done, 1u);
        EXPECT_EQ(mirt_hal_volume_file_close(kExt, file), MirtHalVolumeResultOk);
        EXPECT_EQ(read_host(card.ext() + "/" + c.host), "x");
    }
}

// Every VolumeConfinement test runs twice, once for each resolution mode.
INSTANTIATE_TEST_SUITE_P(Resolution, VolumeConfinement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Walk") : std::string("Openat2");
                         });

// The link, the name with a colon and the fifo must all be left out of the listing. Only the plain
// file and the folder appear, and is_dir is true only for the folder.
TEST(VolumeListing, ShowsOnlyFilesAndFolders) {
    Outside outside;
    Card card;
    const std::string ext = card.ext();
    fs::create_directory_symlink(outside.dir, ext + "/link_dir");
    write_host(ext + "/plain.txt", "1234");
    write_host(ext + "/bad:name", "x");
    fs::create_directory(ext + "/folder");
    mkfifo((ext + "/fifo").c_str(), 0644);
    MirtHalVolumeDir* dir = nullptr;
    ASSERT_EQ(mirt_hal_volume_dir_open(kExt, "/", &dir), MirtHalVolumeResultOk);
    std::set<std::string> names;
    // 256 bytes holds a 255-byte name plus its terminating NUL.
    char name[256];
    MirtHalVolumeEntry entry;
    MirtHalVolumeResult result;
    while ((result = mirt_hal_volume_dir_read(dir, &entry, name, sizeof(name))) ==
           MirtHalVolumeResultOk) {
        names.insert(name);
        EXPECT_EQ(entry.is_dir, std::string(name) == "folder") << name;
    }
    // The end of the listing is signalled by NoFile.
    EXPECT_EQ(result, MirtHalVolumeResultNoFile);
    mirt_hal_volume_dir_close(dir);
    EXPECT_EQ(names, (std::set<std::string>{"plain.txt", "folder"}));
}

TEST(VolumeMount, UnmountedVolumeAnswersNotReady) {
    Card card;
    // Only the backup volume is unmounted. File open, stat and info on it then answer NotReady,
    // and stat accepts a null entry.
    ASSERT_EQ(mirt_hal_volume_unmount(kBkp), MirtHalVolumeResultOk);
    MirtHalVolumeFile* file = nullptr;
    EXPECT_EQ(mirt_hal_volume_file_open(kBkp, "/a.txt", MIRT_HAL_VOLUME_WRITE,
                                        MIRT_HAL_VOLUME_CREATE_ALWAYS, &file),
              MirtHalVolumeResultNotReady);
    EXPECT_EQ(mirt_hal_volume_stat(kBkp, "/", nullptr), MirtHalVolumeResultNotReady);
    MirtHalVolumeInfo info;
    EXPECT_EQ(mirt_hal_volume_info(kBkp, &info), MirtHalVolumeResultNotReady);
    // The other volume is unaffected.
    EXPECT_EQ(mirt_hal_volume_stat(kExt, "/", nullptr), MirtHalVolumeResultOk);
}

TEST(VolumeFactoryImage, FirstMountSeedsTheAssetImageOnce) {
    // With the seed flag set, the first mount copies apps_assets from the asset image into ext,
    // leaving out .keep files. It also gives the volume the factory label.
    Card card(true);
    const fs::path image = fs::path(board_factory_asset_image_path()) / "apps_assets";
    ASSERT_TRUE(fs::is_directory(image));
    size_t folders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(image)) {
        const fs::path relative = fs::relative(entry.path(), image);
        const std::string path = "/apps_assets/" + relative.string();
        MirtHalVolumeEntry stat;
        if (entry.is_directory()) {
            folders++;
            // Each folder must exist and be a folder, and each file must match the image byte for
            // byte.
            EXPECT_EQ(mirt_hal_volume_stat(kExt, path.c_str(), &stat), MirtHalVolumeResultOk)
                << path;
            EXPECT_TRUE(stat.is_dir) << path;
        } else if (entry.path().filename() == ".keep") {
            EXPECT_FALSE(fs::exists(card.ext() + path));
        } else {
            EXPECT_EQ(mirt_hal_volume_stat(kExt, path.c_str(), &stat), MirtHalVolumeResultOk)
                << path;
            EXPECT_EQ(read_host(card.ext() + path), read_host(entry.path().string())) << path;
        }
    }
    EXPECT_GT(folders, 0u);
    MirtHalVolumeInfo info;
    ASSERT_EQ(mirt_hal_volume_info(kExt, &info), MirtHalVolumeResultOk);
    EXPECT_STREQ(info.label, BOARD_FACTORY_VOLUME_LABEL);
    // What the user removes stays removed.
    fs::remove_all(card.ext() + "/apps_assets");
    card.remount(true);
    EXPECT_EQ(mirt_hal_volume_stat(kExt, "/apps_assets", nullptr), MirtHalVolumeResultNoFile);
    // A freshly made file system is not seeded either.
    ASSERT_EQ(mirt_hal_volume_mkfs(kExt), MirtHalVolumeResultOk);
    ASSERT_EQ(mirt_hal_volume_set_label(kExt, "Tarvo SD"), MirtHalVolumeResultOk);
    card.remount(true);
    EXPECT_EQ(mirt_hal_volume_stat(kExt, "/apps_assets", nullptr), MirtHalVolumeResultNoFile);
}

}  // namespace
