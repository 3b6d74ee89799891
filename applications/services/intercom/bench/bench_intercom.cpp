// `./dravik bench intercom`: payload throughput of intercom_tx against the link's limit, and the
// latency from a board-control key press to the published input event, each beside a baseline
// measured in the same run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/serial_link.h"
#include "board_control/board_control.h"
#include "board_control/coprocessor_routes.h"
#include "coprocessor/coprocessor.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "mirt/core/log.h"
#include "mirt/core/pubsub.h"
#include "mirt/core/record.h"
#include "mirt/core/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes per second the simulated wire carries. Every ratio printed below is taken against it.
constexpr double kWireBytesPerSecond = 1125000.0;
// Only 1019 of each 1024-byte frame carry payload: 1125000 × 1019 / 1024 ≈ 1119507 B/s.
constexpr double kPayloadLimit = kWireBytesPerSecond * 1019.0 / 1024.0;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Payload bytes the co-processor model received on the StatusLights channel. It is written in the
// model's observer and read by the bench thread.
std::atomic<uint64_t> g_payload_at_coprocessor{0};

// The thread and record subsystems must be initialized before any service is allocated. The model
// starts before the intercom service so that the link can reach sync, and the wait allows up to 5
// s.
Intercom* start_firmware() {
    mirt_thread_init();
    mirt_record_init();
    std::thread(mirt_thread_scrub).detach();
    mirt_log_set_level(MirtLogLevelError);
    coprocessor_start();
    MirtThread* intercom = mirt_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr);
    mirt_thread_start(intercom);
    MirtThread* input = mirt_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
    mirt_thread_start(input);
    auto* link = static_cast<Intercom*>(mirt_record_open(INTERCOM_RECORD));
    mirt_record_open(INPUT_RECORD);
    coprocessor_wait_in_sync(5000);
    // Installed after sync, so the handshake frames are not counted. Bytes 1 and 2 are read as a
    // little-endian payload size.
    coprocessor_set_frame_observer([](const uint8_t* frame, size_t) {
        if (frame[0] == IntercomChannelIdStatusLights) {
            g_payload_at_coprocessor += (uint64_t)(frame[1] | (frame[2] << 8));
        }
    });
    return link;
}

// The wire alone: back-to-back 1024-byte transfers from the processor end, re-armed from the
// completion callback, with the co-processor's receiver taking them.
double wire_baseline(size_t frames) {
    // Counts completed transfers. The loop below keeps `frame` and `done` alive until the last
    // completion, since the callback captures them by reference.
    std::atomic<size_t> done{0};
    std::vector<uint8_t> frame(1024, 0x5A);
    frame[0] = 9;  // Debug: the model ignores it (and it fails its check, which costs nothing)
    const Clock::time_point start = Clock::now();
    // Each completion re-arms the next transfer until `frames` have completed, so the wire never
    // idles between frames. Example: 1000 frames give 1024000 bytes divided by the elapsed time.
    serial_link_set_callbacks(SerialLinkEnd::Processor,
                              SerialLinkCallbacks{[&] {
                                                      if (++done < frames) {
                                                          serial_link_tx_start(
                                                              SerialLinkEnd::Processor,
                                                              frame.data(), frame.size());
                                                      }
                                                  },
                                                  nullptr, nullptr});
    serial_link_tx_start(SerialLinkEnd::Processor, frame.data(), frame.size());
    while (done < frames) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return frames * 1024.0 / seconds_since(start);
}

// The clock stops when the model has counted all `bytes`, not when intercom_tx returns. Counting
// from `before` ignores payload seen earlier.
double intercom_throughput(IntercomChannel* channel, size_t bytes) {
    std::vector<uint8_t> data(bytes, 0xA5);
    const uint64_t before = g_payload_at_coprocessor;
    const Clock::time_point start = Clock::now();
    intercom_tx(channel, data.data(), data.size(), MirtWaitForever);
    while (g_payload_at_coprocessor - before < bytes) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return bytes / seconds_since(start);
}

// 0 means no Press was seen yet for the current sample.
std::atomic<int64_t> g_press_ns{0};

// Only Press events are stamped, so the Short and Release that follow leave the sample alone.
void on_input_event(const void* message, void*) {
    const auto* event = static_cast<const InputEvent*>(message);
    if (event->type == InputTypePress) {
        g_press_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count();
    }
}

