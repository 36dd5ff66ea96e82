// Version-4 UUIDs in the one text form the program makes and recognises:
// 36 characters, lower-case hex in 8-4-4-4-12 groups.
#pragma once

#include <string>
#include <string_view>

namespace quenmarrow::common {

std::string new_uuid_v4();
// True only for exactly the form new_uuid_v4 makes: lower-case, hyphenated,
// version nibble 4 and RFC 4122 variant.
bool is_uuid_text(std::string_view text);

}  // namespace quenmarrow::common
