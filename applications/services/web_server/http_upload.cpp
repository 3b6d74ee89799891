#include "applications/services/web_server/http_upload.h"

#include <algorithm>
#include <cstring>

#include "applications/services/web_server/http_fs.h"
#include "applications/services/web_server/http_reply.h"
#include "applications/services/web_server/web_server.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/string.h"

namespace {

typedef struct {
    uint64_t len_remain;
    HttpUploadSink sink;
    bool sink_open;
    bool finished;
    HttpUploadOptions options;
} UploadContext;

void close_sink(UploadContext* upload) {
    if (!upload->sink_open) return;
    upload->sink_open = false;
    upload->sink.close(upload->sink.target);
}

void upload_on_data(HttpConn* conn, HttpIobuf* recv) {
    ConnectionContext* cc = web_server_connection_context(conn);
    auto* upload = static_cast<UploadContext*>(cc->context);
    const size_t take =
        upload->finished ? 0 : (size_t)std::min<uint64_t>(recv->len, upload->len_remain);
    size_t written = take;
    if (take > 0) written = upload->sink.write(upload->sink.target, recv->buf, take);
    http_iobuf_del(recv, 0, recv->len);
    if (upload->finished) return;
    if (written < take) {
        upload->finished = true;
        close_sink(upload);
        http_api_reply_error(conn, 500, upload->options.write_error);
        http_conn_drain(conn);
        return;
    }
    upload->len_remain -= take;
    if (upload->len_remain > 0) return;
    upload->finished = true;
    close_sink(upload);
    if (upload->options.on_complete) {
        upload->options.on_complete(conn, upload->options.arg);
    } else {
        http_api_reply_ok(conn);
    }
    http_conn_drain(conn);
}

void upload_on_close(HttpConn* conn) {
    ConnectionContext* cc = web_server_connection_context(conn);
    auto* upload = static_cast<UploadContext*>(cc->context);
    close_sink(upload);
    mirt_free(upload);
    memset(cc, 0, sizeof(*cc));
}

size_t file_write(void* target, const void* data, size_t len) {
    return http_fs_get()->wr(target, data, len);
}

void file_close(void* target) {
    http_fs_get()->cl(target);
}

}  // namespace

void http_upload_start(HttpConn* conn, HttpMessage* msg, const HttpUploadSink* sink,
                       const HttpUploadOptions* options) {
    mirt_check(conn != nullptr && msg != nullptr && sink != nullptr && sink->write != nullptr &&
               sink->close != nullptr && options != nullptr && options->write_error != nullptr);
    ConnectionContext* cc = web_server_connection_context(conn);
    mirt_check(cc->raw.on_data == nullptr && cc->context == nullptr);
    auto* upload = mirt_new_zeroed<UploadContext>();
    upload->len_remain = msg->content_length > 0 ? (uint64_t)msg->content_length : 0;
    upload->sink = *sink;
    upload->sink_open = true;
    upload->options = *options;
    cc->raw.on_data = upload_on_data;
    cc->on_close = upload_on_close;
    cc->context = upload;
    http_conn_take_over(conn);
    upload_on_data(conn, &conn->recv);
}

bool http_upload_to_file(HttpConn* conn, HttpMessage* msg, const char* path,
                         const HttpUploadOptions* options) {
    mirt_check(path != nullptr);
    const HttpFs* fs = http_fs_get();
    fs->rm(path);
    MirtString* parent = mirt_string_alloc_set_str(path);
    const size_t slash = mirt_string_search_rchar(parent, '/');
    if (slash != MIRT_STRING_FAILURE && slash > 0) {
        mirt_string_left(parent, slash);
        fs->mkd(mirt_string_get_cstr(parent));
    }
    mirt_string_free(parent);
    void* file = fs->op(path, HTTP_FS_OPEN_WRITE);
    if (file == nullptr) {
        http_api_reply_error(conn, 500, "Failed to open file for writing");
        http_conn_drain(conn);
        return false;
    }
    HttpUploadSink sink = {file_write, file_close, file};
    http_upload_start(conn, msg, &sink, options);
    return true;
}
