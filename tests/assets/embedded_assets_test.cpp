// The embedded table against the front-end build it was generated from: every
// built file has an entry that decompresses to the same bytes, the hash lists
// match the scripts, every name the page and style sheets load is present, and
// anything else has no entry.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <vector>
#include <sstream>

#include "assets/embedded_assets.h"

namespace quenmarrow::assets {
namespace {

namespace fs = std::filesystem;

// The build output is read from disk at run time, so these tests need the build tree they were
// compiled against.
const fs::path kDist = fs::path(QM_BINARY_DIR) / "src/assets/web-dist";

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string and no
// error, so a caller sees that only as a mismatch.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds the quoted form a content security policy uses for a script hash. A SHA-256 digest has 32
// bytes, which become 44 base64 characters plus the NUL that EVP_EncodeBlock appends. That fits
// the 64-byte buffer, and the NUL is what ends the string built from it.
std::string hash_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char base64[64];
    EVP_EncodeBlock(base64, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

// A missing entry and a failed decompression both come back as an empty string, so a test that
// depends on the text has to check that it is not empty.
std::string plain(std::string_view path) {
    const EmbeddedAsset* asset = find_asset(path);
    if (asset == nullptr) return {};
    auto bytes = decompress_asset(*asset);
    return bytes ? *bytes : std::string{};
}

TEST(EmbeddedAssets, EveryBuiltFileDecompressesToTheBuildOutput) {
    // Stops here with the path when there is no build output, because the directory iterator below
    // would throw on a missing folder.
    ASSERT_TRUE(fs::is_regular_file(kDist / "index.html")) << kDist;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Turns a file path into the table's key: a leading slash, then the path relative to the
        // build folder with forward slashes, so "assets/a.js" under it is looked up as
        // "/assets/a.js".
        std::string path = "/" + fs::relative(entry.path(), kDist).generic_string();
        const EmbeddedAsset* asset = find_asset(path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->path, path);
        auto bytes = decompress_asset(*asset);
        ASSERT_TRUE(bytes) << bytes.error().message();
        // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the contents of
        // both files.
        EXPECT_TRUE(*bytes == read_file(entry.path())) << path;
        EXPECT_EQ(asset->plain_size, bytes->size());
        EXPECT_EQ(asset->content_type, content_type_for(path));
    }
    // The loop proves that each file has an entry under its own path. Equal counts then rule out
    // entries that no built file stands behind.
    EXPECT_EQ(all_assets().size(), files);
}

TEST(EmbeddedAssets, TableHoldsThePageItsModulesStylesIconAndFonts) {
    std::multiset<std::string_view> kinds;
    for (const EmbeddedAsset& a : all_assets()) kinds.insert(a.content_type);
    EXPECT_EQ(kinds.count("text/html; charset=utf-8"), 1u);
    EXPECT_GE(kinds.count("text/javascript; charset=utf-8"), 1u);
    EXPECT_GE(kinds.count("text/css; charset=utf-8"), 1u);
    EXPECT_EQ(kinds.count("image/svg+xml"), 1u);
    // Inter in seven subsets and JetBrains Mono in five files (its smallest subset is inlined).
    EXPECT_EQ(kinds.count("font/woff2"), 12u);
    EXPECT_NE(find_asset("/quenmarrow-icon.svg"), nullptr);
    // The text assets really are stored compressed.
    const EmbeddedAsset* page = find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_LT(page->brotli.size(), page->plain_size);
}

TEST(EmbeddedAssets, EveryNameThePageAndStyleSheetsLoadHasAnEntry) {
    // A set, so a file named by both the page and a style sheet counts once towards the minimum
    // below.
    std::set<std::string> named;
    const std::regex page_ref(R"re((?:href|src)="(/assets/[^"]+)")re");
    std::string page = plain("/index.html");
    ASSERT_FALSE(page.empty());
    for (std::sregex_iterator it(page.begin(), page.end(), page_ref), end; it != end; ++it) named.insert((*it)[1]);
    // Matches only unquoted references under /assets/, so a font inlined as a data URL is not
    // collected as a name.
    const std::regex css_ref(R"(url\((/assets/[^)]+)\))");
    for (const EmbeddedAsset& a : all_assets()) {
        if (!a.path.ends_with(".css")) continue;
        std::string css = plain(a.path);
        for (std::sregex_iterator it(css.begin(), css.end(), css_ref), end; it != end; ++it) named.insert((*it)[1]);
    }
    // Guards against patterns that stop matching: with no names collected, the loop below would
    // pass without checking anything.
    EXPECT_GE(named.size(), 14u);  // module, style sheet and twelve font files
    for (const std::string& path : named) EXPECT_NE(find_asset(path), nullptr) << path;
}

TEST(EmbeddedAssets, UnknownPathsHaveNoEntry) {
    // The lookup is an exact match: letter case, a missing leading slash, a trailing slash, a
    // query string and dot segments each make a path unknown, and a folder has no entry either.
    for (std::string_view path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/assets", "/assets/",
                                  "/assets/missing.js", "/../index.html", "/index.html?x=1"})
        EXPECT_EQ(find_asset(path), nullptr) << path;
}

TEST(EmbeddedAssets, HashListsMatchTheScripts) {
    std::set<std::string> modules;
    for (const EmbeddedAsset& a : all_assets())
        if (a.path.ends_with(".js")) modules.insert(hash_source(plain(a.path)));
    std::set<std::string> listed(script_module_hashes().begin(), script_module_hashes().end());
    // The set comparison ignores order and repeats; the size check after it is what catches a hash
    // listed twice.
    EXPECT_EQ(listed, modules);
    EXPECT_EQ(script_module_hashes().size(), modules.size());

    // The page's inline scripts (the route preload and the theme script), each hashed
    // over its exact text, in page order.
    std::string page = plain("/index.html");
    std::vector<std::string> expected;
    // Matches only script tags without attributes whose text holds no "<", so a script loaded
    // through src is not counted as inline.
    const std::regex inline_script(R"(<script>([^<]*)</script>)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), inline_script); it != std::sregex_iterator(); ++it)
        expected.push_back(hash_source((*it)[1].str()));
    auto inline_hashes = inline_script_hashes("/index.html");
    ASSERT_EQ(inline_hashes.size(), 2u);
    // Compared as vectors, because here the order of the hashes matters as well as their values.
    EXPECT_EQ(std::vector<std::string>(inline_hashes.begin(), inline_hashes.end()), expected);
    EXPECT_TRUE(inline_script_hashes("/quenmarrow-icon.svg").empty());
    EXPECT_TRUE(inline_script_hashes("/missing.html").empty());
}

// Each case alters a copy of the entry. One cuts the compressed stream in half; the other two keep
// the stream whole and put the recorded size one byte too low or too high, so the size must match
// exactly in both directions.
TEST(EmbeddedAssets, DamagedStoredBytesFailToDecompress) {
    const EmbeddedAsset* page = find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    EmbeddedAsset truncated = *page;
    truncated.brotli = truncated.brotli.substr(0, truncated.brotli.size() / 2);
    EmbeddedAsset wrong_size = *page;
    wrong_size.plain_size -= 1;
    EmbeddedAsset longer = *page;
    longer.plain_size += 1;
    for (const EmbeddedAsset& damaged : {truncated, wrong_size, longer}) {
        auto bytes = decompress_asset(damaged);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().message(), "Embedded asset /index.html could not be decompressed");
    }
}

TEST(EmbeddedAssets, MediaTypesFollowTheExtension) {
    // "/assets/js" ends in the letters of a known extension but has no dot, so it gets the
    // fallback type, as the unknown ".bin" does.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},     {"/assets/a-1.js", "text/javascript; charset=utf-8"},
        {"/assets/s.css", "text/css; charset=utf-8"},     {"/quenmarrow-icon.svg", "image/svg+xml"},
        {"/assets/f.woff2", "font/woff2"},                {"/x.bin", "application/octet-stream"},
        {"/assets/js", "application/octet-stream"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace quenmarrow::assets
