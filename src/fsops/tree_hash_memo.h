// Tree hashes of folders, remembered with the folder's metadata signature, so
// that a folder hashed before and untouched since is not read again. A hash is
// remembered only when every entry's change time was already some seconds old
// when it was taken: a later write then always moves a change time past the
// remembered one, even on file systems whose clocks run in coarse steps.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "error/core_error.h"

namespace quenmarrow::fsops {

class TreeHashMemo {
public:
    // Longer than the coarsest timestamp step of a file system we may see (two seconds).
    static constexpr std::chrono::nanoseconds kSettled = std::chrono::seconds(3);

    // A tree is remembered once its newest change is older than `settled`; at
    // most `room` trees are (library copies and the like: a handful per library).
    explicit TreeHashMemo(std::chrono::nanoseconds settled = kSettled, std::size_t room = 64)
        : settled_(settled), room_(room) {}

    // hash_directory's content hash of the folder, or the remembered one when
    // the folder's signature is still the one it had then.
    Result<std::string> content_hash(const std::filesystem::path& root);
    // Whether a hash of the folder is remembered at all; nothing is read.
    bool remembers(const std::filesystem::path& root);
    // The remembered hash while the folder's signature is still the one it had
    // then, else none; only metadata is read, and nothing is remembered anew.
    std::optional<std::string> vouched(const std::filesystem::path& root);

private:
    struct Remembered {
        std::string signature;
        std::string hash;
    };
    std::chrono::nanoseconds settled_;
    std::size_t room_;
    std::mutex mutex_;
    std::map<std::string, Remembered, std::less<>> remembered_;
};

// The process-wide memo of folders checked again and again by path: placed
// copies and plan destinations. A watcher reconciles on a new service each
// time, and a plan checks a destination at each step, while most such folders
// are untouched since the last look. Room for every copy of a large library;
// never freed, so a thread still hashing at exit never finds it gone.
TreeHashMemo& shared_tree_hashes();

}  // namespace quenmarrow::fsops
