/*
 * Manages growable arrays of canvas elements and their deep copies. Each element owns its id plus,
 * depending on its type, a text string or an image path. push_back hands out zeroed slots, copy
 * duplicates every owned string, and clear frees them and resets the array.
 */
#include "applications/main/canvas/canvas_element.h"

#include <cstring>

#include "mirt/core/memmgr.h"

namespace {

constexpr size_t kInitialCapacity = 8;

void element_copy(CanvasElement* dst, const CanvasElement* src) {
    *dst = *src;
    dst->id = src->id != nullptr ? mirt_strdup(src->id) : nullptr;
    if (src->type == CanvasElementTypeImage) {
        dst->image.file_path = nullptr;
        if (src->image.file_path != nullptr) {
            dst->image.file_path = mirt_string_alloc();
            mirt_string_set(dst->image.file_path, src->image.file_path);
        }
    } else if (src->type == CanvasElementTypeText) {
        dst->text.text_str =
            src->text.text_str != nullptr ? mirt_strdup(src->text.text_str) : nullptr;
    }
}

}  // namespace

void canvas_elements_init(CanvasElementsArray* array) {
    *array = CanvasElementsArray{};
}

void canvas_element_clear(CanvasElement* element) {
    mirt_free(element->id);
    if (element->type == CanvasElementTypeImage) {
        if (element->image.file_path != nullptr) mirt_string_free(element->image.file_path);
    } else if (element->type == CanvasElementTypeText) {
        mirt_free(element->text.text_str);
    }
    // Zeroing leaves a null id and null union pointers behind.
    memset(element, 0, sizeof(*element));
}

void canvas_elements_clear(CanvasElementsArray* array) {
    for (size_t i = 0; i < array->size; i++) canvas_element_clear(&array->items[i]);
    mirt_free(array->items);
    *array = CanvasElementsArray{};
}

CanvasElement* canvas_elements_push_back(CanvasElementsArray* array) {
    if (array->size == array->allocated) {
        // Capacity goes 0, 8, 16, 32: the ninth push grows 8 to 16.
        const size_t capacity = array->allocated == 0 ? kInitialCapacity : array->allocated * 2;
        array->items = static_cast<CanvasElement*>(
            mirt_realloc(array->items, capacity * sizeof(CanvasElement)));
        array->allocated = capacity;
    }
    CanvasElement* element = &array->items[array->size++];
    memset(element, 0, sizeof(*element));
    return element;
}

void canvas_elements_copy(CanvasElementsArray* dst, const CanvasElementsArray* src) {
    // Clearing first frees what dst held, which is why dst must already be initialised.
    canvas_elements_clear(dst);
    for (size_t i = 0; i < src->size; i++) {
        element_copy(canvas_elements_push_back(dst), &src->items[i]);
    }
}
