// `./dravik bench gui`: the display path's costs, each beside its baseline from the same run.
// 1. The front encoder (gamma, pixel order, word encoding) against a plain memcpy of the frame.
// 2. Full redraws of the reference screens in instructions (callgrind), alone and followed by
//    the display services' conversion to panel data, beside the widely used library's figures.
// 3. Input-to-photon latency on the simulator: a key pressed on the board until the panel model
//    shows the changed frame, beside its floor (one 8 ms tick plus one 16 ms refresh) and the
//    cost of one look at the panel, and a mode switch move until the new application shows, beside
//    the desktop's two 100 ms timers (latency.py).
// 4. One anim_image frame read through the storage service and shown, beside a plain pread of the
//    same bytes, idle and with the storage service busy (bench_anim.cpp).
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>
#include <valgrind/valgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "back_display/back_display_rules.h"
#include "bench_anim.h"
#include "front_display/led_driver.h"
#include "screens.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_per_run(int runs, void (*body)(int)) {
    const auto start = Clock::now();
    for (int i = 0; i < runs; i++) body(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
}

uint8_t g_frame[FRONT_DISPLAY_FRAME_SIZE];
uint8_t g_copy[LED_DRIVER_STREAM_SIZE];
uint8_t g_stream[LED_DRIVER_STREAM_SIZE];
uint16_t g_gamma[256];
uint16_t g_index[LED_DRIVER_SLOTS];
volatile uint8_t g_sink;

void encoder_figures() {
    for (uint32_t i = 0; i < sizeof g_frame; i++) g_frame[i] = (uint8_t)(i * 7 + 3);
    front_display_gamma_lut_generate(g_gamma, 100, FRONT_DISPLAY_GAMMA);
    front_display_index_lut_generate(g_index);
    const int runs = 20000;
    // One untimed pass each first, so that no figure pays for first touches of its buffers.
    memcpy(g_copy, g_stream, sizeof g_stream);
    led_driver_encode_buffer(g_stream, g_frame, g_gamma, g_index);
    const double copy = ns_per_run(runs, [](int i) {
        g_frame[0] = (uint8_t)i;
        memcpy(g_copy, g_frame, sizeof g_frame);
        g_sink = g_copy[i % sizeof g_frame];
    });
    const double copy_stream = ns_per_run(runs, [](int i) {
        g_stream[0] = (uint8_t)i;
        memcpy(g_copy, g_stream, sizeof g_stream);
        g_sink = g_copy[i % sizeof g_stream];
    });
    const double encode = ns_per_run(runs, [](int i) {
        g_frame[0] = (uint8_t)i;
        led_driver_encode_buffer(g_stream, g_frame, g_gamma, g_index);
        g_sink = g_stream[i % sizeof g_stream];
    });
    printf("%-44s %12s %14s\n", "front encoder (ns per frame)", "measured", "baseline");
    printf("%-44s %12.0f %14.0f  (memcpy of the 3456-byte frame)\n", "encode 72x16 frame", encode,
           copy);
    printf("%-44s %12s %14.0f  (memcpy of the 13824-byte stream)\n", "", "", copy_stream);
}

void measured_runs() {
    ui_init(nullptr);
    ui_tick_set(0);
    static uint8_t back_buf[160 * 80], front_buf[72 * 16 * 3], panel[6400];
    BackScreen back;
    back_screen_build(&back, back_buf);
    FrontScreen front;
    front_screen_build(&front, front_buf);
    front_display_gamma_lut_generate(g_gamma, 100, FRONT_DISPLAY_GAMMA);
    front_display_index_lut_generate(g_index);
    ui_display_refresh(back.disp);
    ui_display_refresh(front.disp);
    for (int rep = 0; rep < 2; rep++) {  // the second repetition is the one reported
        ui_display_invalidate_all(back.disp);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        ui_display_refresh(back.disp);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("back_full");
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        buffer_l8_to_l4(back_buf, panel, sizeof back_buf);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("back_convert");
        ui_display_invalidate_all(front.disp);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        ui_display_refresh(front.disp);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("front_full");
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        led_driver_encode_buffer(g_stream, front_buf, g_gamma, g_index);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("front_encode");
    }
    back_screen_free(&back);
    ui_deinit();
}

// The total of the named dump from callgrind's output files (cg.<pid>.<n>): the one with the
// highest part number, that is the last repetition.
long long dump_total(const std::string& dir, const char* name) {
    long long value = -1;
    long best_part = -1;
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "cg.", 3) != 0) continue;
        const char* dot = strrchr(e->d_name, '.');
        const long part = dot ? atol(dot + 1) : 0;
        FILE* f = fopen((dir + "/" + e->d_name).c_str(), "r");
        if (!f) continue;
        char line[512];
        bool match = false;
        long long total = -1;
        while (fgets(line, sizeof line, f)) {
            if (!strncmp(line, "desc: Trigger: Client Request: ", 31)) {
                std::string found = line + 31;
                while (!found.empty() && (found.back() == '\n' || found.back() == '\r'))
                    found.pop_back();
                match = found == name;
            }
            if (!strncmp(line, "totals: ", 8) || !strncmp(line, "summary: ", 9))
                total = atoll(strchr(line, ' ') + 1);
        }
        fclose(f);
        if (match && total >= 0 && part > best_part) {
            best_part = part;
            value = total;
        }
    }
    closedir(d);
    return value;
}

void instruction_figures(const char* self) {
    char dir_template[] = "/tmp/gui_bench_XXXXXX";
    if (!mkdtemp(dir_template)) return;
    const std::string dir = dir_template;
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string out = "--callgrind-out-file=" + dir + "/cg.%p";
        execlp("valgrind", "valgrind", "--tool=callgrind", "--collect-atstart=no",
               "--dump-instr=no", "--quiet", out.c_str(), self, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto total = [&](const char* name) { return dump_total(dir, name); };
    const long long back = total("back_full"), back_conv = total("back_convert");
    const long long front = total("front_full"), front_enc = total("front_encode");
    if (system(("rm -rf '" + dir + "'").c_str()) != 0)
        fprintf(stderr, "cannot remove %s\n", dir.c_str());
    printf("\n%-44s %12s %14s\n", "full redraw (instructions, callgrind)", "measured", "reference");
    printf("%-44s %12lld %14s\n", "back 160x80 L8 render", back, "547,000");
    printf("%-44s %12lld %14s\n", "back render + L8-to-L4 conversion", back + back_conv, "547,000");
    printf("%-44s %12lld %14s\n", "front 72x16 RGB888 render", front, "103,000");
    printf("%-44s %12lld %14s\n", "front render + panel encoding", front + front_enc, "103,000");
}

}  // namespace

int main(int, char** argv) {
    if (RUNNING_ON_VALGRIND) {
        measured_runs();
        return 0;
    }
    printf("GUI and display path benchmark\n\n");
    encoder_figures();
    instruction_figures(argv[0]);
    bench_anim_figures();
    const std::string sim = std::string(DRAVIK_SIM_DIR) + "/dravik-sim";
    const std::string command = "/usr/bin/python3 '" DRAVIK_LATENCY_SCRIPT "' '" + sim + "'";
    fflush(stdout);
    if (system(command.c_str()) != 0) fprintf(stderr, "bench_gui: latency run failed\n");
    return 0;
}
