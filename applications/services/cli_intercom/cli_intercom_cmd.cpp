// One-shot co-processor commands ("device_info") and the interactive "sl_cli" command.
#include <cstring>

#include "cli_intercom_i.h"
#include "mirt/core/check.h"
#include "mirt/core/kernel.h"
#include "mirt/core/record.h"

namespace {

constexpr const char* kPrompt = "\r\n917>: ";
constexpr size_t kPipeCapacity = 128;
constexpr uint32_t kSilenceTimeoutMs = 5000;
constexpr uint32_t kPollMs = 2;

// Forwards bytes from `source` to `dest` (null: dropped) until `terminator` has passed; the
// terminator is not forwarded. False when the co-processor stayed silent for the time-out or
// the pipe broke.
bool copy_until(PipeSide* source, PipeSide* dest, const char* terminator) {
    const size_t length = strlen(terminator);
    char held[64];  // received bytes that may still be the start of the terminator
    mirt_check(length <= sizeof(held));
    size_t count = 0;
    uint32_t last = mirt_get_tick();
    while (count < length) {
        if (pipe_bytes_available(source) == 0) {
            if (pipe_state(source) == PipeStateBroken) return false;
            if (mirt_get_tick() - last >= kSilenceTimeoutMs) return false;
            mirt_delay_ms(kPollMs);
            continue;
        }
        pipe_receive(source, &held[count++], 1);
        last = mirt_get_tick();
        // Hand on every byte that can no longer begin the terminator.
        while (count > 0 && memcmp(held, terminator, count) != 0) {
            if (dest) pipe_send(dest, held, 1);
            memmove(held, held + 1, --count);
        }
    }
    return true;
}

}  // namespace

bool cli_intercom_run_command(CliIntercom* ci, const char* command, PipeSide* out) {
    mirt_check(ci && command);
    PipeSideBundle bundle = pipe_alloc(kPipeCapacity, 1);
    if (cli_intercom_spawn(ci, bundle.bobs_side) != 0) {
        pipe_free(bundle.alices_side);
        pipe_free(bundle.bobs_side);
        return false;
    }
    PipeSide* alice = bundle.alices_side;
    bool ok = copy_until(alice, nullptr, kPrompt);
    if (ok) {
        pipe_send(alice, command, strlen(command));
        pipe_send(alice, "\r", 1);
        ok = copy_until(alice, nullptr, command) && copy_until(alice, nullptr, "\r\n") &&
             copy_until(alice, out, kPrompt);
    }
    pipe_free(alice);  // the connection's pipe breaks: the service sends Disconnect
    cli_intercom_join(ci);
    pipe_free(bundle.bobs_side);
    return ok;
}

bool cli_intercom_device_info(PipeSide* out) {
    auto* ci = static_cast<CliIntercom*>(mirt_record_open(CLI_INTERCOM_RECORD));
    const bool ok = cli_intercom_run_command(ci, "device_info", out);
    mirt_record_close(CLI_INTERCOM_RECORD);
    return ok;
}

void cli_intercom_sl_cli(PipeSide* pipe, MirtString*, void* context) {
    auto* ci = static_cast<CliIntercom*>(context);
    const int status = cli_intercom_spawn(ci, pipe);
    if (status != 0) {
        // The co-processor is busy with another connection or does not answer: say so instead
        // of ending the device.
        const char* text =
            status == 1 ? "Co-processor CLI is in use\r\n" : "Co-processor CLI does not answer\r\n";
        pipe_send(pipe, text, strlen(text));
        return;
    }
    cli_intercom_join(ci);
}
