// Opening an update review of a 2,000-file, 50 MiB skill with five managed
// copies and a staged candidate that differs in ten files, against what a user
// would run by hand in the same run: `find … | sort | xargs sha256sum` over the
// same seven trees, then `diff -r` of the library copy and the candidate.
#include "reviews/update_reviews.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "database/placements.h"
#include "fsops/hashing.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "support/bench_support.h"
#include "support/service_setup.h"

namespace {

using quenmarrow::service::QuenmarrowService;
namespace database = quenmarrow::database;
namespace fs = std::filesystem;
namespace models = quenmarrow::models;

constexpr int kCopies = 5;
constexpr int kFiles = 2000;
// Integer division rounds 52,428,800 / 2000 = 26,214.4 down to 26,214 bytes, so the whole tree
// comes to 52,428,000 bytes, just under 50 MiB.
constexpr std::size_t kFileBytes = 50 * 1024 * 1024 / kFiles;
constexpr const char* kSkill = "report-writer";

// $1 is the library copy and $7 the staged candidate, which holds only while trees lists the
// library copy, then the five managed copies, then the candidate; a change to kCopies moves $7.
// diff exits with 1 when the trees differ, as they do here, so only a status above 1 counts as a
// failure.
const char* kBaseline =
    "find \"$@\" -type f | sort | xargs sha256sum > /dev/null && { diff -r \"$1\" \"$7\" > /dev/null; [ $? "
    "-le 1 ]; }";

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const fs::path base = base_template;
    const fs::path library = base / "library";

    auto service = quenmarrow::bench::configured_service(base.native(), (base / "agents/claude").native());
    if (!service) return 1;

    const fs::path library_copy = library / "Skills" / kSkill / "content";
    quenmarrow::bench::make_skill_tree(library_copy.native(), kFiles - 1, kFileBytes);
    auto manifest = quenmarrow::fsops::hash_directory(library_copy);
    if (!manifest) return 1;
    {
        // The enclosing block closes this connection before the service places the copies.
        auto db = database::LibraryDatabase::open(library);
        if (!db || !quenmarrow::bench::commit_revision_of(*db, kSkill, "Report Writer", *manifest)) return 1;
    }

    auto copies = quenmarrow::bench::placed_project_copies(*service, library, base, library_copy, kSkill,
                                                           manifest->content_hash, kCopies);
    if (!copies) return 1;
    // The order matters to kBaseline, which picks its two diff operands by position.
    std::vector<std::string> trees{library_copy.native()};
    trees.insert(trees.end(), copies->begin(), copies->end());

    // The candidate: the same tree with ten files rewritten, staged as the download stages it.
    const fs::path written = base / "download";
    fs::copy(library_copy, written, fs::copy_options::recursive);
    // Opening for output truncates, so each of d0/f0.md to d9/f9.md shrinks to nine bytes such as
    // "changed 0" and differs from the library copy in size as well as in content.
    for (int i = 0; i < 10; ++i)
        std::ofstream(written / ("d" + std::to_string(i)) / ("f" + std::to_string(i) + ".md"),
                      std::ios::binary)
            << "changed " << i;
    auto area = service->new_staging_area();
    if (!area || !area->copy_tree_as("content", written)) return 1;
    // The staged tree lies inside the area's folder, so area stays in scope until the benchmarks
    // have run.
    const fs::path staged = area->path() / "content";
    trees.push_back(staged.native());
    auto candidate = quenmarrow::fsops::hash_directory(staged);
    if (!candidate) return 1;

    quenmarrow::reviews::UpdateReviewRequest request;
    // The hash is taken from the staged tree itself, and version 2 is above the installed version
    // 1, so the request describes a real update.
    request.candidate = {"rev-2", candidate->content_hash, 2};
    request.installed_version = 1;
    request.skill_id = kSkill;
    request.organization_id = "org-1";
    request.cloud_skill_id = "cs-1";
    request.slug = kSkill;
    request.reason = "content";
    request.staged_content = staged;
    // One untimed opening proves the fixture works before anything is measured; the timed
    // iterations then repeat this same request.
    if (auto opened = service->open_update_review(request); !opened) {
        std::fprintf(stderr, "fixture: %s\n", opened.error().message().c_str());
        return 1;
    }

    benchmark::RegisterBenchmark("update_reviews/open_update_review", [&](benchmark::State& run) {
        for (auto _ : run)
            if (!service->open_update_review(request)) run.SkipWithError("open failed");
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("update_reviews/sha256sum_and_diff", [&](benchmark::State& run) {
        // Built outside the loop, so the timing covers running the command and not assembling it.
        const auto command = quenmarrow::bench::shell_script(kBaseline, trees);
        for (auto _ : run)
            if (!quenmarrow::bench::run_command(command)) run.SkipWithError("baseline failed");
    })->Unit(benchmark::kMillisecond);

    quenmarrow::bench::RatioReporter reporter;
    quenmarrow::bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("open update review (goal <= 1.5)", "update_reviews/open_update_review",
                         "update_reviews/sha256sum_and_diff");
    // With an error_code, a failed cleanup does not throw and the measured result still stands.
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
