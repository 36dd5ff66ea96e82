// One command call as the shell hands it over: the name, the argument object and
// a responder that answers exactly once, from any thread. The answer travels to
// the page as the envelope {ok, value} or {ok, error}.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/rejection.h"

namespace quenmarrow::shell {

struct CommandAnswer {
    bool ok = false;
    nlohmann::json value;  // the result, or the rejection's value

    static CommandAnswer success(nlohmann::json result) { return {true, std::move(result)}; }
    static CommandAnswer rejected(const Rejection& rejection) { return {false, rejection.value()}; }
    static CommandAnswer rejected_text(std::string text) { return {false, nlohmann::json(std::move(text))}; }

    nlohmann::json envelope() const {
        return ok ? nlohmann::json{{"ok", true}, {"value", value}} : nlohmann::json{{"ok", false}, {"error", value}};
    }
};

using Responder = std::function<void(CommandAnswer)>;

struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    Responder respond;
};

}  // namespace quenmarrow::shell
