// Publish/subscribe hubs: callbacks run synchronously in the publisher's thread, with the hub's
// mutex held, most recently subscribed first. A callback must not subscribe or unsubscribe on
// the same hub.
#pragma once

typedef struct MirtPubSub MirtPubSub;
typedef struct MirtPubSubSubscription MirtPubSubSubscription;

typedef void (*MirtPubSubCallback)(const void* message, void* context);

MirtPubSub* mirt_pubsub_alloc();
// Crashes while subscriptions remain.
void mirt_pubsub_free(MirtPubSub* pubsub);
// callback non-null; the subscription goes to the head of the list.
MirtPubSubSubscription* mirt_pubsub_subscribe(MirtPubSub* pubsub, MirtPubSubCallback callback,
                                              void* context);
// Crashes when the subscription is not in the list.
void mirt_pubsub_unsubscribe(MirtPubSub* pubsub, MirtPubSubSubscription* subscription);
// `message` is owned by the publisher and valid only during the call.
void mirt_pubsub_publish(MirtPubSub* pubsub, void* message);
