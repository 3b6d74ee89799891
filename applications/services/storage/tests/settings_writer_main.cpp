// Helper process of the interrupted-write test: runs a storage service over the folders under
// argv[1] and rewrites one settings file forever, each time with a higher "counter" and every
// "key_<n>" set to "<counter>-<n>" padded, so that a torn file cannot pass as a whole one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "applications/services/storage/tests/storage_fixture.h"
#include "toolbox/json_config.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    StorageHarnessOptions options;
    options.root = argv[1];
    StorageHarness harness(options);
    constexpr int kKeys = 64;
    for (;;) {
        JsonConfig* config = json_config_alloc();
        if (json_config_open(config, "/ext/settings.json") == JsonConfigStatusError) return 1;
        int32_t counter = 0;
        const int32_t zero = 0;
        json_config_read_int(config, "counter", &counter, &zero);
        counter++;
        json_config_write_int(config, "counter", counter);
        for (int i = 0; i < kKeys; i++) {
            char key[16];
            char value[64];
            snprintf(key, sizeof(key), "key_%d", i);
            snprintf(value, sizeof(value), "%d-%d-%040d", counter, i, 0);
            json_config_write_str(config, key, value);
        }
        if (json_config_free(config) != JsonConfigStatusOk) return 1;
    }
}