// Uses the same clock and epoch as on_input_event, so the two stamps can be subtracted.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Returns false only when the connection fails. Reading until the server closes the connection,
// which the request asks for with Connection: close, ensures the request was handled before the
// next step.
bool http_post(uint16_t port, const std::string& path, const std::string& body) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    const std::string request =
        "POST " + path +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    send(fd, request.data(), request.size(), 0);
    char reply[512];
    while (recv(fd, reply, sizeof(reply), 0) > 0) {
    }
    close(fd);
    return true;
}

// Microseconds from `press()` to the published Press event, per sample.
template <typename Press, typename Release>
std::vector<double> press_latency(int samples, Press press, Release release) {
    // Each sample clears the stamp before pressing. The 50 µs poll bounds the timing resolution.
    // The 20 ms pause after the release lets its events settle before the next press. The results
    // are sorted for print_latency.
    std::vector<double> result;
    for (int i = 0; i < samples; i++) {
        g_press_ns = 0;
        const int64_t start = now_ns();
        press();
        while (g_press_ns == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        result.push_back((g_press_ns - start) / 1000.0);
        release();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Indexes the sorted samples: with 100 presses the median is entry 50 and p95 is entry 95.
void print_latency(const char* name, const std::vector<double>& us) {
    printf("  %-44s median %7.0f us   p95 %7.0f us   (%zu presses)\n", name, us[us.size() / 2],
           us[us.size() * 95 / 100], us.size());
}

}  // namespace

// mkdtemp replaces XXXXXX in place with a unique name, and the board keeps its data there.
int main() {
    char data_dir[] = "/tmp/dravik-bench-intercom-XXXXXX";
    if (!mkdtemp(data_dir)) return 1;
    BoardOptions options;
    options.data_dir = data_dir;
    std::string error;
    char arg0[] = "bench_intercom";
    char* argv[] = {arg0, nullptr};
    if (!board_init(options, 1, argv, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    printf("intercom: payload throughput (link limit %.0f B/s = 1019/1024 of %.0f B/s)\n",
           kPayloadLimit, kWireBytesPerSecond);
    // Measured before start_firmware, so no service is using the link yet.
    const double wire = wire_baseline(1000);
    printf("  %-44s %10.0f B/s  %.3f of the wire\n", "baseline: bare wire, 1024-byte DMA", wire,
           wire / kWireBytesPerSecond);
    Intercom* link = start_firmware();
    IntercomChannel* channel =
        intercom_channel_open(link, IntercomChannelIdStatusLights, nullptr, nullptr);
    // 64 KiB, 1 MiB and 2 MiB, each sent as one intercom_tx call.
    const size_t sizes[] = {64 * 1024, 1024 * 1024, 2 * 1024 * 1024};
    for (size_t size : sizes) {
        const double rate = intercom_throughput(channel, size);
        char name[64];
        snprintf(name, sizeof(name), "intercom_tx of %zu KiB", size / 1024);
        printf("  %-44s %10.0f B/s  %.3f of the limit (goal >= 0.9)\n", name, rate,
               rate / kPayloadLimit);
    }

    printf("intercom: key press to published input event\n");
    auto* events = static_cast<MirtPubSub*>(mirt_record_open(INPUT_EVENTS_RECORD));
    mirt_pubsub_subscribe(events, on_input_event, nullptr);
    // Routes are added before the control server starts. The port it actually listens on is read
    // back afterwards.
    coprocessor_routes_add();
    if (!board_control_start(0, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const uint16_t port = board_control_port();
    // The model's key path without HTTP, so the difference to the next line is the cost of the
    // HTTP route.
    print_latency("baseline: co-processor model key, no HTTP",
                  press_latency(
                      100, [] { coprocessor_button(CoprocessorButton::Ok, true); },
                      [] { coprocessor_button(CoprocessorButton::Ok, false); }));
    print_latency(
        "board control POST /input/button press",
        press_latency(
            100,
            [port] {
                http_post(port, "/input/button", "{\"button\": \"ok\", \"action\": \"press\"}");
            },
            [port] {
                http_post(port, "/input/button", "{\"button\": \"ok\", \"action\": \"release\"}");
            }));
    std::string remove = std::string("rm -rf ") + data_dir;
    if (system(remove.c_str()) != 0) return 1;
    // _exit does not flush stdio buffers, so stdout is flushed first.
    fflush(stdout);
    _exit(0);  // service threads run for ever
}
