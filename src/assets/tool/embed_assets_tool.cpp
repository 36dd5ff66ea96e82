// Build-time generator of the embedded table: reads every file of the front
// end's build folder, stores it Brotli-compressed under "/" + its relative path,
// hashes every script module whole and every inline script of each page, and
// writes one C++ source. It refuses an empty build or one without index.html,
// so a missing front end never turns into an empty table.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/content_types.h"
#include "common/sha256.h"

namespace fs = std::filesystem;
using quenmarrow::assets::media_type_for_path;

namespace {

// One file on its way into the table: plain is what gets hashed and gives the recorded size,
// compressed is what gets stored.
struct BuiltFile {
    std::string path;  // "/index.html", "/assets/…"
    std::string plain;
    std::string compressed;
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    // The check is on the input stream because inserting an empty buffer sets the fail bit on out:
    // an empty file is valid and yields an empty string, while a file that could not be opened
    // throws.
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return out.str();
}

std::string brotli(const std::string& plain) {
    // The buffer starts at the encoder's worst-case size; size goes in as that capacity and comes
    // back as the bytes written, to which the string is then cut.
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-<Base64 digest>'", the form of a policy hash source.
std::string hash_source(std::string_view bytes) {
    // A policy hash source encodes the 32 raw digest bytes, not their hex text, so each pair of
    // hex digits is turned back into one byte: "9f" becomes 159.
    std::string hex = quenmarrow::common::sha256_hex(bytes);
    unsigned char digest[32];
    for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // 32 bytes encode to 4 * 11 = 44 Base64 characters, and EVP_EncodeBlock adds a terminating
    // zero, hence 45.
    unsigned char base64[45];
    EVP_EncodeBlock(base64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

// Maps byte for byte, so an offset found in the result is valid in the original text. The unsigned
// char parameter keeps bytes above 0x7f from reaching tolower as negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The text of every <script> element without a src attribute, in document order.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    // Tags are searched in the folded copy so that <SCRIPT> is found too, but the script text is
    // cut from html, because changing its case would change its hash.
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        std::size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) throw std::runtime_error("unterminated <script> tag");
        std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) throw std::runtime_error("unterminated <script> element");
        std::string tag = folded.substr(at, tag_end - at);
        bool external = false;
        // Only a src= that follows white space is the attribute itself; in data-src= the character
        // before is a hyphen, so the search goes on and the script still counts as inline.
        for (std::size_t s = tag.find("src="); s != std::string::npos; s = tag.find("src=", s + 1))
            if (s > 0 && std::isspace(static_cast<unsigned char>(tag[s - 1]))) external = true;
        // The text is kept exact, white space and line breaks included, since the browser hashes
        // it that way. For <script>a()</script>, tag_end is 7 and close is 11, so three characters
        // from offset 8 give a().
        if (!external) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        // Resuming at the closing tag skips any "<script" inside the script's own text, and
        // "</script" does not match the search itself.
        at = close;
    }
    return scripts;
}

// A string literal holding arbitrary bytes: octal escapes (never more than three
// digits, so a following digit cannot extend them), split every 80 bytes.
void write_literal(std::ostream& out, std::string_view bytes) {
    out << "\"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The compiler joins adjacent literals, so the split keeps source lines short without
        // adding bytes.
        if (i > 0 && i % 80 == 0) out << "\"\n\"";
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The question mark is escaped as well, so that no pair of them can begin a trigraph.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
        } else {
            // Room for a backslash, three digits and the terminator; the largest byte, 255,
            // becomes \377 and a line feed \012.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
        }
    }
    out << "\"";
}

