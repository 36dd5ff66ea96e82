// The catalog of the cloud benchmarks: one organization's list of skills as the
// skills route serves it (about 600 bytes a skill, every key present), and the
// library rows that link local skills to some of them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quenmarrow::bench {

// The content hash the list offers for skill `n`: 64 lower-case hex digits.
inline std::string cloud_hash(int n) {
    char start[17];
    std::snprintf(start, sizeof start, "%016x", n);
    return std::string(start) + std::string(48, 'a');
}

// Skill `n` is "skill-{n}"; its current revision carries cloud_hash(n).
inline std::string cloud_skill_list(int skills) {
    std::string out = R"({"skills":[)";
    for (int i = 0; i < skills; ++i) {
        std::string n = std::to_string(i);
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "%08x-4e5f-4789-abcd-ef0123456789", i);
        if (i) out += ",";
        out += R"({"id":"skill-)" + n + R"(","slug":"skill-)" + n + R"(","title":"Skill number )" + n +
               R"(","description":"A skill that does a useful thing for agents, number )" + n +
               R"(","publisher":{"id":"pub-)" + std::to_string(i % 50) + R"(","name":"Publisher )" +
               std::to_string(i % 50) + R"("},"pack":{"id":"pack-)" + std::to_string(i % 200) +
               R"(","name":"Pack )" + std::to_string(i % 200) + R"(","publisherId":"pub-)" +
               std::to_string(i % 50) + R"(","sortOrder":)" + std::to_string(i % 7) +
               R"(},"category":"Tools","favorite":)" + (i % 3 ? "false" : "true") +
               R"(,"sources":[{"agent":"codex"},{"agent":"claude"}],"currentRevision":{"id":")" + uuid +
               R"(","version":)" + std::to_string(i % 9 + 1) + R"(,"contentHash":")" + cloud_hash(i) +
               R"("},"tags":["alpha","beta","gamma"],"notes":"Some notes about the skill.","artwork":"art-)" +
               std::to_string(i % 10) + R"(","metadataVersion":)" + std::to_string(i % 5 + 1) + "}";
    }
    return out + "]}";
}

struct BenchLink {
    std::string skill_id;
    std::string cloud_skill_id;
    std::string downloaded_hash;
};

// One transaction that adds a bare local skill and its link to the team
// organization "org" for each of `links`.
inline std::string cloud_link_rows(const std::vector<BenchLink>& links) {
    std::string rows = "BEGIN;";
    for (const auto& link : links)
        rows += "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('" + link.skill_id +
                "', 'Local', 't', 't');"
                "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                "cloud_skill_id, slug, downloaded_hash) VALUES ('" +
                link.skill_id + "', 'org', 'Org', 'team', '" + link.cloud_skill_id + "', '" +
                link.cloud_skill_id + "', '" + link.downloaded_hash + "');";
    return rows + "COMMIT;";
}

}  // namespace quenmarrow::bench
