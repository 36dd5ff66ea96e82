// 20 automatic installs in a row on one loaded catalog: each skill of 100 files
// of 20 KiB, with two managed copies (two agent folders), moves to a newer
// revision through automatic_install_with (revisions lookup, download,
// staging, plan, confirmation). Against what a user would run by hand in the
// same run, per skill: curl of its revisions route, curl of its bundle piped
// into tar -xf in a new folder, cp -a of that folder to four folders (the
// revision, the library copy, the two copies), then sync. Ours and the
// baseline alternate round by round, so a drift of the disk's speed weighs on
// both; the figure is the median of the rounds' ratios. Each round also times,
// by hand, the least that an install of a placed skill must add to that: copies
// of the three trees it replaces (the library copy and the two copies) kept
// until it is done, then the removal of those, of the replaced trees and of the
// unpacked download. A lower bound of ours, as a ratio to the baseline: it
// leaves out the journal, the database image and the checks. Needs a test build:
// the catalog and the bundles come from the loopback HTTPS fake.
#include <cstdio>
#include <string>
#include <vector>

#include "support/bench_support.h"

#ifdef QM_TEST_BUILD
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cloud/sync/automatic_install.h"
#include "cloud/sync/update_check.h"
#include "cloud/sync_service/library_sync_service.h"
#include "support/cloud_bench_library.h"
#endif

namespace {

#ifdef QM_TEST_BUILD
namespace fs = std::filesystem;
namespace cloud = quenmarrow::cloud;
using quenmarrow::bench::CloudRevision;
using Clock = std::chrono::steady_clock;

constexpr int kSkills = 20;
constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 20 * 1024;
constexpr int kRounds = 5;
const std::vector<std::string> kAgents{"claude", "codex"};

// 20 linked skills on the fake, each placed in both agent folders.
struct Setup : quenmarrow::bench::CloudBenchLibrary {
    std::vector<std::vector<CloudRevision>> revisions;  // per skill, the revision of each generation
    int generation = 0;                                 // the one the catalog offers

    static std::string skill_id(int i) { return "skill-" + std::to_string(i); }

    // Every generation a run installs, served and listed in each skill's revisions from the start:
    // the fake answers with the first list set for a skill.
    bool publish_all(int generations) {
        revisions.assign(kSkills, {});
        for (int i = 0; i < kSkills; ++i) {
            auto listed = nlohmann::json::array();
            for (int g = 1; g <= generations; ++g) {
                auto revision = publish_tree(skill_id(i), g, kFiles, kFileBytes);
                if (!revision) return false;
                listed.push_back({{"id", revision->id},
                                  {"skillId", skill_id(i)},
                                  {"organizationId", "org"},
                                  {"version", revision->version},
                                  {"contentHash", revision->hash}});
                revisions[i].push_back(*revision);
            }
            fake.set_revisions("org", skill_id(i), skill_id(i), nlohmann::json{{"revisions", listed}}.dump());
        }
        return true;
    }
    const CloudRevision& offered(int i) const { return revisions[i][generation - 1]; }
    // The catalog offers the next generation of every skill.
    void offer_next() {
        ++generation;
        std::string list = R"({"skills":[)";
        for (int i = 0; i < kSkills; ++i)
            list += (i ? "," : "") +
                    nlohmann::json{
                        {"id", skill_id(i)},
                        {"slug", skill_id(i)},
                        {"title", "Skill " + std::to_string(i)},
                        {"favorite", false},
                        {"currentRevision",
                         {{"id", offered(i).id}, {"version", generation}, {"contentHash", offered(i).hash}}}}
                        .dump();
        fake.set_skills("org", 200, list + "]}");
    }

    bool prepare() {
        if (!start(kAgents) || !publish_all(kRounds + 1)) return false;
        offer_next();
        for (int i = 0; i < kSkills; ++i)
            if (!install(skill_id(i), offered(i))) return false;
        return place_everywhere(kAgents, 2 * kSkills);
    }

    // Ours: the 20 installs on one catalog loaded before the clock starts; seconds, or none on a failure.
    std::optional<double> install_all() {
        auto catalog = cloud::sync::signed_in_catalog(*auth, catalog_http);
        if (!catalog) {
            std::fprintf(stderr, "catalog: %s\n", catalog.error().message().c_str());
            return std::nullopt;
        }
        cloud::sync::LibrarySyncService library(service);
        const auto started = Clock::now();
        for (int i = 0; i < kSkills; ++i) {
            const auto& target = offered(i);
            const auto gate = library.cloud_install_gate("org", skill_id(i));
            auto outcome =
                cloud::sync::automatic_install_with(library, catalog_http, bundles, *catalog, *gate,
                                                    {"org", skill_id(i), target.id, target.hash});
            if (!outcome || *outcome != quenmarrow::models::AutomaticInstallOutcome::Applied) {
                std::fprintf(stderr, "%s: %s\n", skill_id(i).c_str(),
                             outcome ? std::string(quenmarrow::json::enum_text(*outcome)).c_str()
                                     : outcome.error().message().c_str());
                return std::nullopt;
            }
        }
        return std::chrono::duration<double>(Clock::now() - started).count();
    }

