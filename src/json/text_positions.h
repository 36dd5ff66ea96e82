// Line and column after the first `end` bytes of a text: the column counts the
// bytes of the current line up to and including byte end-1. Asked in order of
// growing ends it scans the text once; a smaller end starts it over.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/error.h"

namespace quenmarrow::json {

class TextPositions {
public:
    explicit TextPositions(std::string_view text) : text_(text) {}
    Position at(std::size_t end) {
        if (end > text_.size()) end = text_.size();
        if (end < scanned_) {
            scanned_ = 0, line_ = 1, line_start_ = 0;
        }
        for (; scanned_ < end; ++scanned_)
            if (text_[scanned_] == '\n') ++line_, line_start_ = scanned_ + 1;
        return {line_, end - line_start_};
    }

private:
    std::string_view text_;
    std::size_t scanned_ = 0, line_ = 1, line_start_ = 0;
};

}  // namespace quenmarrow::json
