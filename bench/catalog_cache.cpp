// Opening catalog caches against the sqlite3 shell, in the same run: 1,000
// openings alternating two accounts (each closes the other's pool, opens,
// sets WAL and hardens) each followed by "SELECT count(*) FROM t", against one
// shell reading 1,000 alternating ".open" lines each followed by
// "PRAGMA journal_mode=WAL;" and the same SELECT. Seven alternating rounds;
// prints the median ratio (ours / shell; below 1 is faster).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/sync_bridge/catalog_cache.h"
#include "support/bench_support.h"

namespace {

namespace bridge = quenmarrow::cloud::sync_bridge;
using Clock = std::chrono::steady_clock;

constexpr int kOpenings = 1000;
constexpr const char* kOrigin = "https://api.example.test";

double ours(const std::filesystem::path& folder) {
    bridge::CatalogCache cache(folder);
    quenmarrow::platform::sql::SqlInstances sql;
    const auto start = Clock::now();
    for (int i = 0; i < kOpenings; ++i) {
        auto name = bridge::open_catalog_cache(cache, sql, kOrigin, i % 2 ? "user-2" : "user-1", [] { return true; });
        if (!name || !sql.select(*name, "SELECT count(*) FROM t", nlohmann::json::array())) {
            std::fprintf(stderr, "opening failed\n");
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double shell(const std::string& script) {
    const auto start = Clock::now();
    if (!quenmarrow::bench::run_command(quenmarrow::bench::shell_script("sqlite3 < \"$1\"", {script})))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / ("qm-bench-catalog-" + std::to_string(::getpid()));
    const auto folder = root / "catalog-cache";
    std::filesystem::create_directories(folder);
    std::vector<std::filesystem::path> files;
    for (const char* subject : {"user-1", "user-2"}) {
        auto path = bridge::cache_file_path(folder, bridge::cache_database_name(kOrigin, subject)).value();
        files.push_back(path);
        quenmarrow::bench::run_command({"sqlite3", path.string(), "CREATE TABLE t(x); INSERT INTO t VALUES (1);"});
    }
    const std::string script = (root / "opens.sql").string();
    {
        std::ofstream out(script);
        for (int i = 0; i < kOpenings; ++i)
            out << ".open " << files[i % 2].string() << "\nPRAGMA journal_mode=WAL;\nSELECT count(*) FROM t;\n";
    }
    std::vector<double> ratios;
    for (int round = 0; round < 7; ++round) {
        const double a = ours(folder);
        const double b = shell(script);
        if (a < 0 || b <= 0) return 1;
        std::printf("round %d: ours %.3f s, sqlite3 %.3f s\n", round + 1, a, b);
        ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("open_catalog_cache x%d / sqlite3 .open: median ratio %.2f\n", kOpenings, ratios[3]);
    std::filesystem::remove_all(root);
    return 0;
}
