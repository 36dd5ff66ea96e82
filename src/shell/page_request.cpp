// Envelope writing; the answer's value is written in place, never copied.
#include "shell/page_request.h"

#include "shell/thread_probe.h"

namespace quenmarrow::shell {

std::string envelope_text(const CommandAnswer& answer) {
    probe::note("write");
    std::string text = answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
    text += answer.text;
    text += '}';
    return text;
}

Responder text_responder(std::function<void(std::string envelope_json)> reply) {
    return [reply = std::move(reply)](CommandAnswer answer) { reply(envelope_text(answer)); };
}

}  // namespace quenmarrow::shell
