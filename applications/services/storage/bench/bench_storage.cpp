// Throughput of the storage service against direct POSIX I/O on the same folder, in the same
// run: a 32 MiB file written then read sequentially with 512 B, 4 KiB and 64 KiB requests; and
// the round trip of a stat request against a host stat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "applications/services/storage/tests/storage_fixture.h"

namespace {

constexpr size_t kFileSize = 32u << 20;
constexpr int kStatRounds = 20000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double mib_per_s(double seconds) {
    return (double)kFileSize / (1 << 20) / seconds;
}

struct Pair {
    double api;
    double direct;
};

Pair write_once(Storage* storage, const std::string& host_dir, size_t request,
                std::vector<uint8_t>& buffer) {
    Pair result;
    // Through the service: a new file, written in place.
    storage_common_remove(storage, "/ext/bench.bin");
    File* file = storage_file_alloc(storage);
    auto start = std::chrono::steady_clock::now();
    if (!storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_NEW)) return {0, 0};
    for (size_t done = 0; done < kFileSize; done += request) {
        storage_file_write(file, buffer.data(), request);
    }
    storage_file_close(file);
    result.api = mib_per_s(seconds_since(start));
    storage_file_free(file);

    const std::string path = host_dir + "/direct.bin";
    unlink(path.c_str());
    start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    for (size_t done = 0; done < kFileSize; done += request) {
        if (write(fd, buffer.data(), request) != (ssize_t)request) break;
    }
    close(fd);
    result.direct = mib_per_s(seconds_since(start));
    return result;
}

Pair read_once(Storage* storage, const std::string& host_dir, size_t request,
               std::vector<uint8_t>& buffer) {
    Pair result;
    File* file = storage_file_alloc(storage);
    auto start = std::chrono::steady_clock::now();
    storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING);
    size_t total = 0;
    while (true) {
        const size_t got = storage_file_read(file, buffer.data(), request);
        total += got;
        if (got < request) break;
    }
    storage_file_close(file);
    result.api = total == kFileSize ? mib_per_s(seconds_since(start)) : 0;
    storage_file_free(file);

    const std::string path = host_dir + "/direct.bin";
    start = std::chrono::steady_clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    total = 0;
    while (true) {
        const ssize_t got = read(fd, buffer.data(), request);
        if (got <= 0) break;
        total += (size_t)got;
    }
    close(fd);
    result.direct = total == kFileSize ? mib_per_s(seconds_since(start)) : 0;
    return result;
}

}  // namespace

int main() {
    StorageHarness harness;
    Storage* storage = harness.storage();
    std::vector<uint8_t> buffer(64 * 1024);
    for (size_t i = 0; i < buffer.size(); i++) buffer[i] = (uint8_t)(i * 31);

    printf("storage: 32 MiB sequential, storage API vs direct POSIX on %s\n",
           harness.ext_dir().c_str());
    printf("%-8s %-6s %12s %12s %8s\n", "request", "op", "api MiB/s", "direct MiB/s", "ratio");
    for (size_t request : {size_t(512), size_t(4096), size_t(65536)}) {
        // Best of three runs each, to damp the noise of a shared machine.
        Pair best_write = {0, 0};
        Pair best_read = {0, 0};
        for (int run = 0; run < 3; run++) {
            const Pair w = write_once(storage, harness.ext_dir(), request, buffer);
            const Pair r = read_once(storage, harness.ext_dir(), request, buffer);
            best_write = {std::max(best_write.api, w.api), std::max(best_write.direct, w.direct)};
            best_read = {std::max(best_read.api, r.api), std::max(best_read.direct, r.direct)};
        }
        for (const auto& [name, pair] : {std::pair<const char*, Pair>{"write", best_write},
                                         std::pair<const char*, Pair>{"read", best_read}}) {
            printf("%-8zu %-6s %12.1f %12.1f %8.2f\n", request, name, pair.api, pair.direct,
                   pair.direct > 0 ? pair.api / pair.direct : 0.0);
        }
    }

    // Round trip of one request: stat of an existing file.
    FileInfo info;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kStatRounds; i++) storage_common_stat(storage, "/ext/bench.bin", &info);
    const double api_us = seconds_since(start) * 1e6 / kStatRounds;
    const std::string host_file = harness.ext_dir() + "/bench.bin";
    struct stat st;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kStatRounds; i++) stat(host_file.c_str(), &st);
    const double direct_us = seconds_since(start) * 1e6 / kStatRounds;
    printf("stat round trip: api %.2f us, direct %.2f us (%d calls)\n", api_us, direct_us,
           kStatRounds);
    storage_common_remove(storage, "/ext/bench.bin");
    return 0;
}
