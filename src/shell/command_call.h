// One command call as the shell hands it over: the name, the argument object and
// a responder that answers exactly once, from any thread. The answer travels to
// the page as the envelope {ok, value} or {ok, error}; its value is already JSON
// text, so a record keeps the key order its own writer gave it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/buffered.h"
#include "shell/rejection.h"

namespace quenmarrow::shell {

struct CommandAnswer {
    bool ok = false;
    std::string text;  // JSON text of the result, or of the rejection

    static CommandAnswer success(JsonText result) { return {true, std::move(result).take()}; }
    static CommandAnswer rejected(const Rejection& rejection) { return {false, rejection.text()}; }
    static CommandAnswer rejected_text(std::string text) {
        return rejected(Rejection::plain(std::move(text)));
    }

    // The answer parsed, for readers that do not care about key order.
    nlohmann::json value() const { return nlohmann::json::parse(text); }
};

using Responder = std::function<void(CommandAnswer)>;

struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    Responder respond;
    // The argument text's members in its order, repeats kept and positions
    // dropped: record arguments read from them, so a key repeated inside a
    // record is refused. Empty for a call that came as a value.
    std::vector<json::Buffered::Member> members = {};
};

}  // namespace quenmarrow::shell
