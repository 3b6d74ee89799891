/*
 * Implements the "storage" CLI command. storage_command reads a command word and a path, which may
 * be quoted, and looks the word up in kCommands. It opens the storage record around the handler
 * call and passes the remaining arguments on. Handlers print text through mirt stdout and send raw
 * file bytes straight to the pipe, flushing stdout first so both arrive in order. Interactive
 * handlers read from the same pipe: a byte at a time for confirmations and typed text, and in
 * bounded pieces for chunked transfers. storage_cli_register starts a short thread that adds the
 * command to the CLI registry and is freed once it stops.
 */
#include "applications/services/storage/storage_cli.h"

#include <cstdio>
#include <cstring>

#include "applications/services/storage/storage.h"
#include "cli/cli.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/stdio.h"
#include "mirt/core/thread.h"
#include "mirt_hal/nvm.h"
#include "mirt_hal/power.h"
#include "toolbox/dir_walk.h"
#include "toolbox/md5_calc.h"
#include "toolbox/strint.h"

namespace {

// Name buffer for list, terminator included; longer names come back truncated by storage_dir_read.
constexpr size_t kNameLength = 256;
// Cap on the heap buffer of write_chunk and read_chunks, however large a size the user asks for.
constexpr size_t kChunkReceive = 1024;
// Stack buffer of read; a read that answers fewer bytes than this marks the end of the file.
constexpr size_t kReadPiece = 128;
// write batches typed bytes into blocks of this size before each storage request.
constexpr size_t kWriteBlock = 512;
// The byte a terminal sends for Ctrl+C; write stops on it without storing it.
constexpr char kCtrlC = 3;

typedef void (*StorageCliHandler)(PipeSide* pipe, Storage* storage, const char* path,
                                  MirtString* args);

typedef struct {
    const char* name;
    const char* help;
    StorageCliHandler handler;
} StorageCliCommand;

void print_error(FS_Error error) {
    mirt_printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

// Sends raw bytes after what stdout buffered.
void send_raw(PipeSide* pipe, const void* data, size_t size) {
    // Without this flush, the "Size:" line of read could reach the pipe after the file bytes it
    // announces.
    mirt_flush();
    pipe_send(pipe, data, size);
}

// y/Y true, n/N false; other bytes are ignored; a broken pipe cancels.
bool confirm(PipeSide* pipe) {
    for (;;) {
        char c = 0;
        if (pipe_receive(pipe, &c, 1) != 1) return false;
        if (c == 'y' || c == 'Y') return true;
        if (c == 'n' || c == 'N') return false;
    }
}

void print_entry(const char* name, const FileInfo* info) {
    if (file_info_is_dir(info)) {
        mirt_printf("\t[D] %s\r\n", name);
    } else {
        mirt_printf("\t[F] %s %lub\r\n", name, (unsigned long)info->size);
    }
}

void cmd_list(PipeSide*, Storage* storage, const char* path, MirtString*) {
    // "/" is not a directory the service opens, so the two roots are printed by hand.
    if (strcmp(path, "/") == 0) {
        mirt_puts("\t[D] bkp\r");
        mirt_puts("\t[D] ext\r");
        return;
    }
    File* dir = storage_file_alloc(storage);
    if (storage_dir_open(dir, path)) {
        FileInfo info;
        char name[kNameLength];
        bool any = false;
        // Ends at the first false, which is either the end of the directory or a read error; a
        // read error is not printed here.
        while (storage_dir_read(dir, &info, name, sizeof(name))) {
            any = true;
            print_entry(name, &info);
        }
        if (!any) mirt_puts("\tEmpty\r");
    } else {
        print_error(storage_file_get_error(dir));
    }
    // Closed even when the open failed, because storage_dir_open marks the handle open before it
    // asks.
    storage_dir_close(dir);
    storage_file_free(dir);
}

void tree_one(Storage* storage, const char* path) {
    DirWalk* walk = dir_walk_alloc(storage);
    MirtString* name = mirt_string_alloc();
    if (dir_walk_open(walk, path)) {
        FileInfo info;
        bool any = false;
        for (;;) {
            // dir_walk_read descends into subdirectories; entries printed before an error stay
            // printed.
            const DirWalkResult result = dir_walk_read(walk, name, &info);
            if (result == DirWalkLast) break;
            if (result == DirWalkError) {
                print_error(dir_walk_get_error(walk));
                break;
            }
            any = true;
            print_entry(mirt_string_get_cstr(name), &info);
        }
        if (!any) mirt_puts("\tEmpty\r");
    } else {
        print_error(dir_walk_get_error(walk));
    }
    dir_walk_close(walk);
    mirt_string_free(name);
    dir_walk_free(walk);
}

void cmd_tree(PipeSide*, Storage* storage, const char* path, MirtString*) {
    // At the root both volumes are walked, each under its own heading line.
    if (strcmp(path, "/") == 0) {
        mirt_puts("\t[D] " STORAGE_BKP_PATH_PREFIX "\r");
        tree_one(storage, STORAGE_BKP_PATH_PREFIX);
        mirt_puts("\t[D] " STORAGE_EXT_PATH_PREFIX "\r");
        tree_one(storage, STORAGE_EXT_PATH_PREFIX);
        return;
    }
    tree_one(storage, path);
}

void cmd_read(PipeSide* pipe, Storage* storage, const char* path, MirtString*) {
    File* file = storage_file_alloc(storage);
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        mirt_printf("Size: %lu\r\n", (unsigned long)storage_file_size(file));
        uint8_t buffer[kReadPiece];
        for (;;) {
            // Example: a 300-byte file goes out as 128, 128 and 44 bytes, and the short last piece
            // stops the loop. A 256-byte file needs a third read, which answers 0.
            const size_t got = storage_file_read(file, buffer, sizeof(buffer));
            if (got) send_raw(pipe, buffer, got);
            if (got < sizeof(buffer) || storage_file_get_error(file) != FSE_OK) break;
        }
        mirt_puts("\r");
    } else {
        print_error(storage_file_get_error(file));
    }
    // Freeing also closes the handle, which covers the failed-open path too.
    storage_file_free(file);
}

void cmd_write(PipeSide* pipe, Storage* storage, const char* path, MirtString*) {
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_error(storage_file_get_error(file));
        storage_file_free(file);
        return;
    }
    mirt_puts("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r");
    mirt_flush();
    uint8_t* block = static_cast<uint8_t*>(mirt_malloc(kWriteBlock));
    size_t used = 0;
    bool ok = true;
    for (;;) {
        char c = 0;
        // A failed receive or Ctrl+C ends input; the Ctrl+C byte is neither echoed nor stored.
        if (pipe_receive(pipe, &c, 1) != 1 || c == kCtrlC) break;
        // Each typed byte is echoed at once, before it reaches the file.
        send_raw(pipe, &c, 1);
        block[used++] = (uint8_t)c;
        // Example: 1030 typed bytes make writes of 512 and 512 in the loop and 6 at the end. A
        // short write ends input at once.
        if (used == kWriteBlock) {
            ok = storage_file_write(file, block, used) == used;
            used = 0;
            if (!ok) break;
        }
    }
    // The partial block left when input ends is written here, but only if no earlier write failed.
    if (ok && used) ok = storage_file_write(file, block, used) == used;
    if (!ok) print_error(storage_file_get_error(file));
    mirt_free(block);
    mirt_puts("\r");
    storage_file_free(file);
}

