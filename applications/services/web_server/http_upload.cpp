/*
 * Streams a request body into a sink once a route has taken the connection over. http_upload_start
 * stores an UploadContext as the connection context, hooks upload_on_data and upload_on_close, and
 * feeds in the bytes already received. Each chunk then goes to the sink until Content-Length bytes
 * are written, after which come finish, close and a reply. The file sink writes a temporary file
 * and renames it over the target only in file_finish; file_close deletes the temporary file unless
 * that rename succeeded. upload_on_close always closes the sink once, frees the context and clears
 * the connection context.
 */
#include "applications/services/web_server/http_upload.h"

#include <algorithm>
#include <cstring>

#include "applications/services/storage/storage.h"
#include "applications/services/web_server/http_fs.h"
#include "applications/services/web_server/http_reply.h"
#include "applications/services/web_server/web_server.h"
#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"
#include "mirt/core/record.h"
#include "mirt/core/string.h"

namespace {

typedef struct {
    // Body bytes still to be written. finished is set on completion or on a failed write, and
    // after that every incoming byte is dropped.
    uint64_t len_remain;
    HttpUploadSink sink;
    // Makes close_sink run the sink's close at most once, because both the completion path and
    // upload_on_close reach it and close frees a file target.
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
    // Takes at most len_remain bytes. With 10 bytes left and 25 received, 10 go to the sink and
    // the other 15 are discarded.
    const size_t take =
        upload->finished ? 0 : (size_t)std::min<uint64_t>(recv->len, upload->len_remain);
    size_t written = take;
    if (take > 0) written = upload->sink.write(upload->sink.target, recv->buf, take);
    // The whole receive buffer is cleared on every call, so bytes past the body, or bytes arriving
    // after the upload finished, never reach the sink.
    http_iobuf_del(recv, 0, recv->len);
    if (upload->finished) return;
    // A short write ends the upload at once. The sink is closed, which deletes a file target's
    // temporary file, and a 500 carrying options.write_error is sent.
    if (written < take) {
        upload->finished = true;
        close_sink(upload);
        http_api_reply_error(conn, 500, upload->options.write_error);
        http_conn_drain(conn);
        return;
    }
    upload->len_remain -= take;
    // Returns while more body is due. A content length of 0 completes on the very first call made
    // from http_upload_start.
    if (upload->len_remain > 0) return;
    upload->finished = true;
    if (upload->sink.finish != nullptr && !upload->sink.finish(upload->sink.target)) {
        close_sink(upload);
        http_api_reply_error(conn, 500, upload->options.write_error);
        http_conn_drain(conn);
        return;
    }
    // The sink is closed before on_complete runs, so a file target has already been renamed into
    // place and freed when the route's own reply goes out.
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
    // Zeroing the connection context removes the on_data and on_close hooks as well as the freed
    // pointer.
    memset(cc, 0, sizeof(*cc));
}

// A file upload in progress: the temporary file and the path it replaces when complete.
typedef struct {
    // The handle of the open temporary file. file_finish sets it to null after closing it, so
    // file_close does not close it again.
    void* file;
    MirtString* temp_path;
    MirtString* path;
    // Set only when the rename succeeds, so that file_close skips removing temp_path, which has
    // already been moved.
    bool finished;
} FileUpload;

size_t file_write(void* target, const void* data, size_t len) {
    return http_fs_get()->wr(static_cast<FileUpload*>(target)->file, data, len);
}

bool file_finish(void* target) {
    auto* upload = static_cast<FileUpload*>(target);
    const HttpFs* fs = http_fs_get();
    fs->cl(upload->file);
    upload->file = nullptr;
    const char* path = mirt_string_get_cstr(upload->path);
    // When st returns non-zero for the target, the target is removed before the rename. A failed
    // removal fails the upload, and file_close then deletes the temporary file.
    if (fs->st(path, nullptr, nullptr) != 0 && !fs->rm(path)) return false;
    Storage* storage = static_cast<Storage*>(mirt_record_open(RECORD_STORAGE));
    const FS_Error error =
        storage_common_rename(storage, mirt_string_get_cstr(upload->temp_path), path);
    mirt_record_close(RECORD_STORAGE);
    upload->finished = error == FSE_OK;
    return upload->finished;
}

void file_close(void* target) {
    auto* upload = static_cast<FileUpload*>(target);
    const HttpFs* fs = http_fs_get();
    if (upload->file != nullptr) fs->cl(upload->file);
    if (!upload->finished) fs->rm(mirt_string_get_cstr(upload->temp_path));
    mirt_string_free(upload->temp_path);
    mirt_string_free(upload->path);
    mirt_free(upload);
}

}  // namespace

