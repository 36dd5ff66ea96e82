// Component parsing with the semantics the layer's messages depend on: "a/.."
// has no final name, "/" has no parent, "a" has the empty parent.
#include "fsops/path_parts.h"

#include "common/utf8.h"

namespace quenmarrow::fsops {

// The components are views into `path`, so its storage must outlive them.
std::vector<Component> split_components(std::string_view path) {
    std::vector<Component> parts;
    std::size_t at = 0;
    if (!path.empty() && path.front() == '/') {
        parts.push_back({ComponentKind::root, path.substr(0, 1)});
        at = 1;
    }
    bool first = parts.empty();
    // For "a//b/" the parts are "a", "", "b" and "", and the empty ones are skipped; `at` then
    // passes the size and ends the loop, as it does for an empty path.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty()) {
            if (part == ".") {
                if (first) parts.push_back({ComponentKind::current, part});
            } else if (part == "..") {
                // Kept, not cancelled against the name before it: that name may be a link, whose
                // parent lies elsewhere.
                parts.push_back({ComponentKind::parent, part});
            } else {
                parts.push_back({ComponentKind::normal, part});
            }
            first = false;
        }
        at = end + 1;
    }
    return parts;
}

namespace {

// Joining from components also normalizes: the first two of "a//b/./c" give "a/b". After the root
// no second "/" is added.
std::string rebuild(const std::vector<Component>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i].kind == ComponentKind::root) {
            out = "/";
            continue;
        }
        if (!out.empty() && out.back() != '/') out += '/';
        out += parts[i].text;
    }
    return out;
}

}  // namespace

std::optional<std::string> parent_of(std::string_view path) {
    const auto parts = split_components(path);
    if (parts.empty() || parts.back().kind == ComponentKind::root) return std::nullopt;
    return rebuild(parts, parts.size() - 1);
}

// Trailing separators and dots do not hide the name: "a/b/" and "a/b/." both give "b".
std::optional<std::string> final_name_of(std::string_view path) {
    const auto parts = split_components(path);
    if (parts.empty() || parts.back().kind != ComponentKind::normal) return std::nullopt;
    return std::string(parts.back().text);
}

std::string join_path(std::string_view base, std::string_view relative) {
    if (base.empty()) return std::string(relative);
    if (relative.empty()) return std::string(base);
    std::string out(base);
    if (out.back() != '/') out += '/';
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    // Leading separators are gone by now, so "/r" and "/x" give "/r/x"; with an empty base,
    // `relative` was returned unchanged.
    out += relative;
    return out;
}

std::string with_final_name(std::string_view path, std::string_view name) {
    const auto parent = parent_of(path);
    // Without a parent, as for "/" or "", the result is `name` alone.
    return join_path(parent.value_or(std::string()), name);
}

// Different ill-formed names can yield the same text, so it must not be used to open a path.
std::string display(std::string_view path) { return common::to_lossy_utf8(path); }

}  // namespace quenmarrow::fsops
