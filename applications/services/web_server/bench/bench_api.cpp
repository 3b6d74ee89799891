// `./dravik bench api`: the API on the simulator (draw_latency.py boots dravik-sim and times the
// display draw route beside GET /api/version in the same run).
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    const std::string command =
        "/usr/bin/python3 '" DRAVIK_DRAW_SCRIPT "' '" DRAVIK_SIM_DIR "/dravik-sim'";
    fflush(stdout);
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "bench_api: draw run failed\n");
        return 1;
    }
    return 0;
}
