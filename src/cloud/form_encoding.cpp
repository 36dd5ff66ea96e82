// Byte-wise encoders; the parser decodes percent groups only where two
// hexadecimal digits follow, as the URL Standard's percent-decode does.
#include "cloud/form_encoding.h"

#include "common/utf8.h"

namespace quenmarrow::cloud {

namespace {

// Percent-encodes text and parses it back, one byte at a time. The two serializers share
// ascii_alnum and percent but differ in the marks they leave alone and in the space. form_parse
// splits before it decodes, so an encoded "&" or "=" inside a value is never taken for a
// separator.
constexpr char kHex[] = "0123456789ABCDEF";

bool ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The high four bits choose the first digit and the low four the second: 0x2F becomes "%2F". An
// unsigned byte keeps both indexes within 0 to 15.
void percent(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter A. In "%4" or "%zz" the percent sign
            // falls to the branch below and is kept.
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Converted once all bytes are together, because one character can span several groups, as in
    // "%C3%A9".
    return common::to_lossy_utf8(bytes);
}

}  // namespace

std::string encode_component(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            percent(out, c);
    }
    return out;
}

std::string form_pairs(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += encode_component(key);
        out += '=';
        out += encode_component(value);
    }
    return out;
}

std::string form_serialize_component(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            percent(out, c);
    }
    return out;
}

FormPairs form_parse(std::string_view query) {
    FormPairs pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == query.npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // "a" gives an empty value and "a=b=c" gives "b=c".
        std::string_view value = eq == piece.npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

}  // namespace quenmarrow::cloud
