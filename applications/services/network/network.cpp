// Start of the TCP/IP stack and the "network" record.
#include "applications/services/network/network.h"

#include "applications/services/network/tcpip.h"
#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "mirt/core/record.h"
#include "mirt/core/semaphore.h"

#define TAG "Network"

namespace {

void on_init_done(void* context) {
    mirt_check(mirt_semaphore_release(static_cast<MirtSemaphore*>(context)) == MirtStatusOk);
}

}  // namespace

void network_on_system_start() {
    MirtSemaphore* done = mirt_semaphore_alloc(1, 0);
    tcpip_init(on_init_done, done);
    mirt_check(mirt_semaphore_acquire(done, MirtWaitForever) == MirtStatusOk);
    mirt_semaphore_free(done);
    mirt_record_create(RECORD_NETWORK, nullptr);
    MIRT_LOG_D(TAG, "TCP/IP stack started");
}

void network_init_current_thread(Network* network) {
    (void)network;  // the record is a marker: opening it is what waits for the stack
    mirt_check(tcpip_is_running());
}

void network_deinit_current_thread() {}
