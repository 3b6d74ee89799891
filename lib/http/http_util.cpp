// Header, query, URL and glob helpers of the HTTP layer. No I/O here.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "http/http.h"

HttpStr http_str(const char* s) {
    // A null `s` gives {nullptr, 0}, which the other helpers treat as an empty string.
    return HttpStr{s, s ? strlen(s) : 0};
}

bool http_str_eq(HttpStr a, const char* b) {
    size_t n = strlen(b);
    // The n == 0 test keeps memcmp away from a.ptr when both sides are empty, because a.ptr may
    // then be null.
    return a.len == n && (n == 0 || memcmp(a.ptr, b, n) == 0);
}

bool http_str_ieq(HttpStr a, const char* b) {
    size_t n = strlen(b);
    if (a.len != n) return false;
    for (size_t i = 0; i < n; i++) {
        // Bytes are cast to unsigned char before tolower, so bytes above 127 never reach it as
        // negative values.
        if (tolower((unsigned char)a.ptr[i]) != tolower((unsigned char)b[i])) return false;
    }
    return true;
}

HttpStr* http_get_header(HttpMessage* hm, const char* name) {
    // Names are compared ignoring case, and the first matching header wins. The pointer refers
    // into hm's header array and is valid as long as hm is.
    for (size_t i = 0; i < hm->header_count; i++) {
        if (http_str_ieq(hm->headers[i].name, name)) return &hm->headers[i].value;
    }
    return nullptr;
}

HttpStr http_query_raw(HttpStr query, const char* name) {
    size_t name_len = strlen(name);
    const char* p = query.ptr;
    const char* end = query.ptr + query.len;
    // Pairs are split on '&', keys are compared case-sensitively and the value is returned
    // undecoded. A key with no '=' yields a non-null pointer with length 0, so for "a=1&flag" the
    // name "flag" gives {ptr, 0} while the name "x" gives {nullptr, 0}.
    while (p != nullptr && p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', (size_t)(end - p)));
        const char* pair_end = amp ? amp : end;
        const char* eq = static_cast<const char*>(memchr(p, '=', (size_t)(pair_end - p)));
        const char* key_end = eq ? eq : pair_end;
        if ((size_t)(key_end - p) == name_len && memcmp(p, name, name_len) == 0) {
            if (eq == nullptr) return HttpStr{pair_end, 0};
            return HttpStr{eq + 1, (size_t)(pair_end - eq - 1)};
        }
        p = amp ? amp + 1 : nullptr;
    }
    return HttpStr{nullptr, 0};
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int http_url_decode(const char* src, size_t src_len, char* dst, size_t dst_len, bool form) {
    size_t out = 0;
    // Example: "a%20b+c" decodes to "a b c" with form set, or to "a b+c" without it; either result
    // needs a dst_len of at least 6. An escape cut short ("%4" at the end) or one with a non-hex
    // digit returns -1.
    for (size_t i = 0; i < src_len; i++) {
        char ch = src[i];
        if (ch == '%') {
            if (i + 2 >= src_len) return -1;
            int hi = hex_value(src[i + 1]);
            int lo = hex_value(src[i + 2]);
            if (hi < 0 || lo < 0) return -1;
            ch = (char)(hi * 16 + lo);
            i += 2;
        } else if (form && ch == '+') {
            ch = ' ';
        }
        // One byte is always kept free for the NUL, so a result of length n needs dst_len > n.
        if (out + 1 >= dst_len) return -1;
        dst[out++] = ch;
    }
    // With empty input, a dst_len of 0 returns -1; any other dst_len gets just the NUL and a
    // result of 0.
    if (out >= dst_len) return -1;
    dst[out] = '\0';
    return (int)out;
}

int http_get_var(HttpStr query, const char* name, char* dst, size_t dst_len) {
    // dst is emptied first, so a caller sees "" after any failure. The results are -1 when the
    // name is absent, -3 for a bad escape, -2 when the decoded value and its NUL exceed dst_len,
    // and otherwise the decoded length.
    if (dst_len > 0) dst[0] = '\0';
    HttpStr raw = http_query_raw(query, name);
    if (raw.ptr == nullptr) return -1;
    // Decode into a scratch buffer large enough for any value, so that a value that does not
    // fit is told apart from a badly encoded one.
    char scratch[1024];
    // Decoded text is never longer than the raw text, so raw.len + 1 bytes always suffice. Values
    // of 1024 raw bytes or more get a heap buffer, which is freed below.
    char* tmp = raw.len < sizeof(scratch) ? scratch : new char[raw.len + 1];
    int n = http_url_decode(raw.ptr, raw.len, tmp, raw.len + 1, true);
    int result;
    if (n < 0) {
        result = -3;
    } else if ((size_t)n + 1 > dst_len) {
        result = -2;
    } else {
        memcpy(dst, tmp, (size_t)n + 1);
        result = n;
    }
    if (tmp != scratch) delete[] tmp;
    return result;
}

bool http_match(HttpStr text, const char* pattern) {
    size_t plen = strlen(pattern);
    size_t i = 0, j = 0;                   // pattern, text positions
    size_t star_i = SIZE_MAX, star_j = 0;  // last '*' seen and the text position it resumes at
    while (j < text.len) {
        if (i < plen && (pattern[i] == '*' || pattern[i] == '#')) {
            star_i = i++;
            star_j = j;
        } else if (i < plen && (pattern[i] == '?' || pattern[i] == text.ptr[j])) {
            i++;
            j++;
        } else if (star_i != SIZE_MAX) {
            i = star_i + 1;
            j = ++star_j;
        } else {
            return false;
        }
    }
    while (i < plen && (pattern[i] == '*' || pattern[i] == '#')) i++;
    // Trailing stars may match nothing, so "abc*" matches "abc". An empty text matches only an
    // empty pattern or one made of stars alone.
    return i == plen;
}

char* http_addr_to_string(const HttpAddr* a, char* buf, size_t len) {
    if (len == 0) return buf;
    // IPv4 uses the first four bytes of ip. IPv6 prints all eight 16-bit groups in hex without
    // shortening runs of zeros, so loopback becomes "[0:0:0:0:0:0:0:1]:port", and the 40-byte hex
    // buffer fits the longest form of 39 characters.
    if (!a->is_ip6) {
        snprintf(buf, len, "%u.%u.%u.%u:%u", a->ip[0], a->ip[1], a->ip[2], a->ip[3], a->port);
    } else {
        char hex[40];
        size_t n = 0;
        for (int k = 0; k < 8; k++) {
            n += (size_t)snprintf(hex + n, sizeof(hex) - n, k ? ":%x" : "%x",
                                  (unsigned)(a->ip[2 * k] << 8 | a->ip[2 * k + 1]));
        }
        snprintf(buf, len, "[%s]:%u", hex, a->port);
    }
    return buf;
}

void http_iobuf_del(HttpIobuf* io, size_t offset, size_t len) {
    // An offset past the end deletes nothing, and len is clipped to the tail: with io->len 10,
    // offset 8 and len 5, two bytes are removed.
    if (offset >= io->len) return;
    if (len > io->len - offset) len = io->len - offset;
    memmove(io->buf + offset, io->buf + offset + len, io->len - offset - len);
    io->len -= len;
}

const char* http_status_text(int status) {
    // Codes without a case here, such as 418, give "Unknown".
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 423:
            return "Locked";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}