    // The baseline of one round: per skill its revisions, its bundle unpacked, four copies, a sync.
    // With `kept_copies`, the three copies kept of the replaced trees are made first, and they, the
    // replaced trees (made and flushed before the clock starts) and the unpacked download are removed
    // after the sync.
    std::optional<double> by_hand(int round, bool kept_copies = false) {
        const std::string script =
            "set -e; ca=$1; token=$2; origin=$3; out=$4; kept=$5; shift 5; while [ $# -gt 0 ]; do "
            "skill=$1; id=$2; shift 2; dir=\"$out/$skill\"; mkdir -p \"$dir/unpacked\"; "
            "curl -sf --cacert \"$ca\" -H \"authorization: Bearer $token\" "
            "\"$origin/v1/organizations/org/skills/$skill/revisions\" > \"$dir/revisions.json\"; "
            "curl -sf --cacert \"$ca\" -H \"authorization: Bearer $token\" "
            "\"$origin/v1/revisions/$id/bundle\" | "
            "tar -xf - -C \"$dir/unpacked\"; "
            "if [ \"$kept\" = 1 ]; then for copy in library claude codex; do "
            "cp -a \"$dir/unpacked\" \"$dir/kept-$copy\"; done; fi; "
            "for copy in revision library claude codex; do cp -a \"$dir/unpacked\" \"$dir/$copy\"; done; "
            "sync; "
            "if [ \"$kept\" = 1 ]; then rm -rf \"$dir/unpacked\" \"$dir\"/kept-* \"$dir\"/old-*; fi; done";
        const fs::path out = base / (kept_copies ? "least" : "baseline") / std::to_string(round);
        if (kept_copies) {
            for (int i = 0; i < kSkills; ++i)
                for (const char* copy : {"library", "claude", "codex"})
                    quenmarrow::bench::make_skill_tree((out / skill_id(i) / (std::string("old-") + copy)).native(),
                                                       kFiles, kFileBytes);
            if (!quenmarrow::bench::run_command({"sync"})) return std::nullopt;
        }
        std::vector<std::string> args{ca->ca_file(), access_token, fake.origin(), out.native(),
                                      kept_copies ? "1" : "0"};
        for (int i = 0; i < kSkills; ++i) {
            args.push_back(skill_id(i));
            args.push_back(offered(i).id);
        }
        const auto started = Clock::now();
        if (!quenmarrow::bench::run_command(quenmarrow::bench::shell_script(script, args))) {
            std::fprintf(stderr, "curl, tar or cp failed\n");
            return std::nullopt;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::error_code ignored;
        fs::remove_all(out, ignored);
        return seconds;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QM_TEST_BUILD
    (void)argc;
    (void)argv;
    auto setup = std::make_unique<Setup>();
    if (!setup->prepare()) return 1;
    std::vector<double> ours, baseline, ratios, least_ratios;
    for (int round = 1; round <= kRounds; ++round) {
        // Each round installs a newer revision than the last.
        setup->offer_next();
        // The order alternates too, so neither side always follows the other's writes.
        std::optional<double> installed, by_hand;
        if (round % 2) {
            installed = setup->install_all();
            by_hand = setup->by_hand(round);
        } else {
            by_hand = setup->by_hand(round);
            installed = setup->install_all();
        }
        const auto least = setup->by_hand(round, true);
        if (!installed || !by_hand || !least) return 1;
        ours.push_back(*installed);
        baseline.push_back(*by_hand);
        ratios.push_back(*installed / *by_hand);
        least_ratios.push_back(*least / *by_hand);
        std::printf(
            "round %d: automatic_install_with x%d %.0f ms, by hand %.0f ms, ratio %.2f; with the kept copies "
            "and removals %.0f ms, ratio %.2f\n",
            round, kSkills, 1000 * *installed, 1000 * *by_hand, *installed / *by_hand, 1000 * *least,
            *least / *by_hand);
    }
    std::printf("%d skills, %d files of %zu bytes each, two managed copies each\n", kSkills, kFiles,
                kFileBytes);
    std::printf(
        "automatic_install: %.0f ms / curl_tar_cp_sync %.0f ms (medians); median of %d rounds' ratios = "
        "%.2f (rounds %.2f to %.2f)\n",
        1000 * median(ours), 1000 * median(baseline), kRounds, median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf(
        "least an install must do, by hand (the baseline with copies kept of the replaced trees, and their "
        "removal with the replaced trees): median of %d rounds' ratios to the baseline = %.2f (rounds %.2f to %.2f)\n",
        kRounds, median(least_ratios), *std::min_element(least_ratios.begin(), least_ratios.end()),
        *std::max_element(least_ratios.begin(), least_ratios.end()));
#else
    (void)argc;
    (void)argv;
    std::printf("automatic_install needs a test build (the loopback fake cloud)\n");
#endif
    return 0;
}