void cmd_write_chunk(PipeSide* pipe, Storage* storage, const char* path, MirtString* args);
void cmd_read_chunks(PipeSide* pipe, Storage* storage, const char* path, MirtString* args);

void cmd_md5(PipeSide*, Storage* storage, const char* path, MirtString*) {
    File* file = storage_file_alloc(storage);
    MirtString* digest = mirt_string_alloc();
    FS_Error error = FSE_OK;
    // The helper opens the file through the given handle and reports a failure through `error`.
    if (md5_string_calc_file(file, path, digest, &error)) {
        mirt_printf("%s\r\n", mirt_string_get_cstr(digest));
    } else {
        print_error(error);
    }
    mirt_string_free(digest);
    storage_file_free(file);
}

void cmd_stat(PipeSide*, Storage* storage, const char* path, MirtString*) {
    if (strcmp(path, "/") == 0) {
        mirt_puts("Storage\r");
        return;
    }
    // The two volume roots answer with volume space rather than a stat of the path. Sizes are
    // divided down to KiB, so 1023 bytes free shows as 0.
    if (strcmp(path, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(path, STORAGE_BKP_PATH_PREFIX) == 0) {
        uint64_t total = 0;
        uint64_t free_space = 0;
        bool read_only = false;
        const FS_Error error =
            storage_common_fs_info(storage, path, &total, &free_space, &read_only);
        if (error != FSE_OK) {
            print_error(error);
            return;
        }
        mirt_printf("Storage%s, %luKiB total, %luKiB free\r\n", read_only ? ", read-only" : "",
                    (unsigned long)(total / 1024), (unsigned long)(free_space / 1024));
        return;
    }
    FileInfo info;
    const FS_Error error = storage_common_stat(storage, path, &info);
    if (error != FSE_OK) {
        print_error(error);
    } else if (file_info_is_dir(&info)) {
        mirt_puts("Directory\r");
    } else {
        mirt_printf("File, size: %lub\r\n", (unsigned long)info.size);
    }
}

void cmd_info(PipeSide*, Storage* storage, const char* path, MirtString*) {
    SDInfo info;
    const FS_Error error = storage_sd_info(storage, path, &info);
    if (error != FSE_OK) {
        print_error(error);
        return;
    }
    // Used is derived as kb_total minus kb_free; for example, 1000 total and 250 free show 750
    // used.
    mirt_printf(
        "Label: %s\r\nType: %s\r\nTotal: %luKiB\r\nFree: %luKiB\r\nUsed: %luKiB\r\n"
        "ID: %02x%s %s v%i.%i\r\nSN: %04lx %02i/%i\r\n",
        info.label, sd_api_get_fs_type_text(info.fs_type), (unsigned long)info.kb_total,
        (unsigned long)info.kb_free, (unsigned long)(info.kb_total - info.kb_free),
        info.manufacturer_id, info.oem_id, info.product_name, info.product_revision_major,
        info.product_revision_minor, (unsigned long)info.product_serial_number,
        info.manufacturing_month, info.manufacturing_year);
}

// The second path of copy and rename.
bool second_path(MirtString* args, MirtString* out) {
    // False when no further argument exists or it is empty, so copy and rename print the usage
    // instead.
    return args_read_probably_quoted_string_and_trim(args, out) && !mirt_string_empty(out);
}

// Declared early because copy and rename call it, while its body iterates kCommands, which is
// defined further down.
void print_usage();

void cmd_copy(PipeSide*, Storage* storage, const char* path, MirtString* args) {
    MirtString* target = mirt_string_alloc();
    if (!second_path(args, target)) {
        print_usage();
    } else {
        const FS_Error error = storage_common_copy(storage, path, mirt_string_get_cstr(target));
        if (error != FSE_OK) print_error(error);
    }
    mirt_string_free(target);
}

void cmd_rename(PipeSide*, Storage* storage, const char* path, MirtString* args) {
    MirtString* target = mirt_string_alloc();
    if (!second_path(args, target)) {
        print_usage();
    } else {
        const FS_Error error = storage_common_rename(storage, path, mirt_string_get_cstr(target));
        if (error != FSE_OK) print_error(error);
    }
    mirt_string_free(target);
}

void cmd_remove(PipeSide*, Storage* storage, const char* path, MirtString*) {
    const FS_Error error = storage_common_remove(storage, path);
    if (error != FSE_OK) print_error(error);
}

void cmd_mkdir(PipeSide*, Storage* storage, const char* path, MirtString*) {
    const FS_Error error = storage_common_mkdir(storage, path);
    if (error != FSE_OK) print_error(error);
}

void cmd_timestamp(PipeSide*, Storage* storage, const char* path, MirtString*) {
    uint32_t timestamp = 0;
    // Any error prints the same "Invalid arguments" text, not the error description.
    if (storage_common_timestamp(storage, path, &timestamp) == FSE_OK) {
        mirt_printf("Timestamp %lu\r\n", (unsigned long)timestamp);
    } else {
        mirt_puts("Invalid arguments\r");
    }
}

void cmd_extract(PipeSide* pipe, Storage* storage, const char* path, MirtString* args);

void cmd_format(PipeSide* pipe, Storage* storage, const char* path, MirtString*) {
    mirt_printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", path);
    // The flush puts the prompt out before confirm blocks on input.
    mirt_flush();
    if (!confirm(pipe)) {
        mirt_puts("Cancelled.\r");
        return;
    }
    mirt_puts("Formatting, please wait...\r");
    mirt_flush();
    const FS_Error error = storage_sd_format(storage, path);
    if (error != FSE_OK) {
        print_error(error);
    } else {
        mirt_puts("Patition was successfully formatted.\r");
    }
}

void cmd_mkfs(PipeSide* pipe, Storage* storage, const char* path, MirtString*) {
    mirt_printf(
        "Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are "
        "you sure (y/n)?\r\n",
        path);
    mirt_flush();
    if (!confirm(pipe)) {
        mirt_puts("Cancelled.\r");
        return;
    }
    mirt_puts("Creating filesystem, please wait...\r");
    mirt_flush();
    // On success the code goes on to the NVM reset and the power reset; on failure nothing is
    // reset.
    const FS_Error error = storage_sd_make_filesystem(storage, path);
    if (error != FSE_OK) {
        print_error(error);
        return;
    }
    mirt_puts("Filesystem was successfully created.\r");
    mirt_hal_nvm_reset();
    mirt_puts("Rebooting...\r");
    mirt_flush();
    // The 100 ms pause comes after the flush and before the power reset.
    mirt_delay_ms(100);
    mirt_hal_power_reset();
}

// The lookup in storage_command compares every entry and keeps the last match. The names are
// distinct, so order only affects the usage listing.
const StorageCliCommand kCommands[] = {
    {"write_chunk",
     "read data from cli and append it to file, <args> should contain how many bytes you want to "
     "write",
     cmd_write_chunk},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many "
     "bytes you want to read in block",
     cmd_read_chunks},
    {"list", "list files and dirs", cmd_list},
    {"md5", "md5 hash of the file", cmd_md5},
    {"stat", "info about file or dir", cmd_stat},
    {"info", "get FS info", cmd_info},
    {"tree", "list files and dirs, recursive", cmd_tree},
    {"read", "read text from file and print file size and content to cli", cmd_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", cmd_write},
    {"copy", "copy file to new file, <args> must contain new path", cmd_copy},
    {"remove", "delete the file or directory", cmd_remove},
    {"rename", "move file to new file, <args> must contain new path", cmd_rename},
    {"mkdir", "creates a new directory", cmd_mkdir},
    {"timestamp", "last modification timestamp", cmd_timestamp},
    {"extract", "extract tar archive to destination", cmd_extract},
    {"format", "format filesystem on specified partition", cmd_format},
    {"mkfs", "create filesystem, path must be \"/\"", cmd_mkfs},
};

void print_usage() {
    mirt_puts("Usage:\r");
    mirt_puts("storage <cmd> <path> <args>\r");
    mirt_puts("The path must start with /bkp or /ext\r");
    mirt_puts("Cmd list:\r");
    for (const StorageCliCommand& command : kCommands) {
        // Names of up to 8 characters get two tabs and longer ones get one: "list" gets two,
        // "write_chunk" gets one.
        const char* padding = strlen(command.name) <= 8 ? "\t\t" : "\t";
        mirt_printf("\t%s%s - %s\r\n", command.name, padding, command.help);
    }
}

void cmd_write_chunk(PipeSide* pipe, Storage* storage, const char* path, MirtString* args) {
    uint32_t size = 0;
    // The size must be a decimal number in the remaining arguments; anything else prints the usage
    // before the file is touched.
    if (strint_to_uint32(mirt_string_get_cstr(args), nullptr, &size, 10) != StrintParseNoError) {
        print_usage();
        return;
    }
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_error(storage_file_get_error(file));
        storage_file_free(file);
        return;
    }
    // "Ready" is flushed before the first receive, so the sender sees it before any byte is
    // awaited.
    mirt_puts("Ready\r");
    mirt_flush();
    uint8_t* buffer = static_cast<uint8_t*>(mirt_malloc(kChunkReceive));
    while (size > 0) {
        const size_t want = size < kChunkReceive ? size : kChunkReceive;
        // What arrived is written before the shortness test, so a short receive still keeps its
        // bytes. Example: size 2500 takes 1024, 1024 and 452.
        const size_t got = pipe_receive(pipe, buffer, want);
        const size_t put = storage_file_write(file, buffer, got);
        if (put != got) {
            print_error(storage_file_get_error(file));
            break;
        }
        // Fewer bytes than asked ends the transfer without a message. A size of 0 skips the loop
        // and writes nothing.
        if (got < want) break;
        size -= (uint32_t)got;
    }
    mirt_free(buffer);
    storage_file_free(file);
}

