// Entries and code archives for the GitHub tests, built on the raw tar writer.
#pragma once

#include <string>
#include <vector>

#include "support/tar_writer.h"

namespace quenmarrow::staging {

inline testing::TarEntry file(std::string name, std::string content = "x", unsigned mode = 0644) {
    testing::TarEntry entry;
    entry.name = std::move(name);
    entry.content = std::move(content);
    entry.mode = mode;
    return entry;
}

inline testing::TarEntry typed(std::string name, char type, std::string link = {}) {
    testing::TarEntry entry;
    entry.name = std::move(name);
    entry.type = type;
    entry.content = "";
    entry.link_name = std::move(link);
    return entry;
}

inline testing::TarEntry folder(std::string name) {
    testing::TarEntry entry = typed(std::move(name), '5');
    entry.mode = 0755;
    return entry;
}

// A code archive the way git makes one: a pax global header, then the top folder.
inline testing::RawTar code_archive(const std::vector<testing::TarEntry>& entries) {
    testing::RawTar tar;
    tar.add_global_header({{"comment", "0123456789abcdef0123456789abcdef01234567"}});
    tar.add(folder("tools-main/"));
    for (const auto& entry : entries) tar.add(entry);
    return tar;
}

inline std::string gz(testing::RawTar tar) {
    tar.end();
    return tar.gzipped();
}

// A skill "lint" in skills/lint of the branch, and one "tools" at its top.
inline std::string lint_archive(const std::string& body = "Lint\n") {
    return gz(code_archive({file("tools-main/skills/lint/SKILL.md", "---\nname: lint\n---\n" + body),
                            file("tools-main/SKILL.md", "---\nname: tools\n---\n")}));
}

}  // namespace quenmarrow::staging
