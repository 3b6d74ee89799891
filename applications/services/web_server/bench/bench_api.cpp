// `./dravik bench api`: the screen stream and the storage routes.
//
// 1. Frame encoding, in this process: bytes per frame of the run-length encoding against the raw
//    frame and zlib (level 6) for pictures of both displays, and encoding time against a memcpy
//    of the frame and against zlib.
// 2. Streaming, on the simulator (dravik-sim beside this binary): websocket frames per second
//    per display, one display watched and both watched, against the 100 ms capture period.
// 3. A 32 MiB upload (POST /api/storage/write) and download (GET /api/storage/read) against a
//    plain loopback socket copy of the same bytes.
//
// Options: --duration SECONDS (streaming, default 3), --sim PATH, --encode-only.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "applications/services/web_server/http_api/http_api_screen_codec.h"
#include "http/bench/bench_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- Encoding ------------------------------------------------------------------------------------

struct Picture {
    const char* name;
    Bytes frame;  // as streamed: 3456 bytes front, 6400 packed bytes back
    size_t block;
};

std::vector<Picture> pictures() {
    std::vector<Picture> out;
    std::mt19937 rng(1);
    for (int back = 0; back < 2; back++) {
        const size_t w = back ? 160 : 72, h = back ? 80 : 16, bpp = back ? 1 : 3;
        auto make = [&](const char* name, auto pixel) {
            Bytes src(w * h * bpp);
            for (size_t y = 0; y < h; y++) {
                for (size_t x = 0; x < w; x++) {
                    for (size_t c = 0; c < bpp; c++) src[(y * w + x) * bpp + c] = pixel(x, y, c);
                }
            }
            Bytes frame = src;
            if (back) {
                frame.resize(src.size() / 2);
                screen_pack_4bit(src.data(), src.size(), frame.data());
            }
            out.push_back({name, frame, back ? SCREEN_BACK_BLOCK : SCREEN_FRONT_BLOCK});
        };
        const bool b = back;
        make(b ? "back black" : "front black", [](size_t, size_t, size_t) { return (uint8_t)0; });
        // Text-like: short strokes on black, as a clock or a label draws.
        make(b ? "back text" : "front text", [](size_t x, size_t y, size_t) {
            return (uint8_t)(((x / 2 + y) % 7 == 0 && (x / 6) % 2 == 0) ? 0xFF : 0);
        });
        make(b ? "back gradient" : "front gradient",
             [](size_t x, size_t y, size_t c) { return (uint8_t)(x * 3 + y * 5 + c * 40); });
        make(b ? "back noise" : "front noise",
             [&rng](size_t, size_t, size_t) { return (uint8_t)rng(); });
    }
    return out;
}

template <typename Fn>
double ns_per_call(Fn fn) {
    int iterations = 0;
    const auto start = Clock::now();
    do {
        for (int i = 0; i < 50; i++) fn();
        iterations += 50;
    } while (seconds_since(start) < 0.2);
    return seconds_since(start) * 1e9 / iterations;
}

void bench_encoding() {
    printf("\nFrame encoding (bytes per frame; time per frame)\n");
    printf("%-16s %6s %6s %6s | %10s %10s %10s\n", "picture", "raw", "rle", "zlib", "rle ns",
           "memcpy ns", "zlib ns");
    for (const Picture& p : pictures()) {
        Bytes rle(SCREEN_ENCODED_CAPACITY);
        const size_t rle_len =
            screen_rle_encode(p.frame.data(), p.frame.size(), p.block, rle.data(), rle.size());
        uLongf zlen = compressBound(p.frame.size());
        Bytes z(zlen);
        compress2(z.data(), &zlen, p.frame.data(), p.frame.size(), 6);
        Bytes copy(p.frame.size());
        volatile size_t sink = 0;
        const double rle_ns = ns_per_call([&] {
            sink = sink + screen_rle_encode(p.frame.data(), p.frame.size(), p.block, rle.data(),
                                            rle.size());
        });
        const double copy_ns = ns_per_call([&] {
            memcpy(copy.data(), p.frame.data(), p.frame.size());
            sink = sink + copy[copy.size() / 2];
        });
        const double zlib_ns = ns_per_call([&] {
            uLongf n = z.size();
            compress2(z.data(), &n, p.frame.data(), p.frame.size(), 6);
            sink = sink + n;
        });
        printf("%-16s %6zu %6zu %6lu | %10.0f %10.0f %10.0f\n", p.name, p.frame.size(), rle_len,
               (unsigned long)zlen, rle_ns, copy_ns, zlib_ns);
    }
}

// --- Sockets -------------------------------------------------------------------------------------

int connect_to(uint16_t port) {
    return bench::connect_loopback(port, 10);
}

