// QR code: a toolkit QR code inside a card (the theme gives the card its white background and
// margin on the back display).
#pragma once

#include <cstdint>

#include "gui/modules/widget.h"

typedef struct QrCode QrCode;

extern const ui_class qr_code_card_lvgl_class;

QrCode* qr_code_alloc(Widget* parent);
void qr_code_free(QrCode* qr_code);
Widget* qr_code_get_base(QrCode* qr_code);
// Side of the code in pixels.
void qr_code_set_size(QrCode* qr_code, int32_t px);
// Encodes `text` (null is fatal). Text that does not fit a QR code (too long for the encoder)
// is an expected failure: false, and the code shown before stays.
bool qr_code_set_data(QrCode* qr_code, const char* text);
