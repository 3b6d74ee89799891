// Publish/subscribe hubs: a list of subscriptions, newest first, guarded by a plain mutex.
#include "pubsub.h"

#include "check.h"
#include "memmgr.h"
#include "mutex.h"

// A node in the hub's singly linked list. callback_context is passed back unchanged on every
// publish.
struct MirtPubSubSubscription {
    MirtPubSubCallback callback;
    void* callback_context;
    MirtPubSubSubscription* next;
};

struct MirtPubSub {
    MirtPubSubSubscription* first;
    MirtMutex* mutex;
};

// The lock waits forever, and any failure crashes. This includes a call from an interrupt, or a
// callback re-entering the same hub, which the plain mutex rejects for an endless self-wait.
static void pubsub_lock(MirtPubSub* pubsub) {
    mirt_check(mirt_mutex_acquire(pubsub->mutex, MirtWaitForever) == MirtStatusOk);
}

static void pubsub_unlock(MirtPubSub* pubsub) {
    mirt_check(mirt_mutex_release(pubsub->mutex) == MirtStatusOk);
}

// The zeroed allocation leaves first null, so a new hub has no subscriptions.
MirtPubSub* mirt_pubsub_alloc() {
    auto* pubsub = mirt_new_zeroed<MirtPubSub>();
    pubsub->mutex = mirt_mutex_alloc(MirtMutexTypeNormal);
    return pubsub;
}

// The list must be empty, so every subscription has to be removed before the hub goes.
void mirt_pubsub_free(MirtPubSub* pubsub) {
    mirt_check(pubsub);
    mirt_check(pubsub->first == nullptr);
    mirt_mutex_free(pubsub->mutex);
    mirt_free(pubsub);
}

MirtPubSubSubscription* mirt_pubsub_subscribe(MirtPubSub* pubsub, MirtPubSubCallback callback,
                                              void* context) {
    mirt_check(pubsub);
    mirt_check(callback);
    auto* subscription = mirt_new_zeroed<MirtPubSubSubscription>();
    subscription->callback = callback;
    subscription->callback_context = context;
    // The node is filled before locking, so only the two head-insertion writes happen under the
    // mutex.
    pubsub_lock(pubsub);
    subscription->next = pubsub->first;
    pubsub->first = subscription;
    pubsub_unlock(pubsub);
    return subscription;
}

void mirt_pubsub_unsubscribe(MirtPubSub* pubsub, MirtPubSubSubscription* subscription) {
    mirt_check(pubsub);
    mirt_check(subscription);
    pubsub_lock(pubsub);
    // Walking a pointer to the link lets the same code unlink the head or an inner node. A node
    // missing from the list leaves *link null and crashes.
    MirtPubSubSubscription** link = &pubsub->first;
    while (*link && *link != subscription) link = &(*link)->next;
    mirt_check(*link);
    *link = subscription->next;
    pubsub_unlock(pubsub);
    // The node is freed after unlocking; it is no longer reachable from the list by then.
    mirt_free(subscription);
}

void mirt_pubsub_publish(MirtPubSub* pubsub, void* message) {
    mirt_check(pubsub);
    pubsub_lock(pubsub);
    // The mutex stays held across all callbacks, so subscribe and unsubscribe from other threads
    // wait until this publish is done.
    for (MirtPubSubSubscription* s = pubsub->first; s; s = s->next) {
        s->callback(message, s->callback_context);
    }
    pubsub_unlock(pubsub);
}
