// Slot values rewritten in the document's JSON before rlottie loads it.
#include "lottie_slots.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "mirt/core/memmgr.h"

namespace {

constexpr const char* kSlots = "slots";
constexpr const char* kSlotId = "sid";
constexpr const char* kProperty = "p";

// Owns a parsed cJSON tree and deletes it when the scope ends, so every early return below frees
// both trees. A null root is allowed, because cJSON_Delete accepts null.
struct JsonTree {
    cJSON* root;
    explicit JsonTree(cJSON* json) : root(json) {}
    ~JsonTree() { cJSON_Delete(root); }
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
};

// Returns null both when the text does not parse and when it parses to something other than an
// object; a non-object is deleted first.
cJSON* parse_object(const char* text, size_t size) {
    cJSON* json = cJSON_ParseWithLength(text, size);
    if (json && !cJSON_IsObject(json)) {
        cJSON_Delete(json);
        return nullptr;
    }
    return json;
}

// A slot value is an object whose "p" is an object.
const cJSON* slot_property(const cJSON* slot) {
    if (!cJSON_IsObject(slot)) return nullptr;
    const cJSON* property = cJSON_GetObjectItemCaseSensitive(slot, kProperty);
    return cJSON_IsObject(property) ? property : nullptr;
}

// Copies cJSON's printed text into the mirt heap so callers release it with mirt_free. The
// returned size excludes the terminating zero.
char* print_to_heap(const cJSON* json, size_t* size) {
    char* printed = cJSON_PrintUnformatted(json);
    if (!printed) return nullptr;
    const size_t length = strlen(printed);
    char* text = static_cast<char*>(mirt_malloc(length + 1));
    memcpy(text, printed, length + 1);
    cJSON_free(printed);
    *size = length;
    return text;
}

// Copies every member of `property` into `target` (replacing members of the same name).
bool apply_property(cJSON* target, const cJSON* property) {
    // Walks the property's own members only. Each one is deep-copied, so a nested object replaces
    // the target member whole and is not merged.
    for (const cJSON* member = property->child; member; member = member->next) {
        cJSON* copy = cJSON_Duplicate(member, true);
        if (!copy) return false;
        if (cJSON_GetObjectItemCaseSensitive(target, member->string)) {
            cJSON_ReplaceItemInObjectCaseSensitive(target, member->string, copy);
        } else {
            cJSON_AddItemToObject(target, member->string, copy);
        }
    }
    return true;
}

// Walks the whole tree depth-first. An object with a string "sid" that names a slot whose value
// holds an object "p" takes that property's members, and its children are visited afterwards. An
// unknown sid, or a slot without an object "p", leaves the node as it is.
bool resolve(cJSON* node, const cJSON* slots) {
    if (cJSON_IsObject(node)) {
        const cJSON* sid = cJSON_GetObjectItemCaseSensitive(node, kSlotId);
        if (cJSON_IsString(sid)) {
            const cJSON* property =
                slot_property(cJSON_GetObjectItemCaseSensitive(slots, sid->valuestring));
            if (property && !apply_property(node, property)) return false;
        }
    }
    if (!cJSON_IsObject(node) && !cJSON_IsArray(node)) return true;
    for (cJSON* child = node->child; child; child = child->next) {
        // Skips a "slots" member of an unnamed node (the root, or an element of an array), so the
        // slot table's own values are not rewritten.
        if (child->string && strcmp(child->string, kSlots) == 0 && node->string == nullptr) {
            continue;  // the slot table itself
        }
        if (!resolve(child, slots)) return false;
    }
    return true;
}

}  // namespace

char* lottie_slots_override(const char* document, size_t size, const char* override_text,
                            size_t* new_size) {
    JsonTree doc(parse_object(document, size));
    JsonTree changes(parse_object(override_text, strlen(override_text)));
    // An override object with no members is refused in the same way as malformed text.
    if (!doc.root || !changes.root || !changes.root->child) return nullptr;
    cJSON* slots = cJSON_GetObjectItemCaseSensitive(doc.root, kSlots);
    if (!cJSON_IsObject(slots)) return nullptr;
    // Every change is checked before any slot is replaced, so one bad entry refuses the whole
    // override. Each entry must be {"p": object} and must name an existing slot.
    for (const cJSON* change = changes.root->child; change; change = change->next) {
        if (!slot_property(change)) return nullptr;
        if (!cJSON_GetObjectItemCaseSensitive(slots, change->string)) return nullptr;
    }
    for (const cJSON* change = changes.root->child; change; change = change->next) {
        cJSON* copy = cJSON_Duplicate(change, true);
        if (!copy) return nullptr;
        // The whole slot value is replaced by the change, including any members besides "p".
        cJSON_ReplaceItemInObjectCaseSensitive(slots, change->string, copy);
    }
    return print_to_heap(doc.root, new_size);
}

char* lottie_slots_resolve(const char* document, size_t size, size_t* out_size) {
    JsonTree doc(parse_object(document, size));
    if (!doc.root) return nullptr;
    const cJSON* slots = cJSON_GetObjectItemCaseSensitive(doc.root, kSlots);
    // A document without a "slots" object is passed through unchanged, only re-printed
    // unformatted.
    if (cJSON_IsObject(slots) && !resolve(doc.root, slots)) return nullptr;
    return print_to_heap(doc.root, out_size);
}
