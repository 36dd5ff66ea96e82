// A DialogService for tests: answers from queued replies (an empty queue answers
// "cancelled") and records every dialog it was asked to show.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/dialogs/dialog_service.h"

namespace quenmarrow::platform::dialogs {

class ScriptedDialogService final : public DialogService {
public:
    struct Shown {
        std::string kind;  // "folder" or "confirm"
        std::string title;
        std::string message;
    };

    void queue_folder(std::optional<std::filesystem::path> answer) {
        std::lock_guard lock(mutex_);
        folders_.push_back(std::move(answer));
    }
    // A chosen entry that cannot be turned into a local path.
    void queue_folder_error(std::string message) {
        std::lock_guard lock(mutex_);
        folders_.push_back(std::unexpected(CoreError(std::move(message))));
    }
    void queue_confirm(bool answer) {
        std::lock_guard lock(mutex_);
        confirms_.push_back(answer);
    }
    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title) override {
        std::lock_guard lock(mutex_);
        shown_.push_back({"folder", title, ""});
        if (folders_.empty()) return std::optional<std::filesystem::path>();
        auto answer = std::move(folders_.front());
        folders_.pop_front();
        return answer;
    }

    bool confirm(const std::string& title, const std::string& message) override {
        std::lock_guard lock(mutex_);
        shown_.push_back({"confirm", title, message});
        if (confirms_.empty()) return false;
        bool answer = confirms_.front();
        confirms_.pop_front();
        return answer;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Result<std::optional<std::filesystem::path>>> folders_;
    std::deque<bool> confirms_;
    std::vector<Shown> shown_;
};

}  // namespace quenmarrow::platform::dialogs
