// Envelope writing; the answer's text is taken over, copied at most once.
#include "shell/page_request.h"

#include <string_view>
#include <utility>

#include "shell/thread_probe.h"

namespace quenmarrow::shell {

std::string envelope_text(CommandAnswer answer) {
    probe::note("write");
    const std::string_view head = answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
    std::string text = std::move(answer.text);
    // Large answers usually have room left from their writer: the head then
    // goes in front within the same buffer instead of a second whole copy.
    if (text.capacity() >= head.size() + text.size() + 1) {
        text.insert(0, head);
        text += '}';
        return text;
    }
    std::string envelope;
    envelope.reserve(head.size() + text.size() + 1);
    envelope.append(head).append(text) += '}';
    return envelope;
}

Responder text_responder(std::function<void(std::string envelope_json)> reply) {
    return [reply = std::move(reply)](CommandAnswer answer) { reply(envelope_text(std::move(answer))); };
}

}  // namespace quenmarrow::shell
