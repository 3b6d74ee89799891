/*
 * Serves the single-frame screen route. It copies one display's frame through the replaceable
 * frame source, packs the back display to 4 bits per pixel, and answers the bytes as Base64 text.
 * The source pointer is atomic because both the server thread and the capture thread call
 * http_api_screen_copy_frame.
 */
#include "applications/services/web_server/http_api/http_api_screen.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>

#include "applications/services/web_server/http_api/http_api_screen_codec.h"
#include "applications/services/web_server/http_reply.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"

namespace {

void gui_frame_source(GuiDisplayId display, uint8_t* out) {
    auto* gui = static_cast<Gui*>(mirt_record_open(GUI_RECORD));
    gui_lock(gui);
    memcpy(out, gui_display_get_frame_buffer(gui, display),
           display == GuiDisplayIdFront ? SCREEN_FRONT_FRAME_SIZE : SCREEN_BACK_SOURCE_SIZE);
    gui_unlock(gui);
    mirt_record_close(GUI_RECORD);
}

std::atomic<HttpApiFrameSource> g_frame_source{gui_frame_source};

}  // namespace

void http_api_screen_set_frame_source(HttpApiFrameSource source) {
    g_frame_source.store(source != nullptr ? source : gui_frame_source);
}

void http_api_screen_copy_frame(GuiDisplayId display, uint8_t* out) {
    g_frame_source.load()(display, out);
}

bool http_api_screen_on_request(MirtString* sub_path, HttpConn* conn, HttpMessage* msg,
                                void* context) {
    (void)context;
    // Returning false leaves sub paths such as "ws" to other handlers.
    if (!mirt_string_empty(sub_path)) return false;  // "screen/ws" and the like
    char value[2];
    // The 2-byte buffer holds exactly one character, so only "0" (front) or "1" (back) gets past
    // this test.
    if (http_get_var(msg->query, "display", value, sizeof(value)) != 1 ||
        (value[0] != '0' && value[0] != '1')) {
        http_api_reply_error(conn, 400, "Wrong display");
        return true;
    }
    const GuiDisplayId display = value[0] == '0' ? GuiDisplayIdFront : GuiDisplayIdBack;
    // Sized for the larger back source, so one buffer serves either display.
    auto* frame = static_cast<uint8_t*>(mirt_malloc(SCREEN_BACK_SOURCE_SIZE));
    size_t frame_len = SCREEN_FRONT_FRAME_SIZE;
    http_api_screen_copy_frame(display, frame);
    if (display == GuiDisplayIdBack) {
        // Packed in place: byte i is written after bytes 2i and 2i + 1 were read.
        screen_pack_4bit(frame, SCREEN_BACK_SOURCE_SIZE, frame);
        frame_len = SCREEN_BACK_PACKED_SIZE;
    }
    // Allows 4 characters for every 3 bytes, rounded up, plus room for the NUL that
    // EVP_EncodeBlock writes after them; the "\r\n" then overwrites that NUL. The front's 3456
    // bytes give 4608 characters, and the back's 6400 bytes give 8536.
    auto* base64 = static_cast<uint8_t*>(mirt_malloc(4 * ((frame_len + 2) / 3) + 3));
    const int base64_len = EVP_EncodeBlock(base64, frame, (int)frame_len);
    memcpy(base64 + base64_len, "\r\n", 2);
    http_reply_bytes(conn, 200, HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n", base64,
                     (size_t)base64_len + 2);
    mirt_free(base64);
    mirt_free(frame);
    return true;
}
