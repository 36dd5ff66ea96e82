// Address parsing on libcurl's URL API, which drops a default port and removes
// dot segments; scheme and host are lower-cased here since libcurl keeps their
// case. A '?' or '#' anywhere counts as a query or fragment, empty ones too.
#include "staging/github_source.h"

#include <curl/curl.h>

#include <memory>
#include <vector>

namespace quenmarrow::staging {

namespace {

// Turns a typed GitHub address into a GithubSource, and a source plus a branch into its coordinate
// text. Parsing trims the text, lets libcurl split it, checks the parts around the path, then
// splits the path into segments and validates the ones it stores; the first failure ends it. The
// functions share no state, and libcurl's handle and strings are owned by the two deleters below.
constexpr std::string_view kCanonicalOnly = "Only canonical HTTPS GitHub repository URLs are accepted";

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, TextDeleter>;

// The part's text, none when the address has no such part.
// A port equal to the scheme's default counts as none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    // Owns libcurl's buffer from here, so it is freed with curl_free after the copy is made, even
    // if the copy throws.
    CurlText owned(raw);
    return std::string(raw);
}

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and be
// trimmed as a control character.
bool is_trimmed(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
    return text;
}

// Leading, trailing and doubled slashes yield no segment: "/a//b/" gives "a" and "b".
std::vector<std::string> non_empty_segments(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    // After the last piece start becomes size + 1, which ends the loop; an empty path takes one
    // round and adds nothing.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == path.npos) slash = path.size();
        if (slash > start) segments.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

}  // namespace

// Accepts 1 to 100 bytes of ASCII letters, digits, '-', '.' and '_'. A percent sign is refused, so
// an escaped segment such as "a%2Fb" does not pass.
Result<void> validate_github_segment(std::string_view segment, std::string_view label) {
    bool allowed = !segment.empty() && segment.size() <= 100 && segment != "." && segment != "..";
    for (char c : segment) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_';
        allowed = allowed && plain;
    }
    if (!allowed) return fail("GitHub " + std::string(label) + " contains unsupported characters");
    return {};
}

Result<GithubSource> parse_github_source(std::string_view address) {
    std::string text(trimmed(address));
    UrlHandle url(curl_url());
    if (!url) return fail("Enter a valid GitHub URL");
    // A NUL inside the text would otherwise end it early and hide what follows.
    if (text.find('\0') != text.npos || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return fail("Enter a valid GitHub URL");

    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    bool canonical = scheme && ascii_lower(*scheme) == "https" && host &&
                     ascii_lower(*host) == kGithubWebHost && !url_part(url.get(), CURLUPART_PORT) &&
                     !url_part(url.get(), CURLUPART_USER) && !url_part(url.get(), CURLUPART_PASSWORD) &&
                     text.find_first_of("?#") == text.npos;
    if (!canonical) return fail(std::string(kCanonicalOnly));

    auto path = url_part(url.get(), CURLUPART_PATH);
    if (!path) return fail("GitHub URL has no repository path");
    std::vector<std::string> segments = non_empty_segments(*path);
    if (segments.size() < 2) return fail("GitHub URL must include an owner and repository");

    GithubSource source;
    source.owner = segments[0];
    source.repo = segments[1];
    while (source.repo.ends_with(".git")) source.repo.resize(source.repo.size() - 4);
    // Checked only after the suffix is cut: a repository segment of just ".git" is empty by now
    // and is refused here.
    QM_TRY(validate_github_segment(source.owner, "owner"));
    QM_TRY(validate_github_segment(source.repo, "repository"));
    // Without "/tree/" the branch stays unset, which leaves the choice of branch to the caller.
    if (segments.size() == 2) return source;
    // "/o/r/tree" has three segments and fails here too, because a branch must follow "tree".
    if (segments.size() < 4 || segments[2] != "tree")
        return fail("Use a GitHub repository URL or /tree/<branch>/<skill-path> URL");
    // The branch is exactly one segment: "/o/r/tree/main/skills/a" gives branch "main" and path
    // "skills/a".
    QM_TRY(validate_github_segment(segments[3], "branch"));
    source.branch = segments[3];
    for (std::size_t i = 4; i < segments.size(); ++i) {
        QM_TRY(validate_github_segment(segments[i], "path"));
        if (!source.path.empty()) source.path += '/';
        source.path += segments[i];
    }
    return source;
}

// Owner and repository are lower-cased so that spellings differing only in case share one
// coordinate; branch and path keep theirs. Owner "O", repository "R", branch "main" and path
// "skills/A" give "github:o/r@main/skills/A". The branch comes from the argument, and
// source.branch is not read.
std::string github_source_coordinate(const GithubSource& source, std::string_view branch) {
    std::string coordinate = "github:" + ascii_lower(source.owner) + "/" + ascii_lower(source.repo) + "@";
    coordinate += branch;
    if (!source.path.empty()) {
        std::string path = source.path;
        for (char& c : path)
            if (c == '\\') c = '/';
        coordinate += "/" + path;
    }
    return coordinate;
}

}  // namespace quenmarrow::staging