void http_upload_start(HttpConn* conn, HttpMessage* msg, const HttpUploadSink* sink,
                       const HttpUploadOptions* options) {
    mirt_check(conn != nullptr && msg != nullptr && sink != nullptr && sink->write != nullptr &&
               sink->close != nullptr && options != nullptr && options->write_error != nullptr);
    ConnectionContext* cc = web_server_connection_context(conn);
    // A connection can hold only one raw handler. Starting an upload on a connection that already
    // has on_data or a context is a check failure.
    mirt_check(cc->raw.on_data == nullptr && cc->context == nullptr);
    auto* upload = mirt_new_zeroed<UploadContext>();
    // A negative content length is taken as 0, so such an upload completes on the first call with
    // an empty body.
    upload->len_remain = msg->content_length > 0 ? (uint64_t)msg->content_length : 0;
    upload->sink = *sink;
    upload->sink_open = true;
    upload->options = *options;
    cc->raw.on_data = upload_on_data;
    cc->on_close = upload_on_close;
    cc->context = upload;
    // The hooks are installed before the first call because upload_on_data reads its state back
    // through the connection context. Bytes already in conn->recv are consumed right here.
    http_conn_take_over(conn);
    upload_on_data(conn, &conn->recv);
}

bool http_upload_length_known(const HttpMessage* msg) {
    return !msg->chunked && msg->content_length >= 0;
}

void http_upload_reply_length_required(HttpConn* conn) {
    http_api_reply_error(conn, 411, "Length Required");
    http_conn_drain(conn);
}

bool http_upload_to_file(HttpConn* conn, HttpMessage* msg, const char* path,
                         const HttpUploadOptions* options) {
    mirt_check(path != nullptr);
    const HttpFs* fs = http_fs_get();
    MirtString* parent = mirt_string_alloc_set_str(path);
    const size_t slash = mirt_string_search_rchar(parent, '/');
    // Creates the parent only when the last slash is past the first character. "/ext/a/b.txt"
    // gives "/ext/a", while "/x" and "x" create nothing. mkd's result is not checked.
    if (slash != MIRT_STRING_FAILURE && slash > 0) {
        mirt_string_left(parent, slash);
        fs->mkd(mirt_string_get_cstr(parent));
    }
    mirt_string_free(parent);
    // One temporary file per connection: two uploads to one path never open the same file.
    MirtString* temp_path = mirt_string_alloc_printf("%s~upload%lu", path, conn->id);
    // Removes any temporary file left earlier under this same name before opening it for writing.
    fs->rm(mirt_string_get_cstr(temp_path));
    void* file = fs->op(mirt_string_get_cstr(temp_path), HTTP_FS_OPEN_WRITE);
    if (file == nullptr) {
        mirt_string_free(temp_path);
        http_api_reply_error(conn, 500, "Failed to open file for writing");
        http_conn_drain(conn);
        return false;
    }
    auto* upload = mirt_new_zeroed<FileUpload>();
    upload->file = file;
    upload->temp_path = temp_path;
    upload->path = mirt_string_alloc_set_str(path);
    // The fields follow HttpUploadSink's order: write, close, target, finish. upload and temp_path
    // now belong to the sink, and file_close releases them.
    HttpUploadSink sink = {file_write, file_close, upload, file_finish};
    http_upload_start(conn, msg, &sink, options);
    return true;
}