void cmd_read_chunks(PipeSide* pipe, Storage* storage, const char* path, MirtString* args) {
    unsigned long block = 0;
    // block must parse as a positive decimal. With 0, block_left would always be 0 and each prompt
    // would send nothing, so it is rejected.
    if (sscanf(mirt_string_get_cstr(args), "%lu", &block) != 1 || block == 0) {
        print_usage();
        return;
    }
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_error(storage_file_get_error(file));
        storage_file_free(file);
        return;
    }
    uint64_t left = storage_file_size(file);
    mirt_printf("Size: %llu\r\n", (unsigned long long)left);
    // The block the user asked for goes out in pieces: its size is theirs, the heap is not.
    const size_t piece_size = block < kChunkReceive ? (size_t)block : kChunkReceive;
    uint8_t* buffer = static_cast<uint8_t*>(mirt_malloc(piece_size));
    bool failed = false;
    while (left > 0 && !failed) {
        mirt_puts("\r\nReady?\r");
        mirt_flush();
        char c = 0;
        // Any byte answers the prompt; a failed receive ends the transfer.
        if (pipe_receive(pipe, &c, 1) != 1) break;
        // Example: a 3000-byte file with block 2048 sends 1024 and 1024 after the first prompt,
        // then 952 after the second.
        uint64_t block_left = left < block ? left : (uint64_t)block;
        while (block_left > 0) {
            const size_t want = block_left < piece_size ? (size_t)block_left : piece_size;
            const size_t got = storage_file_read(file, buffer, want);
            send_raw(pipe, buffer, got);
            left -= got;
            block_left -= got;
            // A short read prints the error and stops both loops; the bytes already read have been
            // sent.
            if (got < want) {
                print_error(storage_file_get_error(file));
                failed = true;
                break;
            }
        }
    }
    mirt_free(buffer);
    storage_file_free(file);
}

}  // namespace

