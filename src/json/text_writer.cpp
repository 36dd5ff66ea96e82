#include "json/text_writer.h"

#include <algorithm>

#include "common/huge_pages.h"
#include "common/utf8.h"
#include "json/buffered.h"
#include "json/value.h"
#include "json/write.h"

namespace quenmarrow::json {

namespace {

// Records nest a few levels around generic members of at most kMaxDepth;
// deeper than this was built by faulty code (see write.h).
constexpr std::size_t kRecordDepth = 2 * kMaxDepth;

// Whether `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF) and needs no escape but the usual two.
bool plain_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        p += common::ascii_run(std::string_view(reinterpret_cast<const char*>(p), end - p), true);
        if (p == end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20) return false;
            ++p;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else
            return false;
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += length;
    }
    return true;
}

// Printable ASCII with nothing to escape: what record keys almost always are.
bool bare_ascii(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    return true;
}

}  // namespace

void TextWriter::reserve(std::size_t bytes) {
    const std::size_t before = out_.capacity();
    out_.reserve(bytes);
    // Only new room is advised: a large text's many short strings reserve too.
    if (out_.capacity() != before) common::prefer_huge_pages(out_.data(), out_.capacity());
}

void TextWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (filled_.empty()) return;
    if (filled_.back()) put(',');
    filled_.back() = true;
}

void TextWriter::open(char bracket) {
    before_value();
    if (filled_.size() >= kRecordDepth) stop_on_unwritable_depth();
    put(bracket);
    filled_.push_back(false);
}

void TextWriter::close(char bracket) {
    filled_.pop_back();
    put(bracket);
}

void TextWriter::key(std::string_view name) {
    if (filled_.back()) put(',');
    filled_.back() = true;
    if (bare_ascii(name)) {
        put('"');
        put(name);
        put("\":");
    } else {
        escaped(name);
        put(':');
    }
    after_key_ = true;
}

void TextWriter::string(std::string_view text) {
    before_value();
    escaped(text);
}

void TextWriter::escaped(std::string_view text) {
    if (!plain_utf8(text)) {
        put(write_record_compact(Value(std::string(text))));
        return;
    }
    // Room for the whole text at once: a long one (a fetched body) is most of
    // its record, and growing by doubling would hold up to twice its size.
    const auto escapes = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\'; }));
    if (counting_) {
        counted_ += text.size() + escapes + 2;
        return;
    }
    reserve(out_.size() + text.size() + escapes + 2 + kRoomAfter);
    out_ += '"';
    if (escapes == 0) {
        out_.append(text) += '"';
        return;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '"' && c != '\\') continue;
        out_.append(text.substr(start, i - start));
        out_ += '\\';
        out_ += c;
        start = i + 1;
    }
    out_.append(text.substr(start));
    out_ += '"';
}

void TextWriter::floating(double value) {
    before_value();
    put(write_record_compact(Value(value)));
}

}  // namespace quenmarrow::json
