/*
 * Supplies a dialog service that answers from a JSON script when a test build names one, and a
 * null pointer otherwise. Each dialog takes the lock, reads the script afresh, works out its
 * answer and logs it. Folder picks also write the script back without the entry they used, so the
 * file itself carries the queue from one pick to the next.
 */
#include "platform/dialogs/script_file_dialogs.h"

#include "platform/seams/test_variable.h"

#ifdef QM_TEST_BUILD
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#endif

namespace quenmarrow::platform::dialogs {

#ifdef QM_TEST_BUILD
namespace {

class ScriptFileDialogs final : public DialogService {
public:
    explicit ScriptFileDialogs(std::string file) : file_(std::move(file)) {}

    Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override {
        std::lock_guard lock(mutex_);
        auto script = read();
        std::optional<std::filesystem::path> picked;
        // On a missing key this inserts null, which is not an array and so picks nothing. It
        // relies on read() returning an object.
        auto& folders = script["folders"];
        if (folders.is_array() && !folders.empty() && folders[0].is_string()) {
            picked = folders[0].get<std::string>();
            folders.erase(folders.begin());
            // The temporary stream closes at the end of the statement, so the next read finds the
            // shortened list.
            std::ofstream(file_, std::ios::trunc) << script.dump();
        }
        log("folder", title, "", picked ? nlohmann::json(picked->string()) : nlohmann::json());
        return picked;
    }

    bool confirm(const std::string& title, const std::string& message) override {
        std::lock_guard lock(mutex_);
        auto script = read();
        const auto& answers = script["confirm"];
        // Only the boolean true accepts; 1 or "true" does not. The contains test must come first,
        // because indexing a const object with an absent key is undefined.
        bool accepted = answers.is_object() && answers.contains(title) && answers[title] == true;
        log("confirm", title, message, accepted);
        return accepted;
    }

private:
    nlohmann::json read() const {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        auto script = nlohmann::json::parse(text.str(), nullptr, false);
        // A missing or malformed script acts as an empty one: picks are cancelled and
        // confirmations refused.
        return script.is_object() ? script : nlohmann::json::object();
    }
    void log(const char* kind, const std::string& title, const std::string& message, const nlohmann::json& answer) {
        nlohmann::json line{{"kind", kind}, {"title", title}, {"message", message}, {"answer", answer}};
        // Invalid UTF-8 in a title or message is replaced instead of making dump throw.
        std::ofstream(file_ + ".log", std::ios::app) << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                                     << '\n';
    }

    std::string file_;
    std::mutex mutex_;
};

}  // namespace
#endif

std::shared_ptr<DialogService> script_file_dialogs_from_environment() {
#ifdef QM_TEST_BUILD
    if (auto file = seams::test_seam_variable(seams::kDialogScriptVariable))
        return std::make_shared<ScriptFileDialogs>(*file);
#endif
    return nullptr;
}

}  // namespace quenmarrow::platform::dialogs
