/*
 * Computes the MD5 digest of a storage file by streaming it in fixed chunks through an OpenSSL
 * digest context, and offers a lower-case hex form on top of the raw 16-byte result.
 */
#include "toolbox/md5_calc.h"

#include <openssl/evp.h>

#include "mirt/core/check.h"
#include "mirt/core/memmgr.h"

namespace {

constexpr size_t kChunk = 1024;

}  // namespace

bool md5_calc_file(File* file, const char* path, unsigned char output[16], FS_Error* file_error) {
    mirt_check(file && path && output);
    // The handle is closed even when opening fails, so it is closed on every return path.
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        if (file_error) *file_error = storage_file_get_error(file);
        storage_file_close(file);
        return false;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
    uint8_t* buffer = static_cast<uint8_t*>(mirt_malloc(kChunk));
    // A read shorter than the chunk marks the end of the file: a 2500-byte file takes reads of
    // 1024, 1024 and 452.
    while (ok) {
        const size_t got = storage_file_read(file, buffer, kChunk);
        if (storage_file_get_error(file) != FSE_OK) {
            ok = false;
            break;
        }
        if (got) ok = EVP_DigestUpdate(context, buffer, got) == 1;
        if (got < kChunk) break;
    }
    unsigned int length = 0;
    if (ok) ok = EVP_DigestFinal_ex(context, output, &length) == 1 && length == 16;
    // Reports the handle's last error on every path after opening, so after a digest failure it
    // may still read as FSE_OK.
    if (file_error) *file_error = storage_file_get_error(file);
    mirt_free(buffer);
    EVP_MD_CTX_free(context);
    storage_file_close(file);
    return ok;
}

bool md5_string_calc_file(File* file, const char* path, MirtString* output, FS_Error* file_error) {
    mirt_check(output);
    unsigned char digest[16];
    if (!md5_calc_file(file, path, digest, file_error)) return false;
    mirt_string_set_str(output, "");
    // Output is emptied only on success and then gets two digits per byte, 32 in all; on failure
    // it keeps its old text.
    for (unsigned char byte : digest) mirt_string_cat_printf(output, "%02x", byte);
    return true;
}
