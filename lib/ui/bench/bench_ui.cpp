// `./dravik bench ui`: instructions per refresh of the two reference screens (callgrind, so the
// figures repeat exactly) and heap bytes per object, each beside the reference figure of the
// widely used library and the device budget.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>
#include <valgrind/valgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "screens.h"

namespace {

// ---- heap accounting through the hooks ----
size_t g_live = 0;
// Allocates 16 extra zeroed bytes and stores the requested size in the first size_t so count_free
// and count_realloc can read it back; the caller gets the pointer past that header, and g_live
// grows by the requested size only, not by the header.
void* count_malloc(size_t n) {
    auto* p = static_cast<size_t*>(calloc(1, n + 16));
    if (!p) return nullptr;
    *p = n;
    g_live += n;
    return reinterpret_cast<char*>(p) + 16;
}
// Steps back over the 16-byte header to recover the recorded size, subtracts it from g_live and
// frees the whole block; a null pointer changes nothing.
void count_free(void* q) {
    if (!q) return;
    auto* p = reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
    g_live -= *p;
    free(p);
}
// Always moves to a new block, copying the smaller of the old and new sizes before freeing the old
// one; a null q acts as a plain allocation.
void* count_realloc(void* q, size_t n) {
    void* r = count_malloc(n);
    if (q) {
        size_t old = *reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
        memcpy(r, q, old < n ? old : n);
        count_free(q);
    }
    return r;
}

// Counts the descendants of o, not o itself, by recursing into every child.
uint32_t count_objects(const ui_obj* o) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < ui_obj_get_child_count(o); i++)
        n += 1 + count_objects(ui_obj_get_child(o, int32_t(i)));
    return n;
}

// Installs the counting hooks, then measures what a bare 160x80 L8 display costs by creating and
// deleting one, and subtracts that from what building and refreshing the back screen adds to
// g_live. The remainder divided by the number of objects under the active screen is the per-object
// figure: for example, 12,000 bytes over 40 objects gives 300.
void measure_heap(double* per_object, uint32_t* objects) {
    ui_hooks hooks = ui_hooks_default();
    hooks.malloc = count_malloc;
    hooks.realloc = count_realloc;
    hooks.free = count_free;
    ui_init(&hooks);
    static uint8_t buf[160 * 80];
    size_t before = g_live;
    ui_display* bare = ui_display_create(160, 80, ui_cf::L8);
    size_t display_bytes = g_live - before;
    ui_display_delete(bare);
    before = g_live;
    BackScreen s;
    back_screen_build(&s, buf);
    // The refresh runs layout and rendering, so allocations made on the first pass are counted
    // too.
    ui_display_refresh(s.disp);
    size_t used = g_live - before - display_bytes;
    *objects = count_objects(ui_display_get_screen_active(s.disp));
    *per_object = double(used) / *objects;
    back_screen_free(&s);
    ui_deinit();
}

// ---- the measured runs (inside callgrind) ----
void measured_runs() {
    ui_init(nullptr);
    ui_tick_set(0);
    static uint8_t back_buf[160 * 80], front_buf[72 * 16 * 3];
    BackScreen back;
    back_screen_build(&back, back_buf);
    FrontScreen front;
    front_screen_build(&front, front_buf);
    // These run before any collection toggle, and with collection off from the start their cost is
    // never counted.
    ui_display_refresh(back.disp);  // first layout and render
    ui_display_refresh(front.disp);

    // Each pass marks the whole display dirty so the refresh redraws everything, and zeroing just
    // before the toggle leaves only that refresh in the dump named after the screen.
    for (int rep = 0; rep < 2; rep++) {  // the second repetition is the one reported
        ui_display_invalidate_all(back.disp);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        ui_display_refresh(back.disp);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("back_full");
        ui_display_invalidate_all(front.disp);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        ui_display_refresh(front.disp);
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT("front_full");
    }
    // one animation step that moves the text: a handler pass that runs the animation and the
    // refresh of the front display
    int dumped = 0;
    // Each iteration advances the tick by one refresh period and collects only the timer handler.
    // Stats are zeroed every time, so only iterations after the first three whose scroll offset
    // changed reach a dump. The loop stops after two such dumps or 50 iterations.
    for (int i = 0; i < 50 && dumped < 2; i++) {
        int32_t before = ui_label_get_scroll_offset(front.label);
        ui_tick_inc(UI_REFRESH_PERIOD_MS);
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        ui_timer_handler();
        CALLGRIND_TOGGLE_COLLECT;
        if (ui_label_get_scroll_offset(front.label) != before && i > 2) {
            CALLGRIND_DUMP_STATS_AT("front_step");
            dumped++;
        }
    }
    back_screen_free(&back);
    ui_deinit();
}