bool send_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        len -= (size_t)n;
    }
    return true;
}

// A websocket client that counts the binary frames it receives.
class StreamClient {
public:
    bool open(uint16_t port, int display) {
        fd_ = connect_to(port);
        if (fd_ < 0) return false;
        const std::string req =
            "GET /api/screen/ws HTTP/1.1\r\nHost: bench\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        if (!send_all(fd_, req.data(), req.size())) return false;
        while (buf_.find("\r\n\r\n") == std::string::npos) {
            if (!fill()) return false;
        }
        if (buf_.compare(9, 3, "101") != 0) return false;
        buf_.erase(0, buf_.find("\r\n\r\n") + 4);
        const std::string choice = "{\"display\":" + std::to_string(display) + "}";
        std::string frame = {(char)0x81, (char)(0x80 | choice.size()), 0, 0, 0, 0};
        frame += choice;  // mask of zeros: the payload goes as it is
        return send_all(fd_, frame.data(), frame.size());
    }
    // Reads frames until `until`; counts binary frames and their bytes, answers pings.
    void count(Clock::time_point until) {
        std::string frame;
        while (next_binary(&frame, until)) {
            frames++;
            bytes += frame.size();
        }
    }
    // The next binary frame's payload before `until`; false when none came.
    bool next_binary(std::string* out, Clock::time_point until) {
        timeval tv{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        while (Clock::now() < until) {
            int op;
            size_t len;
            if (!next(&op, &len)) continue;
            if (op == 2) {
                *out = payload_;
                return true;
            }
        }
        return false;
    }
    void close_now() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    ~StreamClient() { close_now(); }
    uint64_t frames = 0;
    uint64_t bytes = 0;

private:
    bool fill() {
        char b[65536];
        const ssize_t n = recv(fd_, b, sizeof(b), 0);
        if (n <= 0) return false;
        buf_.append(b, (size_t)n);
        return true;
    }
    bool next(int* op, size_t* len) {
        while (buf_.size() < 2) {
            if (!fill()) return false;
        }
        size_t head = 2;
        *len = (uint8_t)buf_[1] & 0x7f;
        if (*len == 126) {
            while (buf_.size() < 4) {
                if (!fill()) return false;
            }
            *len = (size_t)(uint8_t)buf_[2] << 8 | (uint8_t)buf_[3];
            head = 4;
        }
        while (buf_.size() < head + *len) {
            if (!fill()) return false;
        }
        *op = (uint8_t)buf_[0] & 0x0f;
        if (*op == 9) {  // pong with the same payload
            std::string pong = {(char)0x8A, (char)(0x80 | *len), 0, 0, 0, 0};
            pong += buf_.substr(head, *len);
            send_all(fd_, pong.data(), pong.size());
        }
        if (*op == 2) payload_.assign(buf_, head, *len);
        buf_.erase(0, head + *len);
        return true;
    }
    int fd_ = -1;
    std::string buf_;
    std::string payload_;  // of the last binary frame
};

void bench_stream(uint16_t port, int seconds) {
    printf(
        "\nStreaming (frames per second per client, %d s; capture period 100 ms = 10/s per "
        "display watched alone, 5/s each when both are watched)\n",
        seconds);
    struct Setup {
        const char* name;
        std::vector<int> displays;
    };
    const Setup setups[] = {{"front alone", {0}}, {"back alone", {1}}, {"both", {0, 1}}};
    for (const Setup& s : setups) {
        std::vector<std::unique_ptr<StreamClient>> clients;
        for (int d : s.displays) {
            clients.push_back(std::make_unique<StreamClient>());
            if (!clients.back()->open(port, d)) {
                printf("%-12s could not connect\n", s.name);
                return;
            }
        }
        // Settle into the mode, reading what arrives meanwhile, then count from zero.
        std::vector<std::thread> settle;
        const auto settled = Clock::now() + std::chrono::milliseconds(300);
        for (auto& c : clients) settle.emplace_back([&c, settled] { c->count(settled); });
        for (auto& t : settle) t.join();
        for (auto& c : clients) c->frames = c->bytes = 0;
        const auto start = Clock::now();
        const auto until = start + std::chrono::seconds(seconds);
        std::vector<std::thread> readers;
        for (auto& c : clients) readers.emplace_back([&c, until] { c->count(until); });
        for (auto& t : readers) t.join();
        const double elapsed = seconds_since(start);
        for (size_t i = 0; i < clients.size(); i++) {
            const StreamClient& c = *clients[i];
            printf("%-12s %-5s %6.2f frames/s, %6.0f bytes/frame (raw %zu)\n", s.name,
                   s.displays[i] ? "back" : "front", c.frames / elapsed,
                   c.frames ? (double)c.bytes / c.frames : 0.0,
                   s.displays[i] ? SCREEN_BACK_PACKED_SIZE : SCREEN_FRONT_FRAME_SIZE);
        }
        for (auto& c : clients) c->close_now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last one stops it
    }
}

// --- Upload and download -----------------------------------------------------------------------

// Seconds to send `data` through a fresh loopback connection to a reader thread.
double loopback_copy(const Bytes& data) {
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(lfd, 1);
    socklen_t alen = sizeof(a);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &alen);
    const auto start = Clock::now();
    std::thread reader([lfd, &data] {
        const int c = accept(lfd, nullptr, nullptr);
        std::vector<char> b(65536);
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = recv(c, b.data(), b.size(), 0);
            if (n <= 0) break;
            got += (size_t)n;
        }
        close(c);
    });
    const int fd = connect_to(ntohs(a.sin_port));
    send_all(fd, data.data(), data.size());
    reader.join();
    const double t = seconds_since(start);
    close(fd);
    close(lfd);
    return t;
}

