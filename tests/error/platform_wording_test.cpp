// No message of the core names another platform: every string literal under
// src/ (adjacent literals joined, as the compiler joins them) is free of "Mac",
// "macOS" and "Keychain". Include lines and comments are not texts; the one
// exception would be an identifier that is never shown, and there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/platform_words.h"

namespace quenmarrow {
namespace {

namespace fs = std::filesystem;

// The string literals of one C++ source, adjacent ones joined into one text.
std::vector<std::string> string_literals(const std::string& source) {
    std::vector<std::string> texts;
    std::string current;
    bool joining = false;  // only white space and comments since the last literal
    auto finish = [&] {
        if (joining) texts.push_back(current);
        current.clear();
        joining = false;
    };
    std::size_t i = 0;
    const std::size_t n = source.size();
    bool line_start = true;
    while (i < n) {
        const char c = source[i];
        if (line_start && c == '#') {
            // Preprocessor lines: an include's file name is not a text.
            finish();
            while (i < n && source[i] != '\n') ++i;
            continue;
        }
        if (c == '\n') line_start = true;
        else if (c != ' ' && c != '\t') line_start = false;
        if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            while (i < n && source[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            const auto end = source.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (c == 'R' && i + 1 < n && source[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(source[i - 1])) || source[i - 1] == '_'))) {
            const auto open = source.find('(', i + 2);
            const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
            const auto end = source.find(close, open);
            current += source.substr(open + 1, end - open - 1);
            joining = true;
            i = end + close.size();
        } else if (c == '"') {
            ++i;
            while (i < n && source[i] != '"') {
                if (source[i] == '\\' && i + 1 < n) current += source[i++];
                current += source[i++];
            }
            ++i;
            joining = true;
        } else if (c == '\'') {
            // A digit separator (10'000) is not a character literal.
            if (i > 0 && std::isxdigit(static_cast<unsigned char>(source[i - 1]))) {
                ++i;
                continue;
            }
            finish();
            ++i;
            while (i < n && source[i] != '\'') i += source[i] == '\\' ? 2 : 1;
            ++i;
        } else {
            if (!std::isspace(static_cast<unsigned char>(c))) finish();
            ++i;
        }
    }
    finish();
    return texts;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(PlatformWording, TheLiteralReaderJoinsAdjacentLiteralsAndSkipsWhatIsNotText) {
    const std::string source =
        "#include \"platform/keychain/keychain.h\"\n"
        "// on this Mac\n"
        "/* the macOS Keychain */\n"
        "auto a = fail(\"changed on this \" /* joined */\n"
        "              \"Mac\");\n"
        "char q = '\"'; int big = 10'000; auto r = R\"x(raw \"Keychain\")x\";\n"
        "auto e = \"say \\\"macOS\\\"\";\n";
    const auto texts = string_literals(source);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "changed on this Mac");
    EXPECT_EQ(texts[1], "raw \"Keychain\"");
    EXPECT_EQ(texts[2], "say \\\"macOS\\\"");
    std::size_t found = 0;
    for (const auto& text : texts) found += testing::platform_words(text).size();
    EXPECT_EQ(found, 3u);
    EXPECT_TRUE(testing::platform_words("MacBook, machine, MAC address, the mac view").empty());
}

TEST(PlatformWording, NoCoreTextNamesAnotherPlatform) {
    const fs::path root = fs::path(QM_SOURCE_DIR);
    std::size_t files = 0, literals = 0;
    std::ostringstream found;
    for (const fs::path& folder : {root / "src", root / "app"}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() ||
                (extension != ".cpp" && extension != ".h" && extension != ".in" && extension != ".inc"))
                continue;
            ++files;
            for (const auto& text : string_literals(read_file(entry.path()))) {
                ++literals;
                for (const auto& match : testing::platform_words(text))
                    found << fs::relative(entry.path(), root).native() << ": " << match << "\n";
            }
        }
    }
    EXPECT_GT(files, 300u);
    EXPECT_GT(literals, 3000u);
    EXPECT_EQ(found.str(), "");
}

}  // namespace
}  // namespace quenmarrow
