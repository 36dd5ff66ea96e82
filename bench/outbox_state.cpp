// Queueing 200 unlinked committed skills for upload, and opening 5,000
// metadata conflict reviews (then replacing all of them), against the sqlite3
// shell doing the same statements in one transaction on the same database in
// the same run, printed as ratios (ours / sqlite3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/skills.h"
#include "service/quenmarrow_service.h"
#include "support/bench_support.h"
#include "support/service_setup.h"

namespace {

namespace fs = std::filesystem;
using namespace quenmarrow;

// Measures queueing and conflict reviews through the service, then the same work as SQL scripts
// fed to the sqlite3 shell. main creates the service, fill loads the database and the request and
// conflict lists, and write_scripts turns the same data into scripts. The benchmarks reach all of
// this through globals and run against one database, so rows left by one are seen by the next.
// Those that depend on a starting state therefore set it up themselves, outside the timed part.
constexpr int kUploads = 200;
constexpr int kConflicts = 5000;

// Benchmarks registered with BENCHMARK receive nothing but the State, so their inputs live here.
// main has to fill all five before it runs them.
std::shared_ptr<service::QuenmarrowService> g_service;
fs::path g_database;
fs::path g_scripts;
std::vector<service::UploadRequest> g_requests;
std::vector<models::MetadataConflict> g_conflicts;

// The prefix keeps the two groups apart in the one skills table: "u7" is an upload, "c7" a
// conflict.
std::string skill_id(const char* prefix, int i) { return prefix + std::to_string(i); }

// Makes an SQL string literal by doubling single quotes: it's becomes 'it''s'. The JSON details
// need this, as they may hold any text.
std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Each call starts a new sqlite3 process, so its start-up counts wherever the call is timed. The
// paths are passed as arguments and quoted in the script, which keeps the space in "Library Data"
// intact.
bool run_script(const std::string& name) {
    return bench::run_command(
        bench::shell_script("sqlite3 \"$1\" < \"$2\"", {g_database.native(), (g_scripts / name).native()}));
}

void BM_EnqueueCloudUploads(benchmark::State& state) {
    for (auto _ : state)
        if (!g_service->enqueue_cloud_uploads(g_requests)) state.SkipWithError("enqueue failed");
}

// The queue is not cleared between iterations, so the script meets rows that already exist and its
// conflict clause updates them.
void BM_Sqlite3EnqueueCloudUploads(benchmark::State& state) {
    for (auto _ : state)
        if (!run_script("enqueue.sql")) state.SkipWithError("sqlite3 failed");
}

void BM_OpenMetadataConflicts(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Clears with the clock paused, so that each timed call opens new reviews. Without it, the
        // second iteration would measure replacement, which has its own benchmark.
        run_script("clear_reviews.sql");
        state.ResumeTiming();
        if (!g_service->open_metadata_conflicts(g_conflicts)) state.SkipWithError("open failed");
    }
}

void BM_Sqlite3InsertReviews(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        run_script("clear_reviews.sql");
        state.ResumeTiming();
        if (!run_script("insert_reviews.sql")) state.SkipWithError("sqlite3 failed");
    }
}

void BM_ReplaceMetadataConflicts(benchmark::State& state) {
    // This untimed call makes sure the reviews exist, so that even the first timed iteration
    // replaces them.
    if (!g_service->open_metadata_conflicts(g_conflicts)) state.SkipWithError("open failed");
    for (auto _ : state)
        if (!g_service->open_metadata_conflicts(g_conflicts)) state.SkipWithError("open failed");
}

void BM_Sqlite3UpdateReviews(benchmark::State& state) {
    // The reviews left by the service do not carry the ids r0, r1 and so on that the update script
    // looks for. An UPDATE that matches no row still succeeds, so without this reset the script
    // could do almost nothing and still count as a result.
    run_script("clear_reviews.sql");
    run_script("insert_reviews.sql");
    for (auto _ : state)
        if (!run_script("update_reviews.sql")) state.SkipWithError("sqlite3 failed");
}

// The two sides of a pair have the same fixed iteration count, 10 for queueing and 3 for reviews,
// so both averages rest on equally many runs.
BENCHMARK(BM_EnqueueCloudUploads)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Sqlite3EnqueueCloudUploads)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OpenMetadataConflicts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite3InsertReviews)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplaceMetadataConflicts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sqlite3UpdateReviews)->Unit(benchmark::kMillisecond)->Iterations(3);

// Upload skills go through commit_revision so that they have a current revision to queue. Conflict
// skills need just a row and a cloud link, so they are inserted as plain SQL.
bool fill(const fs::path& library) {
    auto db = database::LibraryDatabase::open(library);
    if (!db) return false;
    // One transaction holds all 2 * 5,000 = 10,000 inserts; otherwise each would be committed
    // separately.
    std::string rows = "BEGIN;";
    for (int i = 0; i < kUploads; ++i) {
        const auto id = skill_id("u", i);
        auto committed = database::commit_revision(
            *db, {id, "Upload " + std::to_string(i), std::nullopt, "Publisher", std::string(64, 'a'), "{}",
                  service::now(), 1, 1});
        if (!committed) return false;
        g_requests.push_back({id, std::string("org")});
    }
    for (int i = 0; i < kConflicts; ++i) {
        const auto id = skill_id("c", i);
        // The ids are a letter and digits, so they can be placed between quotes without sql_text.
        rows += "INSERT INTO skills (id, title, created_at, updated_at) VALUES ('" + id + "', 'C', 't', 't');"
                "INSERT INTO cloud_links (skill_id, organization_id, organization_name, organization_kind, "
                "cloud_skill_id, slug) VALUES ('" + id + "', 'org', 'Org', 'team', 'cloud-" + id + "', '" + id + "');";
        // The two sides differ in title and share one tag, beta. The organization and cloud skill
        // ids repeat those of the link inserted above, for example cloud-c7 for c7.
        models::MetadataConflict conflict;
        conflict.skill_id = id;
        conflict.cloud_metadata_version = 2;
        conflict.local.title = "Local " + id;
        conflict.local.tags = {"alpha", "beta"};
        conflict.cloud.title = "Cloud " + id;
        conflict.cloud.tags = {"beta", "gamma"};
        conflict.cloud_apply.skill_id = id;
        conflict.cloud_apply.title = "Cloud " + id;
        conflict.cloud_apply.source.organization_id = "org";
        conflict.cloud_apply.source.cloud_skill_id = "cloud-" + id;
        conflict.cloud_apply.source.metadata_version = 2;
        g_conflicts.push_back(std::move(conflict));
    }
    rows += "COMMIT;";
    return static_cast<bool>(db->connection().execute_batch(rows));
}