// Declared at file scope, outside the anonymous namespace, so the call below reaches the external
// function of that name.
void storage_cli_extract(PipeSide* pipe, Storage* storage, const char* path, MirtString* args);

namespace {

void cmd_extract(PipeSide* pipe, Storage* storage, const char* path, MirtString* args) {
    storage_cli_extract(pipe, storage, path, args);
}

}  // namespace

void storage_command(PipeSide* pipe, MirtString* args, void*) {
    mirt_check(args);
    MirtString* cmd = mirt_string_alloc();
    MirtString* path = mirt_string_alloc();
    // The do/while(false) lets each failure break out to the shared flush and frees.
    do {
        if (!args_read_string_and_trim(args, cmd) || mirt_string_empty(cmd) ||
            !args_read_probably_quoted_string_and_trim(args, path) || mirt_string_empty(path)) {
            print_usage();
            break;
        }
        const StorageCliCommand* found = nullptr;
        for (const StorageCliCommand& command : kCommands) {
            if (mirt_string_equal_str(cmd, command.name)) found = &command;
        }
        if (!found) {
            print_usage();
            break;
        }
        // The storage record is opened only after a command matched, and closed once the handler
        // returns.
        Storage* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
        found->handler(pipe, storage, mirt_string_get_cstr(path), args);
        mirt_record_close(RECORD_STORAGE);
    } while (false);
    mirt_flush();
    mirt_string_free(path);
    mirt_string_free(cmd);
}

namespace {

int32_t register_thread(void*) {
    // Runs once: adds "storage" to the CLI registry with STORAGE_CLI_STACK_SIZE as the command's
    // stack, then returns so the thread stops.
    CliRegistry* registry = static_cast<CliRegistry*>(mirt_record_open(RECORD_CLI));
    cli_registry_add_command_ex(registry, "storage", CliCommandFlagDefault, storage_command,
                                nullptr, STORAGE_CLI_STACK_SIZE);
    mirt_record_close(RECORD_CLI);
    return 0;
}

void register_thread_state(MirtThread* thread, MirtThreadState state, void*) {
    // The registration thread is freed from its own stop callback; storage_cli_register keeps no
    // pointer to it.
    if (state == MirtThreadStateStopped) mirt_thread_free(thread);
}

}  // namespace

void storage_cli_register() {
    // Returns without waiting; the command becomes available once this thread has run.
    MirtThread* thread = mirt_thread_alloc_ex("StorageCliReg", 1024, register_thread, nullptr);
    mirt_thread_set_appid(thread, "storage");
    mirt_thread_set_state_callback(thread, register_thread_state);
    mirt_thread_start(thread);
}