// Reads an HTTP reply: returns the body length (Content-Length bodies only) or -1.
long read_reply(int fd, std::string* head_out) {
    std::string buf;
    char b[65536];
    while (buf.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, b, sizeof(b), 0);
        if (n <= 0) return -1;
        buf.append(b, (size_t)n);
    }
    const size_t end = buf.find("\r\n\r\n") + 4;
    *head_out = buf.substr(0, end);
    const size_t at = head_out->find("Content-Length: ");
    const long length = at == std::string::npos ? 0 : atol(head_out->c_str() + at + 16);
    long got = (long)(buf.size() - end);
    while (got < length) {
        const ssize_t n = recv(fd, b, sizeof(b), 0);
        if (n <= 0) return -1;
        got += n;
    }
    return length;
}

// Seconds to send `data` as the body of `method target` on a fresh connection and read the
// reply; `status` gets the reply's status code (0 without one).
double timed_upload(uint16_t port, const char* method, const std::string& target, const Bytes& data,
                    int* status) {
    const int fd = connect_to(port);
    const std::string req = std::string(method) + " " + target + " HTTP/1.1\r\nHost: bench\r\n" +
                            "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n";
    const auto start = Clock::now();
    send_all(fd, req.data(), req.size());
    send_all(fd, data.data(), data.size());
    std::string head;
    *status = read_reply(fd, &head) >= 0 && head.size() > 12 ? atoi(head.c_str() + 9) : 0;
    const double t = seconds_since(start);
    close(fd);
    return t;
}

// Seconds to GET `target` on a fresh connection; `length` gets the body's length (-1 on error).
double timed_download(uint16_t port, const std::string& target, long* length) {
    const int fd = connect_to(port);
    const std::string get = "GET " + target + " HTTP/1.1\r\nHost: bench\r\n\r\n";
    const auto start = Clock::now();
    send_all(fd, get.data(), get.size());
    std::string head;
    *length = read_reply(fd, &head);
    const double t = seconds_since(start);
    close(fd);
    return t;
}

void print_rate(const char* what, double mib, double seconds, bool ok) {
    printf("%-28s %8.1f MiB/s%s\n", what, mib / seconds, ok ? "" : " FAILED");
}

void bench_transfer(uint16_t port) {
    constexpr size_t kSize = 32u << 20;
    Bytes data(kSize);
    std::mt19937 rng(3);
    for (auto& b : data) b = (uint8_t)rng();
    printf("\nUpload and download of 32 MiB (MiB/s)\n");
    const double mib = kSize / 1048576.0;
    const double copy_s = loopback_copy(data);

    int status = 0;
    long got = 0;
    const char* path = "/api/storage/write?path=/ext/bench/blob.bin";
    double t = timed_upload(port, "POST", path, data, &status);
    print_rate("upload (storage/write)", mib, t, status == 200);
    t = timed_download(port, "/api/storage/read?path=/ext/bench/blob.bin", &got);
    print_rate("download (storage/read)", mib, t, got == (long)kSize);

    // nginx (one worker, WebDAV PUT) receiving and serving the same file.
    bench::Nginx nginx;
    if (nginx.prepare() && nginx.start("    location /files/ { root " + nginx.dir() +
                                       "/www; dav_methods PUT; create_full_put_path on; "
                                       "client_max_body_size 64m; }\n")) {
        t = timed_upload(nginx.port(), "PUT", "/files/blob.bin", data, &status);
        print_rate("upload to nginx (PUT)", mib, t, status == 201 || status == 204);
        t = timed_download(nginx.port(), "/files/blob.bin", &got);
        print_rate("download from nginx", mib, t, got == (long)kSize);
        nginx.stop();
    } else {
        printf("nginx could not be started (Debian package nginx-light): its rows left out\n");
        nginx.stop();
    }
    printf("%-28s %8.1f MiB/s (baseline)\n", "loopback socket copy", mib / copy_s);
}

