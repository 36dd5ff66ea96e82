// PageRequest: one call as it left the page, still unread: the command name and
// the argument object as the JSON texts the window layer copied out of the
// message, and where the envelope's JSON text goes. Reading it (the bounded
// parser, the conversions) happens on a worker, never on the window's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/command_call.h"

namespace quenmarrow::shell {

struct PageRequest {
    std::optional<std::string> name_json;  // the "cmd" value; none when absent
    std::optional<std::string> args_json;  // the "args" value; none when absent or undefined
    // The page could not send its arguments: they held something that is not
    // data, or nested too deep for the page itself to write them.
    enum class Unreadable { no, not_data, too_deep } unreadable = Unreadable::no;
    // Receives the envelope's JSON text exactly once, from any thread.
    std::function<void(std::string envelope_json)> reply;
};

// The envelope {ok, value} or {ok, error} as compact JSON text around the
// answer's own text, which it takes over.
std::string envelope_text(CommandAnswer answer);
// A responder that writes the envelope on the answering thread and hands the text on.
Responder text_responder(std::function<void(std::string envelope_json)> reply);

}  // namespace quenmarrow::shell
