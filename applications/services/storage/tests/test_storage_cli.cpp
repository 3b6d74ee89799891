// The `storage` command, run in a command thread with a pipe as its standard input and output.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "applications/services/storage/storage_cli.h"
#include "applications/services/storage/tests/storage_fixture.h"
#include "containers/pipe/pipe.h"
#include "mirt/core/stdio.h"
#include "mirt/core/thread.h"

namespace fs = std::filesystem;

namespace {

// What the command thread needs: its own pipe side and the command line. It lives on run_command's
// stack until the join.
struct CommandRun {
    PipeSide* side;
    std::string line;
};

int32_t command_thread(void* context) {
    CommandRun* run = static_cast<CommandRun*>(context);
    // Standard input and output of this thread go through the pipe, so the command's prints reach
    // the user side.
    pipe_install_as_stdio(run->side);
    MirtString* args = mirt_string_alloc_set_str(run->line.c_str());
    storage_command(run->side, args, nullptr);
    mirt_string_free(args);
    mirt_flush();
    // Freeing the command's side is the hang-up that ends the receive loop in run_command.
    pipe_free(run->side);
    return 0;
}

// Everything the command printed; `input` is what the user typed. With `hang_up` the user
// leaves right after typing and the output is not read.
std::string run_command(const std::string& line, const std::string& input = "",
                        bool hang_up = false) {
    // All of input is sent before the command thread starts, so it waits buffered in the pipe.
    PipeSideBundle bundle = pipe_alloc(16384, 1);
    if (!input.empty()) pipe_send(bundle.alices_side, input.data(), input.size());
    // The user side is gone before the command runs; the command still has the buffered input and
    // then sees a hang-up.
    if (hang_up) pipe_free(bundle.alices_side);
    CommandRun run = {bundle.bobs_side, line};
    MirtThread* thread =
        mirt_thread_alloc_ex("StorageCmd", STORAGE_CLI_STACK_SIZE, command_thread, &run);
    mirt_thread_start(thread);
    std::string output;
    char c;
    while (!hang_up && pipe_receive(bundle.alices_side, &c, 1) == 1) output.push_back(c);
    mirt_thread_join(thread);
    mirt_thread_free(thread);
    if (!hang_up) pipe_free(bundle.alices_side);
    return output;
}

// The fixed start of the usage text; rfind(kUsageHead, 0) == 0 checks that the output begins with
// it.
const char kUsageHead[] =
    "Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\n"
    "Cmd list:\r\n";

class StorageCommand : public ::testing::Test {
protected:
    StorageHarness harness;
    void SetUp() override {
        // Every test starts with this tree in the /ext folder: nested files, an empty folder and a
        // name with a space.
        fs::create_directories(host("dir/sub"));
        fs::create_directories(host("empty"));
        harness_write_host_file(host("dir/a.txt"), "hello");
        harness_write_host_file(host("dir/sub/deep.txt"), "deep");
        harness_write_host_file(host("with space.txt"), "spaced");
    }
    std::string host(const std::string& name) { return harness.ext_dir() + "/" + name; }
};

TEST_F(StorageCommand, UsageForMissingOrUnknownCommands) {
    // An empty line, a command without a path, an unknown command and blanks all get the usage
    // text.
    for (const char* line : {"", "list", "bogus /ext", "  "}) {
        const std::string output = run_command(line);
        EXPECT_EQ(output.rfind(kUsageHead, 0), 0u) << line;
        EXPECT_NE(output.find("\tlist\t\t - list files and dirs\r\n"), std::string::npos);
        EXPECT_NE(output.find("\ttimestamp\t - last modification timestamp\r\n"),
                  std::string::npos);
        EXPECT_NE(output.find("\tmkfs\t\t - create filesystem, path must be \"/\"\r\n"),
                  std::string::npos);
    }
}

TEST_F(StorageCommand, OneShotCommands) {
    const struct {
        const char* line;
        const char* expected;  // regular expression of the whole output
    } cases[] = {
        {"list /", "\t\\[D\\] bkp\r\n\t\\[D\\] ext\r\n"},
        {"list /ext/nothing", "Storage error: file/dir not exist\r\n"},
        {"list /ext/empty", "\tEmpty\r\n"},
        {"list /usb", "Storage error: invalid name/path\r\n"},
        {"stat /", "Storage\r\n"},
        {"stat /bkp", "Storage, read-only, 262144KiB total, [0-9]+KiB free\r\n"},
        {"stat /ext/dir", "Directory\r\n"},
        {"stat /ext/dir/a.txt", "File, size: 5b\r\n"},
        {"stat \"/ext/with space.txt\"", "File, size: 6b\r\n"},
        {"stat /ext/../x", "Storage error: invalid name/path\r\n"},
        {"read /ext/dir/a.txt", "Size: 5\r\nhello\r\n"},
        {"read /ext/none", "Storage error: file/dir not exist\r\n"},
        {"md5 /ext/dir/a.txt", "5d41402abc4b2a76b9719d911017c592\r\n"},
        {"md5 /ext/dir", "Storage error: file/dir not exist\r\n"},
        {"timestamp /ext", "Timestamp [0-9]+\r\n"},
        {"timestamp /nowhere", "Invalid arguments\r\n"},
        {"info /bkp",
         "Label: Tarvo SD\r\nType: EXFAT\r\nTotal: 262144KiB\r\nFree: [0-9]+KiB\r\nUsed: "
         "[0-9]+KiB\r\nID: 15DV SIMMC v1.0\r\nSN: [0-9a-f]{4,8} 06/2025\r\n"},
        {"info /ext/dir", "Label: Tarvo SD\r\nType: EXFAT\r\n(.|\r|\n)*"},
        {"mkdir /ext/dir", "Storage error: file/dir already exist\r\n"},
        {"remove /ext/dir", "Storage error: access denied\r\n"},
        {"copy /ext/dir/a.txt", "Usage:(.|\r|\n)*"},
        {"write_chunk /ext/c.bin many", "Usage:(.|\r|\n)*"},
        {"read_chunks /ext/dir/a.txt x", "Usage:(.|\r|\n)*"},
    };
    // regex_match must match the whole output; "(.|\r|\n)*" takes the rest because '.' does not
    // match line ends. The /bkp total of 262144KiB is the fixture's 256 MiB backup limit.
    for (const auto& c : cases) {
        const std::string output = run_command(c.line);
        EXPECT_TRUE(std::regex_match(output, std::regex(c.expected)))
            << c.line << "\n got: " << output;
    }
}

TEST_F(StorageCommand, ChangingCommands) {
    // Each successful change prints nothing; every step relies on the ones before it.
    EXPECT_EQ(run_command("mkdir /ext/new"), "");
    EXPECT_TRUE(fs::is_directory(host("new")));
    EXPECT_EQ(run_command("copy /ext/dir/a.txt /ext/new/b.txt"), "");
    EXPECT_EQ(harness_read_host_file(host("new/b.txt")), "hello");
    EXPECT_EQ(run_command("copy /ext/dir/a.txt /ext/new/b.txt"),
              "Storage error: file/dir already exist\r\n");
    EXPECT_EQ(run_command("rename /ext/new/b.txt \"/ext/new/c d.txt\""), "");
    EXPECT_EQ(harness_read_host_file(host("new/c d.txt")), "hello");
    EXPECT_FALSE(fs::exists(host("new/b.txt")));
    EXPECT_EQ(run_command("remove \"/ext/new/c d.txt\""), "");
    EXPECT_EQ(run_command("remove /ext/new"), "");
    EXPECT_FALSE(fs::exists(host("new")));

    const std::string tree = run_command("tree /ext/dir");
    for (const char* line : {"\t[F] /ext/dir/a.txt 5b\r\n", "\t[D] /ext/dir/sub\r\n",
                             "\t[F] /ext/dir/sub/deep.txt 4b\r\n"}) {
        EXPECT_NE(tree.find(line), std::string::npos) << tree;
    }
    const std::string all = run_command("tree /");
    // tree / lists /bkp first, reported as Empty, then /ext.
    EXPECT_EQ(all.rfind("\t[D] /bkp\r\n\tEmpty\r\n\t[D] /ext\r\n", 0), 0u) << all;
    EXPECT_NE(all.find("\t[F] /ext/dir/sub/deep.txt 4b\r\n"), std::string::npos);
}

TEST_F(StorageCommand, DataFromAndToThePipe) {
    // write_chunk takes exactly the given number of bytes from the input and answers Ready.
    EXPECT_EQ(run_command("write_chunk /ext/c.bin 10", "0123456789"), "Ready\r\n");
    EXPECT_EQ(harness_read_host_file(host("c.bin")), "0123456789");
    // A transfer cut short by a hang-up keeps the bytes that came.
    EXPECT_EQ(run_command("write_chunk /ext/c.bin 5", "ab", true), "");
    // The two bytes were appended to the ten already there, giving 12 bytes, although the output
    // was not read.
    EXPECT_EQ(harness_read_host_file(host("c.bin")), "0123456789ab");
    // Blocks of 5 over 12 bytes give 5, 5 and 2. Each block follows a Ready? prompt answered by
    // one input byte, which is why there are three dots.
    EXPECT_EQ(run_command("read_chunks /ext/c.bin 5", "..."),
              "Size: 12\r\n\r\nReady?\r\n01234\r\nReady?\r\n56789\r\nReady?\r\nab");
    // A block larger than the heap could hold is sent in pieces.
    EXPECT_EQ(run_command("read_chunks /ext/c.bin 4000000000", "."),
              "Size: 12\r\n\r\nReady?\r\n0123456789ab");
    // Ctrl+C (0x03) ends the text; the bytes after it are dropped. The line break is echoed back
    // as typed.
    EXPECT_EQ(run_command("write /ext/w.txt", "hi\r\nthere\x03ignored"),
              "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n"
              "hi\r\nthere\r\n");
    EXPECT_EQ(harness_read_host_file(host("w.txt")), "hi\r\nthere");
}

TEST_F(StorageCommand, FormatAsksFirst) {
    const std::string question =
        "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n";
    // Answers other than y or n are skipped: 'x' then 'N' cancels, '?' then 'y' formats, so the
    // answer is case-insensitive.
    EXPECT_EQ(run_command("format /ext", "xN"), question + "Cancelled.\r\n");
    EXPECT_TRUE(fs::exists(host("dir/a.txt")));
    EXPECT_EQ(run_command("format /ext", "?y"),
              question + "Formatting, please wait...\r\nPatition was successfully formatted.\r\n");
    EXPECT_FALSE(fs::exists(host("dir")));
    // A backup file that must survive the cancelled format, and also the refused one, since the
    // backup is read-only.
    harness_write_host_file(harness.bkp_dir() + "/crypto_backup.bin", "keys");
    EXPECT_EQ(run_command("format /bkp", "n"),
              "Formatting \"/bkp\", All data will be lost! Are you sure (y/n)?\r\n"
              "Cancelled.\r\n");
    EXPECT_EQ(harness_read_host_file(harness.bkp_dir() + "/crypto_backup.bin"), "keys");
    EXPECT_EQ(run_command("format /bkp", "y"),
              "Formatting \"/bkp\", All data will be lost! Are you sure (y/n)?\r\n"
              "Formatting, please wait...\r\nStorage error: access denied\r\n");
    EXPECT_EQ(run_command("mkfs /ext", "n"),
              "Creating filesystem on \"/ext\". All data will be lost and device will be "
              "rebooted! Are you sure (y/n)?\r\nCancelled.\r\n");
    // Clears the backup's read-only flag before the confirmed mkfs, which then fails on the path
    // "/ext" since mkfs wants "/".
    storage_backup_set_readonly(harness.storage(), false);
    EXPECT_EQ(run_command("mkfs /ext", "Y"),
              "Creating filesystem on \"/ext\". All data will be lost and device will be "
              "rebooted! Are you sure (y/n)?\r\nCreating filesystem, please wait...\r\n"
              "Storage error: invalid name/path\r\n");
}

// Writes a ustar archive. A name ending in '/' becomes a directory of size 0, any other name a
// regular file with its content. Results of the archive calls are not checked.
void write_tar(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
    struct archive* writer = archive_write_new();
    archive_write_set_format_ustar(writer);
    archive_write_open_filename(writer, path.c_str());
    for (const auto& [name, content] : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        const bool dir = name.back() == '/';
        archive_entry_set_filetype(entry, dir ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, dir ? 0 : (la_int64_t)content.size());
        archive_write_header(writer, entry);
        if (!dir) archive_write_data(writer, content.data(), content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

TEST_F(StorageCommand, ExtractUnpacksIntoTheVolume) {
    write_tar(host("pack.tar"), {{"pkg/", ""}, {"pkg/readme.txt", "read me"}, {"top.bin", "top"}});
    // Each entry is listed as D or F in archive order; the tick count varies, so it is matched as
    // digits.
    const std::string output = run_command("extract /ext/pack.tar /ext/out");
    EXPECT_TRUE(std::regex_match(
        output, std::regex("Unpacking to /ext/out\r\n\tD pkg/\r\n\tF pkg/readme.txt\r\n\tF "
                           "top.bin\r\nDecompression success in [0-9]+ ticks \r\n")))
        << output;
    EXPECT_EQ(harness_read_host_file(host("out/pkg/readme.txt")), "read me");
    EXPECT_EQ(harness_read_host_file(host("out/top.bin")), "top");

    // An entry that climbs out of the destination fails and writes nothing outside.
    write_tar(host("evil.tar"), {{"../../../escape.txt", "gotcha"}});
    const std::string evil = run_command("extract /ext/evil.tar /ext/out2");
    // The entry climbs three levels above /ext/out2, above the harness root itself; extraction
    // must fail and neither checked place may hold the file.
    EXPECT_NE(evil.find("Decompression failed"), std::string::npos) << evil;
    EXPECT_FALSE(fs::exists(harness.root() + "/escape.txt"));
    EXPECT_FALSE(fs::exists(harness.ext_dir() + "/escape.txt"));

    EXPECT_EQ(run_command("extract /ext/none.tar /ext/out"), "Failed to open archive\r\n");
    // Without a destination the answer is the same as for a missing archive.
    EXPECT_EQ(run_command("extract /ext/pack.tar"), "Failed to open archive\r\n");
}

}  // namespace
