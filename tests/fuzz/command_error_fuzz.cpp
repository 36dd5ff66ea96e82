// The command-error mapping: total on any text, always one of the known codes
// with a message, and the same from a text and from an error holding it.
#include <array>

#include "error/command_error.h"
#include "fuzz_support.h"

using namespace quenmarrow;

// Maps the input to a command error twice, once as plain text and once wrapped in a core error,
// and requires equal results. The first result must also carry a listed code and a message that is
// not empty, whatever the bytes are.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const DomainErrorDto dto = command_error(text);
    // A code the mapping newly returns has to be added here too, or the first input that reaches
    // it is reported as a finding.
    static constexpr std::array<std::string_view, 11> kCodes = {"AUTH",
                                                                "VALIDATION",
                                                                "NETWORK",
                                                                "FILESYSTEM",
                                                                "CONFLICT",
                                                                "PERMISSION",
                                                                "UPDATE_UNAVAILABLE",
                                                                "LIBRARY_UNAVAILABLE",
                                                                "PLAN_STALE",
                                                                "NOT_FOUND",
                                                                "INTERNAL"};
    bool known = false;
    for (auto code : kCodes) known = known || dto.code == code;
    fuzz::require(known, "an unknown error code");
    fuzz::require(!dto.message.empty(), "an empty user message");
    // The string is built from the view's full length, so NUL bytes in the input reach both entry
    // points alike.
    fuzz::require(command_error(CoreError(std::string(text))) == dto, "the two entry points disagree");
    return 0;
}