// The statements the service runs, as the shell would be given them.
bool write_scripts() {
    fs::create_directories(g_scripts);
    std::ofstream enqueue(g_scripts / "enqueue.sql");
    enqueue << "BEGIN;\n";
    for (int i = 0; i < kUploads; ++i) {
        const auto id = sql_text(skill_id("u", i));
        // Three statements per upload: look up the skill, insert or update its queue row, read
        // back the row's id. The last is needed because an update keeps the old id and drops the
        // random one just generated. The LEFT JOINs keep a skill that has no metadata or link.
        enqueue << "SELECT s.id, s.current_revision_hash, COALESCE(m.display_name, s.title), m.short_description, "
                   "pub.id, pub.display_name, pk.display_name, m.categories_json, m.tags_json, m.notes, m.artwork, "
                   "c.organization_id, c.slug, c.metadata_generation FROM skills s LEFT JOIN skill_catalog_metadata m "
                   "ON m.skill_id = s.id LEFT JOIN publishers pub ON pub.id = m.publisher_id LEFT JOIN packs pk ON "
                   "pk.id = m.primary_pack_id LEFT JOIN cloud_links c ON c.skill_id = s.id WHERE s.id = "
                << id << ";\n"
                << "INSERT INTO cloud_outbox (id, skill_id, content_hash, organization_id, slug, status, attempts, "
                   "created_at, updated_at) VALUES (lower(hex(randomblob(16))), "
                << id << ", '" << std::string(64, 'a')
                << "', 'org', 'slug', 'pending', 0, 't', 't') ON CONFLICT(skill_id) DO UPDATE SET "
                   "content_hash = excluded.content_hash, organization_id = excluded.organization_id, slug = "
                   "excluded.slug, status = 'pending', last_error = NULL, updated_at = excluded.updated_at;\n"
                << "SELECT id FROM cloud_outbox WHERE skill_id = " << id << ";\n";
    }
    enqueue << "COMMIT;\n";
    std::ofstream(g_scripts / "clear_reviews.sql") << "DELETE FROM review_items;\n";
    std::ofstream insert(g_scripts / "insert_reviews.sql");
    std::ofstream update(g_scripts / "update_reviews.sql");
    insert << "BEGIN;\n";
    update << "BEGIN;\n";
    for (int i = 0; i < kConflicts; ++i) {
        const auto& conflict = g_conflicts[static_cast<std::size_t>(i)];
        // Serialised from the same conflicts that the service is given, so both sides store the
        // same details.
        const auto details = sql_text(json::write_record_compact(conflict.details().value()));
        // Row i gets the id "r" plus i, which the update script uses to find it again.
        insert << "INSERT INTO review_items (id, kind, skill_id, details_json, status, created_at) VALUES ('r" << i
               << "', 'metadata_conflict', " << sql_text(conflict.skill_id) << ", " << details << ", 'open', 't');\n";
        update << "UPDATE review_items SET details_json = " << details << " WHERE id = 'r" << i << "';\n";
    }
    insert << "COMMIT;\n";
    update << "COMMIT;\n";
    return static_cast<bool>(enqueue) && static_cast<bool>(insert) && static_cast<bool>(update);
}

}  // namespace

int main(int argc, char** argv) {
    char base_template[] = "/tmp/qm-bench-XXXXXX";
    if (::mkdtemp(base_template) == nullptr) return 1;
    const fs::path base = base_template;
    g_service = bench::configured_service(base.native(), (base / "agents/claude").native());
    if (!g_service) return 1;
    // Must be the file the service itself uses. Given a wrong path, sqlite3 would create an empty
    // database there rather than report a missing one.
    g_database = base / "library/Library Data/quenmarrow.sqlite";
    g_scripts = base / "scripts";
    // The order matters: write_scripts reads 5,000 entries of g_conflicts, which fill has to add
    // first.
    if (!fill(base / "library") || !write_scripts()) return 1;

    bench::RatioReporter reporter;
    bench::run_benchmarks(argc, argv, reporter);
    reporter.print_ratio("enqueue 200 uploads", "BM_EnqueueCloudUploads", "BM_Sqlite3EnqueueCloudUploads");
    reporter.print_ratio("open 5,000 conflicts", "BM_OpenMetadataConflicts", "BM_Sqlite3InsertReviews");
    reporter.print_ratio("replace 5,000 conflicts", "BM_ReplaceMetadataConflicts", "BM_Sqlite3UpdateReviews");
    // As a global, the service would otherwise outlive the folder that is removed next.
    g_service.reset();
    fs::remove_all(base);
    return 0;
}
