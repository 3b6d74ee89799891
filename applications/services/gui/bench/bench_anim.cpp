// One anim_image frame: a timer pass that reads the next 72 x 16 RGB888 frame (3456 bytes)
// through the storage service into the canvas, then the display refresh that shows it. Baseline:
// a pread of the same bytes from the same host file. Both again while another thread keeps the
// storage service busy reading a 64 MiB file in 64 KiB requests.
#include "bench_anim.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"
#include "gui/modules/anim_file.h"
#include "gui/modules/anim_image.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

// There are 60 frames of 3456 bytes. Each timed loop runs 3000 times, and the busy reader cycles
// through a 64 MiB file.
constexpr uint32_t kWidth = 72, kHeight = 16, kFrames = 60;
constexpr size_t kFrameSize = kWidth * kHeight * 3;
constexpr int kRuns = 3000;
constexpr size_t kBigFile = 64u << 20;

// Seven little-endian 32-bit header words (magic, then 0, 0, 3, width, height and frame count)
// followed by the frames. Each frame byte is f * 3 + i truncated to 8 bits, so consecutive frames
// differ.
std::string anim_bytes() {
    std::string out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back(char(v >> (8 * i)));
    };
    for (uint32_t v : {ANIM_FILE_MAGIC, 0u, 0u, 3u, kWidth, kHeight, kFrames}) put(v);
    for (uint32_t f = 0; f < kFrames; f++)
        for (size_t i = 0; i < kFrameSize; i++) out.push_back(char(f * 3 + i));
    return out;
}

struct Figures {
    double anim_ns;
    double pread_ns;
};

// The showing part alone: the canvas invalidated and the display refreshed, no file read.
double show_only_ns(ui_obj* canvas, ui_display* display) {
    auto start = Clock::now();
    for (int i = 0; i < kRuns; i++) {
        ui_obj_invalidate(canvas);
        ui_display_refresh(display);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRuns;
}

// Ten untimed passes come first, then 3000 timed timer-and-refresh passes. The pread baseline
// reads every frame once untimed, then cycles through the 60 frame offsets, so both figures walk
// the same bytes.
Figures measure(ui_display* display, int fd) {
    // fps 0: every timer pass reads and shows one frame.
    for (int i = 0; i < 10; i++) {
        ui_timer_handler();
        ui_display_refresh(display);
    }
    auto start = Clock::now();
    for (int i = 0; i < kRuns; i++) {
        ui_timer_handler();
        ui_display_refresh(display);
    }
    const double anim_ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRuns;
    std::vector<uint8_t> frame(kFrameSize);
    for (uint32_t i = 0; i < kFrames; i++) {  // the same warm-up as the animation had
        if (pread(fd, frame.data(), kFrameSize, off_t(ANIM_FILE_HEADER_SIZE + i * kFrameSize)) < 0)
            break;
    }
    start = Clock::now();
    for (int i = 0; i < kRuns; i++) {
        off_t offset = off_t(ANIM_FILE_HEADER_SIZE + (i % kFrames) * kFrameSize);
        if (pread(fd, frame.data(), kFrameSize, offset) != ssize_t(kFrameSize)) break;
    }
    const double pread_ns =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRuns;
    return {anim_ns, pread_ns};
}

}  // namespace

void bench_anim_figures() {
    StorageHarness storage;
    const std::string host = storage.ext_dir() + "/bench.anim";
    // Both files go into the harness's ext directory on the host, so host and /ext/bench.anim name
    // the same file.
    harness_write_host_file(host, anim_bytes());
    harness_write_host_file(storage.ext_dir() + "/big.bin", std::string(kBigFile, 'x'));

    ui_init(nullptr);
    ui_tick_set(0);
    std::vector<uint8_t> buffer(kFrameSize);
    ui_display* display = ui_display_create(kWidth, kHeight, ui_cf::RGB888);
    ui_display_set_buffer(display, buffer.data(), uint32_t(buffer.size()));
    AnimImage* anim =
        anim_image_alloc(widget_parent_from_obj(ui_display_get_screen_active(display)));
    if (!anim_image_set_source(anim, "/ext/bench.anim")) {
        fprintf(stderr, "bench_anim: cannot load the animation\n");
        ui_deinit();
        return;
    }
    // Opened directly on the host, without the storage service, for the pread baseline.
    const int fd = open(host.c_str(), O_RDONLY);
    const Figures idle = measure(display, fd);
    // The animation is stopped so the passes in show_only_ns read no frames, and it is started
    // again before the busy run.
    anim_image_stop(anim);
    const double show = show_only_ns(ui_obj_get_child(anim_image_get_base(anim), 0), display);
    anim_image_start(anim);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> busy_bytes{0};
    // Reads the big file through the storage service in 64 KiB requests, reopening it after each
    // end of file, until stop is set.
    std::thread reader([&] {
        File* file = storage_file_alloc(storage.storage());
        std::vector<uint8_t> chunk(64 * 1024);
        while (!stop.load()) {
            if (!storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING)) break;
            size_t got;
            while (!stop.load() && (got = storage_file_read(file, chunk.data(), chunk.size())) > 0)
                busy_bytes += got;
            storage_file_close(file);
        }
        storage_file_free(file);
    });
    while (busy_bytes.load() == 0) std::this_thread::yield();  // the reader has started
    const Figures busy = measure(display, fd);
    // The reader is stopped and joined before teardown, so the storage service is no longer in use
    // when the animation and UI are freed.
    stop = true;
    reader.join();
    close(fd);
    anim_image_free(anim);
    ui_deinit();

    // Every figure is nanoseconds per frame, averaged over the 3000 runs.
    printf("\n%-44s %12s %14s\n", "anim_image frame 72x16 (ns per frame)", "measured", "baseline");
    printf("%-44s %12.0f %14.0f  (pread of the 3456-byte frame)\n",
           "read through storage + show, storage idle", idle.anim_ns, idle.pread_ns);
    printf("%-44s %12.0f %14.0f  (pread, same load)\n", "the same, storage busy (64 KiB reads)",
           busy.anim_ns, busy.pread_ns);
    printf("%-44s %12.0f %14s  (of the first row: the refresh alone)\n", "show only, no read", show,
           "");
}