// Reads every callgrind output file whose name starts with "cg." and maps the dump's trigger name
// to its total instruction count. Files lacking either a name or a total are skipped, and a
// directory that cannot be opened gives an empty map.
std::map<std::string, long long> parse_dumps(const std::string& dir) {
    std::map<std::string, long long> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "cg.", 3) != 0) continue;
        FILE* f = fopen((dir + "/" + e->d_name).c_str(), "r");
        if (!f) continue;
        char line[512];
        std::string name;
        long long total = -1;
        while (fgets(line, sizeof line, f)) {
            if (!strncmp(line, "desc: Trigger: Client Request: ", 31)) {
                name = line + 31;
                while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                    name.pop_back();
            }
            // The count is the number right after the first space, for either header spelling.
            if (!strncmp(line, "totals: ", 8) || !strncmp(line, "summary: ", 9))
                total = atoll(strchr(line, ' ') + 1);
        }
        fclose(f);
        if (!name.empty() && total >= 0) out[name] = total;  // later dumps overwrite earlier ones
    }
    closedir(d);
    return out;
}

void row(const char* what, const char* ours, const char* ref, const char* budget) {
    printf("%-36s %14s %18s %14s\n", what, ours, ref, budget);
}

// Inserts thousands separators: for 547000 a comma goes before index 3, where three digits remain,
// giving 547,000. Negative values mean no measurement and print n/a.
std::string fmt(long long v) {
    if (v < 0) return "n/a";
    std::string digits = std::to_string(v), s;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

}  // namespace

int main(int, char** argv) {
    // The copy of this program launched under valgrind below runs only the measured part and
    // exits; the outer process does the reporting.
    if (RUNNING_ON_VALGRIND) {
        measured_runs();
        return 0;
    }
    char dir_tmpl[] = "/tmp/ui_bench_XXXXXX";
    std::string dir = mkdtemp(dir_tmpl) ? dir_tmpl : "/tmp";
    std::map<std::string, long long> r;
    pid_t pid = fork();
    if (pid == 0) {
        // Valgrind expands %p to the process id; with collection off at start, only the toggled
        // regions are counted.
        std::string out = "--callgrind-out-file=" + dir + "/cg.%p";
        execlp("valgrind", "valgrind", "--tool=callgrind", "--collect-atstart=no",
               "--dump-instr=no", "--quiet", out.c_str(), argv[0], static_cast<char*>(nullptr));
        // Reached only if exec fails.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Dumps are parsed only when the child exited normally with status 0; otherwise the
    // instruction figures stay empty.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) r = parse_dumps(dir);
    if (r.empty())
        fprintf(stderr,
                "bench_ui: valgrind (callgrind) not available, instruction counts skipped\n");
    std::string cleanup = "rm -rf '" + dir + "'";
    if (dir != "/tmp" && system(cleanup.c_str()) != 0)
        fprintf(stderr, "bench_ui: could not remove %s\n", dir.c_str());

    // A missing figure becomes -1, which fmt prints as n/a and which also makes the combined row
    // n/a.
    auto get = [&](const char* k) { return r.count(k) ? r[k] : -1; };
    long long back = get("back_full"), front = get("front_full"), step = get("front_step");
    double per_obj = 0;
    uint32_t objects = 0;
    // The heap figure is measured in this process, outside valgrind.
    measure_heap(&per_obj, &objects);

    printf(
        "UI toolkit benchmark (instructions from callgrind; reference = widely used library on "
        "this machine)\n");
    row("figure", "this toolkit", "reference", "device budget");
    row("back 160x80 L8 full redraw (instr)", fmt(back).c_str(), "547,000", "");
    row("front 72x16 RGB888 full redraw (instr)", fmt(front).c_str(), "103,000", "");
    row("front scroll step that moves (instr)", fmt(step).c_str(), "102,000", "");
    row("both full redraws (instr)", fmt(back >= 0 && front >= 0 ? back + front : -1).c_str(),
        "650,000", "1,000,000");
    char heap[32];
    snprintf(heap, sizeof heap, "%.0f", per_obj);
    char what[64];
    snprintf(what, sizeof what, "heap bytes per object (%u objects)", objects);
    row(what, heap, "294", "");
    return 0;
}
