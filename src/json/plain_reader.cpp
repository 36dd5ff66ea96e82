// The quick reader: the cursor's whole value, and nothing after it.
#include "json/plain_reader.h"

#include "json/text_cursor.h"

namespace quenmarrow::json {

std::optional<Buffered> read_plain(std::string_view text) {
    TextCursor cursor(text);
    if (!cursor.begin()) return std::nullopt;
    Buffered root;
    if (!cursor.value(root, 0) || !cursor.finished()) return std::nullopt;
    return root;
}

}  // namespace quenmarrow::json
