// Path pieces as the layer reads them: components typed like a path parser
// (root, leading ".", "..", plain names), the parent and final name of a path,
// and display text with ill-formed UTF-8 shown as U+FFFD.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmarrow::fsops {

enum class ComponentKind { root, current, parent, normal };

struct Component {
    ComponentKind kind;
    std::string_view text;
};

// Repeated and trailing separators give no component; a "." after the first
// component is dropped; a leading "." is `current`; a leading "/" is `root`.
std::vector<Component> split_components(std::string_view path);

// The path without its last component: none for "/" and "", "" for "a".
std::optional<std::string> parent_of(std::string_view path);
// The last component when it is a plain name; none for "/", "..", "" and "a/..".
std::optional<std::string> final_name_of(std::string_view path);

// `path` with its final name replaced by `name` (the parent joined with it).
std::string with_final_name(std::string_view path, std::string_view name);
// `base` and `relative` joined with one "/" (no separator doubled; empty parts skipped).
std::string join_path(std::string_view base, std::string_view relative);

// A NUL byte ends a name at the system call: such a path is refused before any call.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Display text of a path for messages.
std::string display(std::string_view path);
inline std::string display(const std::string& path) { return display(std::string_view(path)); }
inline std::string display(const char* path) { return display(std::string_view(path)); }
inline std::string display(const std::filesystem::path& path) { return display(std::string_view(path.native())); }

}  // namespace quenmarrow::fsops
