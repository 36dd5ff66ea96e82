// Examining the entries of the agent folders: links into the library are
// followed only to their canonical target inside "Skills", anything else that
// is not a folder is passed over, and each candidate is hashed once. Warnings
// that come from an error print the error's text and list its user sentence.
#include "service/inventory_entries.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "database/placements.h"
#include "error/command_error.h"
#include "fsops/hashing.h"
#include "fsops/open_dir.h"
#include "plans/generated_names.h"
#include "platform/sys/sys.h"
#include "service/path_guards.h"
#include "service/path_text.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

namespace sys = platform::sys;

namespace {

// The context goes only to stderr. It is printed with an explicit length because a string_view
// need not end in a null character.
void warn_from_error(Examination& examination, std::string_view context, const CoreError& error) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(context.size()), context.data(),
                 error.message().c_str());
    examination.warnings.push_back(command_error(error).message);
}

// The first component below "Skills", when it can name a skill.
std::optional<std::string> linked_skill_id(const std::filesystem::path& target,
                                           const std::filesystem::path& skills) {
    // With skills at "/lib/Skills", a target of "/lib/Skills/abc/docs" yields "abc", while
    // "/lib/Skills" itself yields nothing. Only the number of components is compared here; that
    // the target really lies below skills is checked by examine_entry beforehand.
    const auto below = common::path_components(target.native());
    const auto base = common::path_components(skills.native());
    if (below.size() <= base.size()) return std::nullopt;
    const std::string first(below[base.size()]);
    if (first == "." || first == ".." || !common::is_valid_utf8(first) || !validate_identifier(first))
        return std::nullopt;
    return first;
}

// Follows links, so a dangling SKILL.md link counts as absent. Any error other than "not found" or
// "not a directory" counts as present, which makes an unreadable file show up as an issue instead
// of vanishing silently.
bool skill_file_exists(const std::filesystem::path& source) {
    auto st = sys::fstatat(AT_FDCWD, (source / "SKILL.md").native(), 0);
    return st || (st.error() != ENOENT && st.error() != ENOTDIR);
}

// Turns one directory entry into at most one examined entry. Problems with the entry itself become
// warnings and let the scan go on; an error is returned only when the placement lookup fails, and
// that ends the scan.
Result<void> examine_entry(const database::LibraryDatabase& db, const std::filesystem::path& skills,
                           const InventoryLocation& location, int dir_fd, const std::string& name,
                           Examination& examination) {
    if (plans::is_private_mkdir_name(name)) return {};
    const std::filesystem::path path = location.path / name;
    // Must come before the name and path are stored in the entry as text. The warning carries a
    // lossy form of the path instead.
    if (!common::is_valid_utf8(name)) {
        const std::string line = "Skipped an inventory entry whose name is not valid UTF-8: " +
                                 common::to_lossy_utf8(path.native());
        std::fprintf(stderr, "%s\n", line.c_str());
        examination.warnings.push_back(line);
        return {};
    }
    // Looks the name up relative to the directory that was opened, without following links, so a
    // symlink is seen as one and not as the folder it points to.
    auto st = sys::fstatat(dir_fd, name, AT_SYMLINK_NOFOLLOW);
    if (!st) {
        warn_from_error(examination, "Could not inspect a discovered skill", CoreError::from_os(st.error()));
        return {};
    }
    ExaminedEntry entry;
    entry.agent_id = location.agent_id;
    entry.path_text = path.native();
    entry.name = name;
    std::filesystem::path source;
    if (S_ISDIR(st->st_mode)) {
        entry.kind = ExaminedEntry::Kind::DirectFolder;
        source = path;
    } else if (S_ISLNK(st->st_mode)) {
        entry.kind = ExaminedEntry::Kind::LibraryLink;
    } else {
        return {};
    }
    // The library's own copies keep what the library records; the refresh looks at them.
    if (auto placed = QM_TRY(database::placement_at_path(db, entry.path_text));
        placed && placed->mode == models::PlacementMode::ManagedCopy) {
        // Overrides the kind found on disk, for a link as well as a folder. The entry is recorded
        // without a manifest, because its content is not read here.
        entry.kind = ExaminedEntry::Kind::ManagedCopy;
        examination.entries.push_back(std::move(entry));
        return {};
    }
    if (entry.kind == ExaminedEntry::Kind::LibraryLink) {
        // Resolving fully before the prefix test means a chain of links is judged by where it
        // ends. A target outside skills is dropped before any of its content is read.
        auto target = canonical_path(path);
        if (!target) {
            examination.warnings.emplace_back("Found a broken skill symlink");
            return {};
        }
        if (!common::path_starts_with(target->native(), skills.native())) {
            examination.warnings.emplace_back("Skipped an untrusted skill symlink");
            return {};
        }
        // From here on the resolved target is read, not the link, so the path that was checked is
        // the one that is validated.
        source = *target;
    }
    auto manifest = fsops::validate_skill_source(source);
    if (!manifest) {
        // A folder with no SKILL.md is simply not a skill and gets no warning. Once the file is
        // there, a failed validation is recorded as a SourceIssue, whose manifest stays empty.
        if (!skill_file_exists(source)) return {};
        warn_from_error(examination, "A discovered SKILL.md could not be validated", manifest.error());
        entry.kind = ExaminedEntry::Kind::SourceIssue;
        examination.entries.push_back(std::move(entry));
        return {};
    }
    if (entry.kind == ExaminedEntry::Kind::LibraryLink) {
        // `source` is the canonical target at this point, so the id comes from the folder inside
        // the library and not from the name the link has in the agent folder.
        entry.link_skill_id = linked_skill_id(source, skills);
        if (!entry.link_skill_id) {
            examination.warnings.emplace_back(
                "Skipped a skill symlink whose managed identity could not be derived");
            return {};
        }
    }
    entry.manifest = std::move(*manifest);
    examination.entries.push_back(std::move(entry));
    return {};
}

}  // namespace

Result<void> examine_locations(const database::LibraryDatabase& db, const std::filesystem::path& library_root,
                               const std::vector<InventoryLocation>& locations, Examination& examination) {
    const auto skills = library_root / "Skills";
    for (const auto& location : locations) {
        if (auto test_root = QM_TRY(validated_test_root()))
            QM_TRY(guard_path_against(*test_root, location.path));
        // A location that cannot be examined, such as an agent folder that does not exist, is
        // passed over without a warning; only a failure to open or list it is reported.
        if (!stat_path(location.path)) continue;
        // The open descriptor is returned together with the names and stays alive through the loop
        // below, because examine_entry inspects each name relative to it. Both parts share one
        // Result, so a failed open and a failed read are handled alike: a warning, then the next
        // location.
        auto listing = [&]() -> Result<std::pair<sys::UniqueFd, std::vector<sys::DirEntry>>> {
            auto fd = fsops::open_dir_with(location.path);
            if (!fd) return fail(CoreError::from_os(fd.error()));
            auto entries = sys::read_dir_entries(fd->get());
            if (!entries) return fail(CoreError::from_os(entries.error()));
            return std::pair{std::move(*fd), std::move(*entries)};
        }();
        if (!listing) {
            warn_from_error(examination, "Could not scan a supported skill location", listing.error());
            continue;
        }
        for (const auto& dir_entry : listing->second)
            QM_TRY(examine_entry(db, skills, location, listing->first.get(), dir_entry.name, examination));
    }
    return {};
}

}  // namespace quenmarrow::service
