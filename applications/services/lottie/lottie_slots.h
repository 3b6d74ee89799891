// Slots of a Lottie document, done on the JSON text because rlottie has none. The document's
// "slots" object maps a slot id to {"p": property}; a property object anywhere in the document
// that carries "sid": <id> takes its members from that slot's "p".
#pragma once

#include <cstddef>

// Sets the named slots of `document` (a JSON text of `size` bytes) from `override_text`, a JSON
// object of slot id -> {"p": {...}}. Returns the new document text (mirt heap, zero-terminated,
// length in *new_size), or null when either text is not such an object or an id names no slot of
// the document.
char* lottie_slots_override(const char* document, size_t size, const char* override_text,
                            size_t* new_size);
// The document as rlottie is to see it: every property with a "sid" of a known slot replaced by
// the slot's value. Returns a zero-terminated text on the mirt heap (length in *out_size), or null
// when the text is not a JSON object.
char* lottie_slots_resolve(const char* document, size_t size, size_t* out_size);
