/*
 * Wraps the toolkit's QR code object in a card widget. The constructor creates the code as the
 * card's child, and the setters pass size and data through to it, logging and reporting data the
 * encoder rejects.
 */
#include "qr_code.h"

#include <cstring>

#include "mirt/core/check.h"
#include "mirt/core/log.h"
#include "ui/qrcode.h"

struct QrCode : Widget {
    ui_obj* qr;
};

namespace {

constexpr const char* TAG = "QrCode";

void qr_code_constructor(ui_obj* obj) {
    auto* qr_code = static_cast<QrCode*>(obj);
    ui_obj_remove_flag(qr_code, UI_OBJ_FLAG_SCROLLABLE);
    qr_code->qr = ui_qrcode_create(qr_code);
}

}  // namespace

const ui_class qr_code_card_lvgl_class =
    widget_class("qr_code_card", sizeof(QrCode), qr_code_constructor);

QrCode* qr_code_alloc(Widget* parent) {
    return static_cast<QrCode*>(widget_alloc_class(&qr_code_card_lvgl_class, parent));
}

void qr_code_free(QrCode* qr_code) {
    widget_free(qr_code);
}

Widget* qr_code_get_base(QrCode* qr_code) {
    mirt_check(qr_code);
    return qr_code;
}

void qr_code_set_size(QrCode* qr_code, int32_t px) {
    mirt_check(qr_code && px > 0);
    ui_qrcode_set_size(qr_code->qr, px);
}

bool qr_code_set_data(QrCode* qr_code, const char* text) {
    mirt_check(qr_code && text);
    const size_t length = strlen(text);
    // The length is checked first so that the cast to uint32_t cannot cut a longer string down to
    // a shorter length.
    if (length > UINT32_MAX || !ui_qrcode_update(qr_code->qr, text, uint32_t(length))) {
        MIRT_LOG_W(TAG, "Data of %zu bytes does not fit a QR code", length);
        return false;
    }
    return true;
}