// Expects files already sorted by path, and paths that need no escaping inside a literal; run
// ensures both. Arrays are numbered by index, so each later loop must walk the same vector in the
// same order as the one that defined them.
void write_table(std::ostream& out, const std::vector<BuiltFile>& files, const std::vector<std::string>& modules,
                 const std::vector<std::pair<std::string, std::vector<std::string>>>& pages) {
    out << "// Generated from the front end's build output; every edit is overwritten.\n"
           "#include \"assets/asset_table.h\"\n\n"
           "namespace quenmarrow::assets::table {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "constexpr char kStored" << i << "[] =\n";
        write_literal(out, files[i].compressed);
        out << ";\n\n";
    }
    out << "constexpr EmbeddedAsset kEntries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The length is written out because compressed data may contain zero bytes, and the 1
        // taken off is the literal's own terminator.
        out << "    {\"" << files[i].path << "\", \"" << media_type_for_path(files[i].path) << "\", {kStored" << i
            << ", sizeof kStored" << i << " - 1}, " << files[i].plain.size() << "},\n";
    }
    out << "};\n\nconstexpr std::string_view kModuleHashes[] = {\n";
    for (const std::string& hash : modules) out << "    \"" << hash << "\",\n";
    // C++ allows no array of length zero, so an empty list gets one placeholder. The accessor's
    // span is built with modules.size(), here 0, so readers do not see it.
    if (modules.empty()) out << "    \"\",\n";
    out << "};\n\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out << "constexpr std::string_view kPage" << i << "Hashes[] = {\n";
        for (const std::string& hash : pages[i].second) out << "    \"" << hash << "\",\n";
        // The same placeholder for a page without inline scripts; its entry in kPages records a
        // count of 0.
        if (pages[i].second.empty()) out << "    \"\",\n";
        out << "};\n";
    }
    out << "\nconst PageScriptHashes kPages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
        out << "    {\"" << pages[i].first << "\", std::span(kPage" << i << "Hashes, " << pages[i].second.size()
            << ")},\n";
    out << "};\n\n}  // namespace\n\n"
           "std::span<const EmbeddedAsset> entries() { return kEntries; }\n"
           "std::span<const std::string_view> module_hashes() { return std::span(kModuleHashes, "
        << modules.size()
        << "); }\n"
           "std::span<const PageScriptHashes> page_hashes() { return kPages; }\n\n"
           "}  // namespace quenmarrow::assets::table\n";
}

// Gathers and compresses the files, sorts them, derives the hashes, then writes the table. The
// index.html check also guarantees at least one entry and one page, so neither kEntries nor kPages
// is generated empty.
int run(const fs::path& dist, const fs::path& output) {
    if (!fs::is_regular_file(dist / "index.html"))
        throw std::runtime_error(dist.string() + " holds no index.html: the front end was not built");

    std::vector<BuiltFile> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        // generic_string uses forward slashes on every platform, as the lookup paths do.
        std::string relative = fs::relative(entry.path(), dist).generic_string();
        for (char c : relative)
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                throw std::runtime_error("unsupported character in built file name " + relative);
        BuiltFile file{"/" + relative, read_file(entry.path()), {}};
        file.compressed = brotli(file.plain);
        files.push_back(std::move(file));
    }
    // find_asset does a binary search with this same ordering, so an unsorted table would miss
    // entries. Directory iteration has no defined order, and sorting also keeps the output the
    // same for the same input.
    std::sort(files.begin(), files.end(), [](const BuiltFile& a, const BuiltFile& b) { return a.path < b.path; });

    std::vector<std::string> modules;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (const BuiltFile& file : files) {
        // Hashes cover the plain bytes, because the browser checks a script after decompression.
        if (file.path.ends_with(".js")) modules.push_back(hash_source(file.plain));
        if (file.path.ends_with(".html")) {
            std::vector<std::string> hashes;
            for (const std::string& script : inline_scripts(file.plain)) hashes.push_back(hash_source(script));
            pages.emplace_back(file.path, std::move(hashes));
        }
    }

    // Written beside the target and renamed, so an interrupted run leaves no half table.
    fs::path partial = output;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        write_table(out, files, modules, pages);
        // Closing first flushes the buffered bytes, so a write that fails only at the end, such as
        // on a full disk, is caught before the rename.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2 and a failed run with 1; either stops a build that checks the exit
    // status.
    if (argc != 3) {
        std::cerr << "usage: qm_embed_assets <front-end build folder> <output .cpp>\n";
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "qm_embed_assets: " << error.what() << "\n";
        return 1;
    }
}
