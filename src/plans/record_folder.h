// Opening the folders that hold journal records: every folder of the chain by
// descriptor without following a link, and, for a journal with an anchors
// row, each folder checked against the identities the program recorded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/core_error.h"
#include "fsops/identity.h"
#include "platform/sys/unique_fd.h"

namespace quenmarrow::plans {

class JournalDatabase;

struct LibraryChain {
    platform::sys::UniqueFd folder{};  // the last folder of the chain
    // (path relative to the root, identity) of each folder below the root, in chain order.
    std::vector<std::pair<std::filesystem::path, fsops::PathIdentity>> below_root{};
};
Result<LibraryChain> open_library_chain(const std::filesystem::path& root,
                                        const std::vector<std::string>& names);

// The open record folder; none when the folder is not a record folder (outside every "Staging").
// The recorded identities are read through `shared` when it is of the folder's library.
Result<std::optional<platform::sys::UniqueFd>> verified_record_folder(const std::filesystem::path& folder,
                                                                      JournalDatabase* shared = nullptr);

}  // namespace quenmarrow::plans
