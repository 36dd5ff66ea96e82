// ICU's full lower-casing (u_strToLower, locale ""). The UTF-16 key is sized by
// ICU's preflight, so a path that grows when lowered is never cut.
#include "cloud/download/path_lowering.h"

#include <unicode/ustring.h>

namespace quenmarrow::cloud::download {

namespace {

std::u16string utf16_of(std::string_view path) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, path.data(), static_cast<int32_t>(path.size()), &status);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), length, &length, path.data(), static_cast<int32_t>(path.size()), &status);
    if (U_FAILURE(status)) return {};
    return out;
}

}  // namespace

std::u16string lowered_path_key(std::string_view path) {
    std::u16string source = utf16_of(path);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        u_strToLower(nullptr, 0, source.data(), static_cast<int32_t>(source.size()), "", &status);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(out.data(), length, source.data(), static_cast<int32_t>(source.size()), "", &status);
    if (U_FAILURE(status)) return source;
    return out;
}

}  // namespace quenmarrow::cloud::download
