// The cloud library on a 5,000-skill list (about 3 MB, every key present) and
// 1,000 local links: get_json decoding plus library_from_catalog, against
// nlohmann::json::parse of the same bytes in the same run, printed as a ratio
// (ours / parse; below 1 is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/catalog/get_json.h"
#include "cloud/catalog/library_view.h"
#include "support/bench_support.h"

namespace {

using namespace quenmarrow::cloud::catalog;

constexpr int kSkills = 5000;
constexpr int kLinks = 1000;

class BytesHttp final : public CatalogHttp {
public:
    explicit BytesHttp(const std::string& bytes) : bytes_(bytes) {}
    CatalogResult<std::string> get_bearer(std::string_view, std::string_view,
                                          std::chrono::milliseconds) const override {
        return bytes_;
    }

private:
    const std::string& bytes_;
};

std::string hex64(int n) {
    char start[17];
    std::snprintf(start, sizeof start, "%016x", n);
    return std::string(start) + std::string(48, 'a');
}

std::string skill_list() {
    std::string out = R"({"skills":[)";
    for (int i = 0; i < kSkills; ++i) {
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
               R"(","version":)" + std::to_string(i % 9 + 1) + R"(,"contentHash":")" + hex64(i) +
               R"("},"tags":["alpha","beta","gamma"],"notes":"Some notes about the skill.","artwork":"art-)" +
               std::to_string(i % 10) + R"(","metadataVersion":)" + std::to_string(i % 5 + 1) + "}";
    }
    return out + "]}";
}

std::vector<quenmarrow::database::LocalCloudLink> links() {
    std::vector<quenmarrow::database::LocalCloudLink> out;
    for (int i = 0; i < kLinks; ++i) {
        quenmarrow::database::LocalCloudLink link;
        link.skill_id = "local-" + std::to_string(i);
        link.organization_id = "org";
        link.cloud_skill_id = "skill-" + std::to_string(i * 5);
        link.downloaded_hash = hex64(i * 5 + i % 2);
        link.placement_count = 1;
        out.push_back(std::move(link));
    }
    return out;
}

void ours(benchmark::State& state, const std::string& body,
          const std::vector<quenmarrow::database::LocalCloudLink>& local) {
    CatalogHttpHandle http = std::make_shared<BytesHttp>(body);
    CloudOrganization organization{"org", "Org", "org", quenmarrow::models::OrganizationKind::Team,
                                   quenmarrow::models::OrganizationRole::Member};
    for (auto _ : state) {
        auto skills = get_json<SkillListBody>(http, "https://api.test/x", "t");
        if (!skills || skills->skills.size() != kSkills) state.SkipWithError("decoding failed");
        OrganizationCatalog catalog{"https://api.test", "t", {}};
        catalog.organizations.push_back(OrganizationSkills{organization, std::move(skills->skills)});
        auto view = library_from_catalog(catalog, local);
        if (view.skills.size() != kSkills) state.SkipWithError("skills left out");
        benchmark::DoNotOptimize(view);
    }
}

void parse(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(body);
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string body = skill_list();
    const auto local = links();
    benchmark::RegisterBenchmark("cloud_library/ours", ours, body, local)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cloud_library/nlohmann_parse", parse, body)->Unit(benchmark::kMillisecond);
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);

    std::printf("%d skills, %zu bytes, %d links\n", kSkills, body.size(), kLinks);
    reporter.print_ratio("cloud_library", "cloud_library/ours", "cloud_library/nlohmann_parse");
    return 0;
}
