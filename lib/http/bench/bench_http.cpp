// `./dravik bench http`: GET /api/version of the device, served by the simulator's web server
// (booted from the dravik-sim binary beside this one, with a temporary data folder, free ports and
// the API enabled), beside nginx (one worker) serving the same JSON as a static file. Both on
// loopback, both driven by wrk at 1, 16 and 64 connections. Prints requests per second, p50 and
// p99 latency and the ratios.
//
// Options: --duration SECONDS (default 4), --conns LIST (default 1,16,64), --layer (measure the
// bare HTTP layer on a thread of this process instead of the device), --sim PATH.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/bench/bench_device.h"
#include "http/http.h"

namespace {

using bench::DeviceServer;
using bench::self_dir;

const char kBody[] = "{\"api_semver\":\"4.1.0\"}\n";

// --- The bare HTTP layer on a thread of this process (--layer) --------------------------------

class LayerServer {
public:
    bool start() {
        std::atomic<int> port{-1};
        thread_ = std::thread([this, &port] {
            HttpMgr* mgr = http_mgr_init();
            HttpListenOpts opts{};
            opts.max_conns = 256;
            HttpConn* l = http_listen(mgr, "http://127.0.0.1:0", &opts, &LayerServer::handle, this);
            HttpConn* w = http_wakeup_conn(mgr, &LayerServer::handle, this);
            mgr_ = mgr;
            wake_id_ = w->id;
            port = l ? l->loc.port : 0;
            while (!stop_) http_mgr_poll(mgr, 1000);
            http_mgr_free(mgr);
        });
        while (port < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port_ = (uint16_t)port.load();
        return port_ != 0;
    }
    void stop() {
        http_mgr_wakeup(mgr_, wake_id_, "stop", 4);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    static void handle(HttpConn* c, HttpEvent ev, void* ev_data) {
        auto* self = static_cast<LayerServer*>(c->fn_data);
        if (ev == HttpEvWakeup) {
            self->stop_ = true;
        } else if (ev == HttpEvHttpMsg) {
            auto* hm = static_cast<HttpMessage*>(ev_data);
            if (http_str_eq(hm->uri, "/api/version") && http_match(hm->method, "GET")) {
                http_reply_bytes(c, 200, "Content-Type: application/json\r\n", kBody,
                                 sizeof(kBody) - 1);
            } else {
                http_reply(c, 404, nullptr, "Not Found\n");
            }
        }
    }
    std::thread thread_;
    HttpMgr* mgr_ = nullptr;
    unsigned long wake_id_ = 0;
    std::atomic<bool> stop_{false};
    uint16_t port_ = 0;
};

// --- The device: the simulator's web server --------------------------------------------------

}  // namespace

int main(int argc, char** argv) {
    int seconds = 4;
    bool layer_only = false;
    std::string sim = self_dir() + "/dravik-sim";
    std::vector<int> conn_list = {1, 16, 64};
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--duration") && i + 1 < argc) {
            seconds = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--conns") && i + 1 < argc) {
            conn_list.clear();
            std::istringstream s(argv[++i]);
            std::string tok;
            while (std::getline(s, tok, ',')) conn_list.push_back(atoi(tok.c_str()));
        } else if (!strcmp(argv[i], "--layer")) {
            layer_only = true;
        } else if (!strcmp(argv[i], "--sim") && i + 1 < argc) {
            sim = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--duration S] [--conns 1,16,64] [--layer] [--sim PATH]\n",
                    argv[0]);
            return 2;
        }
    }
    if (system("command -v wrk >/dev/null 2>&1") != 0) {
        fprintf(stderr, "wrk not found (Debian package wrk)\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    LayerServer layer;
    DeviceServer device(sim);
    bench::Nginx nginx;
    const char* name = layer_only ? "layer" : "device";
    if (layer_only ? !layer.start() : !device.start()) {
        fprintf(stderr, "could not start the server under test (%s)\n", name);
        return 1;
    }
    auto stop_subject = [&] {
        if (layer_only) {
            layer.stop();
        } else {
            device.stop();
        }
    };
    const uint16_t subject_port = layer_only ? layer.port() : device.port();
    const bool nginx_ok =
        nginx.prepare() && nginx.put_file("api/version", kBody) &&
        nginx.start("    location = /api/version { root " + nginx.dir() + "/www; }\n");
    if (!nginx_ok) {
        stop_subject();
        return 1;
    }
    printf(
        "GET /api/version on 127.0.0.1, wrk -t1, %d s per run; %s: %s; nginx: 1 worker, "
        "static file\n",
        seconds, name,
        layer_only ? "the HTTP layer alone on one thread"
                   : "the simulator's web server (access check, version check, route tree)");
    printf("%5s | %9s r/s %9s %9s | %10s %9s %9s | %9s %9s\n", "conns", name, "p50 us", "p99 us",
           "nginx r/s", "p50 us", "p99 us", "r/s ratio", "p99 ratio");
    int rc = 0;
    for (int c : conn_list) {
        bench::WrkFigures a = bench::run_wrk(subject_port, c, seconds, "/api/version");
        bench::WrkFigures b = bench::run_wrk(nginx.port(), c, seconds, "/api/version");
        if (!a.ok || !b.ok) rc = 1;
        printf("%5d | %13.0f %9.0f %9.0f | %10.0f %9.0f %9.0f | %8.2fx %8.2fx\n", c, a.rps,
               a.p50_us, a.p99_us, b.rps, b.p50_us, b.p99_us, b.rps > 0 ? a.rps / b.rps : 0.0,
               b.p99_us > 0 ? a.p99_us / b.p99_us : 0.0);
        fflush(stdout);
    }
    nginx.stop();
    stop_subject();
    return rc;
}
