// QR code: encodes text (libqrcodegen) and draws it at a pixel size with dark and light colours.
#pragma once

#include "ui/obj.h"

extern const ui_class ui_qrcode_class;

ui_obj* ui_qrcode_create(ui_obj* parent);
void ui_qrcode_set_size(ui_obj* qr, int32_t px);
void ui_qrcode_set_colors(ui_obj* qr, ui_color dark, ui_color light);
// Encodes the text; false when it does not fit a QR code.
bool ui_qrcode_update(ui_obj* qr, const char* text, uint32_t len);
int32_t ui_qrcode_get_modules(const ui_obj* qr);  // modules per side, 0 before an update
bool ui_qrcode_get_module(const ui_obj* qr, int32_t x, int32_t y);
