/*
 * Extracts the YAML front matter from the text of a "SKILL.md" and decides which skill name it
 * declares. declaration_of_text checks the encoding, splits off the front matter, bounds its
 * length and hands it to declared_name_of_yaml, which walks the parser's events for repeated keys
 * before it loads the document. The order matters: the helpers rely on valid UTF-8, and the length
 * is limited before the YAML parser sees the text.
 */
#include "reviews/front_matter.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "common/utf8.h"

namespace quenmarrow::reviews {
namespace {

std::string_view trim_end(std::string_view line) {
    // Trailing white space in the Unicode sense, so "---\r" still closes.
    while (!line.empty()) {
        // Steps back over continuation bytes to the lead byte of the last character. For a
        // no-break space, bytes C2 A0, it moves from A0 to C2, and both are then decoded and cut
        // together.
        std::size_t start = line.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
        auto decoded = common::decode_scalar(line.substr(start));
        if (!decoded || !common::is_white_space(decoded->value)) break;
        line = line.substr(0, start);
    }
    return line;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// Finds a scalar key given twice in any mapping of any document.
class RepeatedKeys final : public YAML::EventHandler {
public:
    bool found = false;
    int documents = 0;

    void OnDocumentStart(const YAML::Mark&) override {
        ++documents;
        frames_.clear();
    }
    void OnDocumentEnd() override {}
    // The marker cannot collide with a scalar, whose key starts with "s:" or "p:", so two null
    // keys count as repeated.
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { node("\x01null"); }
    // An alias takes up a key or value position but is never compared or expanded.
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { node(std::nullopt); }
    void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t,
                  const std::string& value) override {
        const bool text = tag == "!" || tag == kStrTag || (tag == "?" && !core_schema_non_text(value));
        // The prefix separates text from other plain scalars. The keys name and "name" both become
        // "s:name" and repeat, while 1 and "1" become "p:1" and "s:1" and do not.
        node((text ? "s:" : "p:") + value);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        open(false);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {
        open(true);
    }
    void OnMapEnd() override { close(); }

private:
    struct Frame {
        bool mapping = false;
        bool expecting_key = true;
        std::set<std::string> keys;
    };
    // The collections now open, innermost last. Sequences get a frame too, so that their entries
    // are not taken for keys of the mapping around them.
    std::vector<Frame> frames_;

    // One complete node: a key or a value of the mapping it stands in.
    void node(const std::optional<std::string>& scalar_key) {
        if (frames_.empty() || !frames_.back().mapping) return;
        auto& frame = frames_.back();
        // Only scalars in key position reach the insert. For "a: 1" followed by "a: 2", the second
        // a is already in the set and found is set; the values are never stored.
        if (frame.expecting_key && scalar_key && !frame.keys.insert(*scalar_key).second) found = true;
        frame.expecting_key = !frame.expecting_key;
    }
    void open(bool mapping) { frames_.push_back(Frame{mapping, true, {}}); }
    void close() {
        // The frame is removed first, so the finished collection counts as a single node of its
        // parent and keeps the parent's alternation of key and value in step. It carries no key
        // text, so collections used as keys are not compared.
        frames_.pop_back();
        node(std::nullopt);
    }
};

}  // namespace

// Counts from lead bytes alone and so needs valid UTF-8. A character of up to three bytes is one
// unit; a four-byte one, with a lead byte of F0 or above, is a surrogate pair. An é, C3 A9, gives
// 1, and an emoji starting with F0 gives 2.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

FrontMatter split_front_matter(std::string_view text) {
    std::size_t pos = 0;
    auto next_line = [&]() -> std::optional<std::string_view> {
        if (pos >= text.size()) return std::nullopt;
        const auto end = text.find('\n', pos);
        const auto stop = end == std::string_view::npos ? text.size() : end + 1;
        auto line = text.substr(pos, stop - pos);
        pos = stop;
        return line;
    };
    auto first = next_line();
    // The opening marker must be the very first line. A blank line before it means that there is
    // no front matter.
    if (!first || trim_end(*first) != "---") return {};
    FrontMatter matter{FrontMatter::Kind::Unclosed, {}};
    while (auto line = next_line()) {
        const auto bare = trim_end(*line);
        if (bare == "---" || bare == "...") {
            matter.kind = FrontMatter::Kind::Text;
            return matter;
        }
        // The untrimmed line is kept, line ending included, so the YAML parser sees the text as
        // written.
        matter.text.append(*line);
    }
    // Without a closing marker the collected lines are the rest of the file, which must not pass
    // for front matter.
    matter.text.clear();
    return matter;
}

bool core_schema_non_text(std::string_view plain) {
    static const std::regex pattern(
        "null|Null|NULL|~|"
        "true|True|TRUE|false|False|FALSE|"
        "[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|"
        "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|"
        "[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN",
        std::regex::ECMAScript | std::regex::optimize);
    // An empty plain scalar is null in YAML, and no alternative of the pattern matches empty text.
    // Otherwise the whole scalar has to match: 007 and 1.5 are numbers, while yes and 1.2.3 are
    // text.
    if (plain.empty()) return true;
    // The longest core-schema literal is short; a long scalar is text and never meets the regex.
    if (plain.size() > 64) return false;
    return std::regex_match(plain.begin(), plain.end(), pattern);
}

Declaration declared_name_of_yaml(const std::string& yaml) {
    try {
        {
            std::istringstream stream(yaml);
            YAML::Parser parser(stream);
            RepeatedKeys handler;
            while (parser.HandleNextDocument(handler)) {
                // Stops at the first repeated key or second document, before anything is loaded
                // into nodes.
                if (handler.found || handler.documents > 1) return Declaration::unreadable();
            }
        }
        const auto documents = YAML::LoadAll(yaml);
        if (documents.empty()) return Declaration::none();
        if (documents.size() > 1) return Declaration::unreadable();
        const YAML::Node& document = documents.front();
        if (document.IsNull()) return Declaration::none();
        if (!document.IsMap()) return Declaration::unreadable();
        const YAML::Node name = document["name"];
        if (!name.IsDefined() || name.IsNull()) return Declaration::none();
        if (!name.IsScalar()) return Declaration::unreadable();
        const std::string& tag = name.Tag();
        const std::string& value = name.Scalar();
        // Quoted scalars carry the tag "!" and plain ones "?". So name: 123 is unreadable while
        // name: "123" declares 123. A name of white space alone is refused, but an accepted name
        // is returned untrimmed.
        const bool text = tag == "!" || tag == kStrTag || (tag == "?" && !core_schema_non_text(value));
        if (!text || common::trim_white_space(value).empty()) return Declaration::unreadable();
        return Declaration::named(value);
    } catch (...) {
        // Every failure of the parser, deep nesting included, is an unreadable declaration.
        return Declaration::unreadable();
    }
}

Declaration declaration_of_text(std::string_view text) {
    if (!common::is_valid_utf8(text)) return Declaration::unreadable();
    // Left in place, the mark would keep the first line from equaling "---" and the front matter
    // would seem absent.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    auto matter = split_front_matter(text);
    switch (matter.kind) {
        case FrontMatter::Kind::Absent:
            return Declaration::none();
        case FrontMatter::Kind::Unclosed:
            return Declaration::unreadable();
        case FrontMatter::Kind::Text:
            break;
    }
    // Exactly kMaxFrontMatterUnits units still pass.
    if (utf16_units(matter.text) > kMaxFrontMatterUnits) return Declaration::unreadable();
    return declared_name_of_yaml(matter.text);
}

}  // namespace quenmarrow::reviews
