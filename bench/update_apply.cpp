// Updating 50 downloaded skills, each with one managed copy, to a new revision
// of 100 files of 10 KiB: apply_cloud_updates_with "all" (check, downloads,
// staging, plan) plus confirm_plan, against what a user would run by hand in
// the same run: per skill, curl of the same bundle piped into tar -xf in a new
// folder and cp -a of that folder, then one sync. Needs a test build: the
// bundles come from the loopback HTTPS fake.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bench_support.h"

#ifdef QM_TEST_BUILD
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cloud/sync/update_commands.h"
#include "cloud/sync_service/library_sync_service.h"
#include "support/cloud_bench_library.h"
#endif

namespace {

#ifdef QM_TEST_BUILD
namespace fs = std::filesystem;
namespace cloud = quenmarrow::cloud;
using quenmarrow::bench::CloudRevision;

constexpr int kSkills = 50;
constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 10 * 1024;

// One library with 50 linked skills on the fake, each placed once in the agent folder.
struct Setup : quenmarrow::bench::CloudBenchLibrary {
    std::vector<CloudRevision> current;  // per skill, what the catalog offers
    int generation = 0;

    static std::string skill_id(int i) { return "skill-" + std::to_string(i); }

    // A new revision of every skill, served and offered by the catalog.
    bool publish_generation() {
        ++generation;
        current.clear();
        std::string list = R"({"skills":[)";
        for (int i = 0; i < kSkills; ++i) {
            auto revision = publish_tree(skill_id(i), generation, kFiles, kFileBytes);
            if (!revision) return false;
            list += (i ? "," : "") +
                    nlohmann::json{
                        {"id", skill_id(i)},
                        {"slug", skill_id(i)},
                        {"title", "Skill " + std::to_string(i)},
                        {"favorite", false},
                        {"currentRevision",
                         {{"id", revision->id}, {"version", generation}, {"contentHash", revision->hash}}}}
                        .dump();
            current.push_back(std::move(*revision));
        }
        fake.set_skills("org", 200, list + "]}");
        return true;
    }

    bool prepare() {
        if (!start({"claude"}) || !publish_generation()) return false;
        for (int i = 0; i < kSkills; ++i) {
            // The install checks the revision against the skill's revision list.
            fake.set_revisions("org", skill_id(i), skill_id(i),
                               nlohmann::json{{"revisions",
                                               {{{"id", current[i].id},
                                                 {"skillId", skill_id(i)},
                                                 {"organizationId", "org"},
                                                 {"version", generation},
                                                 {"contentHash", current[i].hash}}}}}
                                   .dump());
            if (!install(skill_id(i), current[i])) return false;
        }
        return place_everywhere({"claude"}, kSkills);
    }
};

// The split: the plan step (check, downloads, staging) and the confirmation, in ms per iteration.
void apply_and_confirm(benchmark::State& state, Setup* setup) {
    using Clock = std::chrono::steady_clock;
    double plan_ms = 0, confirm_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!setup->publish_generation()) state.SkipWithError("publishing failed");
        state.ResumeTiming();
        const auto started = Clock::now();
        cloud::sync::LibrarySyncService library(setup->service);
        auto plan = cloud::sync::apply_cloud_updates_with(*setup->auth, library,
                                                          quenmarrow::models::CloudUpdateSelectAll{},
                                                          setup->catalog_http, setup->bundles);
        if (!plan || plan->status != quenmarrow::models::ChangePlanStatus::Prepared) {
            state.SkipWithError(plan ? "the plan was not prepared" : plan.error().message().c_str());
            break;
        }
        const auto planned = Clock::now();
        auto confirmed = setup->service->confirm_plan(plan->id);
        plan_ms += std::chrono::duration<double, std::milli>(planned - started).count();
        confirm_ms += std::chrono::duration<double, std::milli>(Clock::now() - planned).count();
        if (!confirmed || confirmed->plan.status != quenmarrow::models::ChangePlanStatus::Completed) {
            state.SkipWithError("the plan was not applied");
            break;
        }
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["plan_ms"] = plan_ms / iterations;
    state.counters["confirm_ms"] = confirm_ms / iterations;
}

void curl_tar_cp(benchmark::State& state, Setup* setup) {
    const std::string script =
        "set -e; ca=$1; token=$2; origin=$3; out=$4; shift 4; for id in \"$@\"; do "
        "mkdir -p \"$out/$id/unpacked\"; "
        "curl -sf --cacert \"$ca\" -H \"authorization: Bearer $token\" \"$origin/v1/revisions/$id/bundle\" | "
        "tar -xf - -C \"$out/$id/unpacked\"; cp -a \"$out/$id/unpacked\" \"$out/$id/copy\"; done; sync";
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = setup->base / "baseline" / std::to_string(++round);
        std::vector<std::string> args{setup->ca->ca_file(), setup->access_token, setup->fake.origin(),
                                      out.native()};
        for (const auto& revision : setup->current) args.push_back(revision.id);
        state.ResumeTiming();
        if (!quenmarrow::bench::run_command(quenmarrow::bench::shell_script(script, args)))
            state.SkipWithError("curl, tar or cp failed");
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef QM_TEST_BUILD
    auto setup = std::make_unique<Setup>();
    if (!setup->prepare()) return 1;
    for (const char* name : {"update_apply/ours", "update_apply/curl_tar_cp"}) {
        auto* registered = std::string(name).ends_with("ours")
                               ? benchmark::RegisterBenchmark(name, apply_and_confirm, setup.get())
                               : benchmark::RegisterBenchmark(name, curl_tar_cp, setup.get());
        registered->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
    }
    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    std::printf("%d skills, %d files of %zu bytes each\n", kSkills, kFiles, kFileBytes);
    reporter.print_ratio("update_apply", "update_apply/ours", "update_apply/curl_tar_cp");
#else
    (void)argc;
    (void)argv;
    std::printf("update_apply needs a test build (the loopback fake cloud)\n");
#endif
    return 0;
}
