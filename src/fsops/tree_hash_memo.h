// Tree hashes of folders, remembered with the folder's metadata signature, so
// that a folder hashed before and untouched since is not read again. A hash is
// remembered only when every entry's change time was already some seconds old
// when it was taken: a later write then always moves a change time past the
// remembered one, even on file systems whose clocks run in coarse steps.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "error/core_error.h"

namespace quenmarrow::fsops {

class TreeHashMemo {
public:
    // hash_directory's content hash of the folder, or the remembered one when
    // the folder's signature is still the one it had then.
    Result<std::string> content_hash(const std::filesystem::path& root);

private:
    struct Remembered {
        std::string signature;
        std::string hash;
    };
    std::mutex mutex_;
    std::map<std::string, Remembered, std::less<>> remembered_;
};

}  // namespace quenmarrow::fsops