// --- Key press to screen ------------------------------------------------------------------------

// Time from POST /api/input (encoder up and down in turn) to the first streamed frame of the back
// display that differs from the one before the press, beside the stream's own frame interval.
void bench_key_to_frame(uint16_t port) {
    StreamClient client;
    std::string before, frame;
    if (!client.open(port, 1) ||
        !client.next_binary(&before, Clock::now() + std::chrono::seconds(5))) {
        printf("\nKey press to changed frame: no stream, left out\n");
        return;
    }
    std::vector<double> ms;
    int frames = 0, rounds = 0;
    const auto stream_start = Clock::now();
    for (; rounds < 20; rounds++) {
        // Let the screen settle: two equal frames in a row.
        for (int i = 0;
             i < 30 && client.next_binary(&frame, Clock::now() + std::chrono::seconds(1)); i++) {
            frames++;
            if (frame == before) break;
            before = frame;
        }
        const int fd = connect_to(port);
        const std::string req = std::string("POST /api/input?key=") + (rounds % 2 ? "down" : "up") +
                                " HTTP/1.1\r\nHost: bench\r\nContent-Length: 0\r\n\r\n";
        const auto pressed = Clock::now();
        send_all(fd, req.data(), req.size());
        const auto until = pressed + std::chrono::seconds(2);
        while (client.next_binary(&frame, until)) {
            frames++;
            if (frame != before) {
                ms.push_back(seconds_since(pressed) * 1000);
                before = frame;
                break;
            }
        }
        close(fd);
    }
    const double interval_ms = seconds_since(stream_start) * 1000 / frames;
    std::sort(ms.begin(), ms.end());
    printf("\nKey press (POST /api/input, encoder) to the first changed back-display frame\n");
    if (ms.empty()) {
        printf("no press changed the screen within 2 s in %d rounds\n", rounds);
    } else {
        printf("%zu of %d presses changed the screen: median %.0f ms, min %.0f ms, max %.0f ms\n",
               ms.size(), rounds, ms[ms.size() / 2], ms.front(), ms.back());
    }
    printf("stream frame interval meanwhile: %.0f ms (baseline; capture period 100 ms)\n",
           interval_ms);
}

// --- Status route under wrk -------------------------------------------------------------------

// GET /api/status (three sections gathered from the services) beside GET /api/version (a
// constant reply) on the same device, same connections, same run.
void bench_status_under_wrk(uint16_t port, int seconds) {
    if (system("command -v wrk >/dev/null 2>&1") != 0) {
        printf("\nStatus under wrk: wrk not found (Debian package wrk), left out\n");
        return;
    }
    printf("\nGET /api/status beside GET /api/version, wrk -t1, %d s per run\n", seconds);
    printf("%5s %12s %10s %10s %12s %10s %10s\n", "conns", "status r/s", "p50 us", "p99 us",
           "version r/s", "p50 us", "p99 us");
    for (int conns : {1, 16, 64}) {
        const bench::WrkFigures status = bench::run_wrk(port, conns, seconds, "/api/status");
        const bench::WrkFigures version = bench::run_wrk(port, conns, seconds, "/api/version");
        printf("%5d %12.0f %10.0f %10.0f %12.0f %10.0f %10.0f\n", conns, status.rps, status.p50_us,
               status.p99_us, version.rps, version.p50_us, version.p99_us);
    }
}

// POST draw to pixel on the panel, beside GET /api/version, measured by a script that boots its
// own simulator.
int bench_draw(const std::string& sim) {
    const std::string command = "/usr/bin/python3 '" DRAVIK_DRAW_SCRIPT "' '" + sim + "'";
    fflush(stdout);
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "bench_api: draw run failed\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 3;
    bool encode_only = false;
    std::string sim = bench::self_dir() + "/dravik-sim";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--duration") && i + 1 < argc) {
            seconds = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--sim") && i + 1 < argc) {
            sim = argv[++i];
        } else if (!strcmp(argv[i], "--encode-only")) {
            encode_only = true;
        } else {
            fprintf(stderr, "usage: %s [--duration S] [--sim PATH] [--encode-only]\n", argv[0]);
            return 2;
        }
    }
    bench_encoding();
    if (encode_only) return 0;
    bench::DeviceServer device(sim);
    if (!device.start()) return 1;
    bench_stream(device.port(), seconds);
    bench_key_to_frame(device.port());
    bench_status_under_wrk(device.port(), seconds);
    bench_transfer(device.port());
    device.stop();
    return bench_draw(sim);
}
