// The model's rules, as a real service would keep them: a slug names one skill
// per organization, an upload names the revision it replaces, a metadata push
// may name the version it saw, and every applied push moves that version on.
#include "support/fake_cloud_model.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quenmarrow::testing {

namespace {

using Json = nlohmann::ordered_json;

// Writes two lowercase digits per byte, high half first, so 0x4f becomes "4f" and the text is
// twice as long as the input.
std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hex(digest, sizeof digest);
}

// Splits on every slash and keeps empty pieces: "a/b.txt" gives {"a", "b.txt"}, "/a" gives {"",
// "a"}, and an empty path gives one empty piece.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    return parts;
}

ModelReply error_reply(int status, const std::string& code) { return {status, Json{{"error", code}}.dump()}; }

Json revision_json(const std::string& organization_id, const CloudSkillModel& skill,
                   const CloudRevisionModel& revision) {
    return Json{{"id", revision.id},
                {"skillId", skill.id},
                {"organizationId", organization_id},
                {"version", revision.version},
                {"contentHash", revision.content_hash}};
}

// A present key sets its field: a string, or null to clear it.
void set_text(const Json& body, const char* key, std::optional<std::string>& field) {
    if (!body.contains(key)) return;
    const Json& value = body[key];
    // Any value that is not a string clears the field, so a number has the same effect as null.
    field = value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

// Stamps the version 4 and variant bits into the caller's buffer, which must hold at least 16
// bytes; later bytes are ignored. A byte 6 of 0xab becomes 0x4b, and a byte 8 of 0xff becomes
// 0xbf.
std::string uuid_text(unsigned char* bytes) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    const std::string text = hex(bytes, 16);
    return text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
           text.substr(20);
}

// The same publisher name always gets the same id.
std::string name_uuid(const std::string& name) {
    // Only the first 16 of the 32 digest bytes end up in the id.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
    return uuid_text(digest);
}

}  // namespace

std::string random_uuid() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    return uuid_text(bytes);
}

// Hashes the paths and contents of the regular files, so archive order, timestamps and modes do
// not affect the result. Only plain tar is enabled, without a decompression filter; a bundle that
// cannot be read to its end gives nullopt.
std::optional<std::string> libarchive_tree_hash(std::string_view bundle) {
    archive* reader = archive_read_new();
    archive_read_support_format_tar(reader);
    std::vector<std::pair<std::vector<std::string>, std::string>> files;
    bool readable = archive_read_open_memory(reader, bundle.data(), bundle.size()) == ARCHIVE_OK;
    archive_entry* item = nullptr;
    int status = ARCHIVE_OK;
    // Testing `readable` first stops the loop after a failed open or a failed content read. Any
    // header status other than ARCHIVE_OK, a warning included, also ends it.
    while (readable && (status = archive_read_next_header(reader, &item)) == ARCHIVE_OK) {
        // Directories and symbolic links are left out, so adding an empty directory keeps the hash
        // the same.
        if (archive_entry_filetype(item) != AE_IFREG) continue;
        std::string data;
        char buffer[65536];
        la_ssize_t n;
        while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
        // Zero is the normal end of an entry and a negative count is an error. The partial file is
        // still listed below, but the whole result is then dropped.
        if (n < 0) readable = false;
        files.emplace_back(components(archive_entry_pathname(item)), sha256_hex(data));
    }
    // Only a clean end of archive counts. After a failed open, `status` is still ARCHIVE_OK, so
    // this also yields false.
    readable = readable && status == ARCHIVE_EOF;
    // Freed before either return. Nothing in `files` points into the reader, since paths and
    // digests were copied into strings.
    archive_read_free(reader);
    if (!readable) return std::nullopt;
    // Compares component by component, not as whole paths: "a/b" sorts before "a-b" because "a" is
    // less than "a-b", while plain text order would put "a-b" first.
    std::sort(files.begin(), files.end());
    std::string listed;
    for (const auto& [parts, digest] : files) {
        std::string path;
        for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
        // The zero bytes mark where each path and digest ends, so different file lists cannot run
        // together into the same text.
        listed += path + '\0' + digest + '\0';
    }
    // An archive without regular files still gets a hash, that of an empty listing, and not
    // nullopt.
    return sha256_hex(listed);
}

// The lookup alone creates an empty entry; an organization that is already open keeps its skills.
void FakeCloudModel::open_organization(const std::string& organization_id) { organizations_[organization_id]; }

bool FakeCloudModel::has_organization(const std::string& organization_id) const {
    return organizations_.contains(organization_id);
}

// Opens the organization if needed. A given id is kept and an empty one is filled in, so replacing
// a skill without passing its old id gives the slug a new id.
std::string FakeCloudModel::put_skill(const std::string& organization_id, CloudSkillModel skill) {
    if (skill.id.empty()) skill.id = random_uuid();
    auto& skills = organizations_[organization_id];
    // Keeps slugs unique within the organization. The replacement is appended, so it moves to the
    // end of the rendered list, and pointers to the erased skill from `find` become invalid.
    std::erase_if(skills, [&](const CloudSkillModel& held) { return held.slug == skill.slug; });
    skills.push_back(std::move(skill));
    return skills.back().id;
}

// Returns deleted skills too, so each caller decides what deletion means for it. The pointer
// refers to the stored skill, not to a copy.
const CloudSkillModel* FakeCloudModel::find(const std::string& organization_id, std::string_view slug) const {
    auto found = organizations_.find(organization_id);
    if (found == organizations_.end()) return nullptr;
    for (auto& skill : found->second)
        if (skill.slug == slug) return &skill;
    return nullptr;
}

// Revisions stay oldest first, which makes the last one current: none gives version 1, a last
// version of 3 gives 4. The bundle is stored under the new revision's id.
CloudRevisionModel FakeCloudModel::new_revision(CloudSkillModel& skill, const std::string& bundle,
                                                const std::string& hash) {
    const std::int64_t version = skill.revisions.empty() ? 1 : skill.revisions.back().version + 1;
    skill.revisions.push_back({random_uuid(), version, hash});
    bundles_[skill.revisions.back().id] = {bundle, hash};
    return skill.revisions.back();
}

ModelReply FakeCloudModel::upload(const std::string& organization_id, const std::string& slug,
                                  const std::string& expected, const std::string& bundle) {
    // The bundle is checked before the skill is looked up, so an unreadable one answers 400
    // whatever the slug's state.
    const auto hash = libarchive_tree_hash(bundle);
    if (!hash) return error_reply(400, "invalid_bundle");
    CloudSkillModel* skill = find(organization_id, slug);
    // Comes before the "none" case, so a deleted skill's slug cannot be claimed again by a first
    // upload.
    if (skill && skill->deleted) return error_reply(409, "skill_deleted");
    if (expected == "none") {
        if (skill) return error_reply(409, "slug_taken");
        CloudSkillModel fresh;
        fresh.slug = slug;
        fresh.title = slug;
        put_skill(organization_id, std::move(fresh));
        // Looked up again because `fresh` was moved into the model and `put_skill` returns only
        // the id.
        skill = find(organization_id, slug);
    } else if (!skill) {
        // A slug that never existed gets the same answer as a deleted one when the upload names a
        // revision.
        return error_reply(409, "skill_deleted");
    } else if (skill->revisions.empty() || skill->revisions.back().id != expected) {
        // With revisions r1 and r2, naming r2 succeeds and naming r1 conflicts. A skill that has
        // no revisions conflicts with every id.
        return error_reply(409, "revision_conflict");
    }
    const auto revision = new_revision(*skill, bundle, *hash);
    return {201, revision_json(organization_id, *skill, revision).dump()};
}

ModelReply FakeCloudModel::patch(const std::string& organization_id, const std::string& slug,
                                 const std::string& body) {
    // With exceptions turned off, malformed JSON yields a discarded value, which the object check
    // below turns into a 400.
    const Json fields = Json::parse(body, nullptr, false);
    if (!fields.is_object()) return error_reply(400, "invalid_body");
    CloudSkillModel* skill = find(organization_id, slug);
    if (!skill || skill->deleted) return error_reply(409, "skill_deleted");
    // Runs before any field changes, so a conflict leaves the skill untouched. At version 3, a
    // push naming 3 is applied and moves it to 4; a second push naming 3 gets 409. Without the
    // key, the push is applied unconditionally.
    if (fields.contains("expectedMetadataVersion") &&
        (!fields["expectedMetadataVersion"].is_number_integer() ||
         fields["expectedMetadataVersion"].get<std::int64_t>() != skill->metadata_version))
        return error_reply(409, "metadata_conflict");
    // The title cannot be cleared: null or another type leaves it as it was.
    if (fields.contains("title") && fields["title"].is_string()) skill->title = fields["title"].get<std::string>();
    set_text(fields, "description", skill->description);
    set_text(fields, "category", skill->category);
    set_text(fields, "notes", skill->notes);
    set_text(fields, "artwork", skill->artwork);
    set_text(fields, "publisherName", skill->publisher_name);
    set_text(fields, "packName", skill->pack_name);
    // An array replaces the whole list and its non-string items are dropped: ["a", 5] leaves only
    // "a", and [] removes all tags.
    if (fields.contains("tags") && fields["tags"].is_array()) {
        skill->tags.clear();
        for (const auto& tag : fields["tags"])
            if (tag.is_string()) skill->tags.push_back(tag.get<std::string>());
    }
    // Moves on even when the body was {} and no field changed.
    ++skill->metadata_version;
    return {200, Json{{"metadataVersion", skill->metadata_version}}.dump()};
}

ModelReply FakeCloudModel::favorite(const std::string& organization_id, const std::string& slug,
                                    const std::string& body) {
    const Json fields = Json::parse(body, nullptr, false);
    if (!fields.is_object() || !fields.contains("favorite") || !fields["favorite"].is_boolean())
        return error_reply(400, "invalid_body");
    CloudSkillModel* skill = find(organization_id, slug);
    if (!skill || skill->deleted) return error_reply(404, "not_found");
    // Leaves the metadata version alone, so setting a favorite does not make a waiting metadata
    // push conflict.
    skill->favorite = fields["favorite"].get<bool>();
    return {200, Json{{"favorite", skill->favorite}}.dump()};
}

std::optional<CloudRevisionModel> FakeCloudModel::add_revision(const std::string& organization_id,
                                                               const std::string& slug, const std::string& bundle) {
    CloudSkillModel* skill = find(organization_id, slug);
    const auto hash = libarchive_tree_hash(bundle);
    if (!skill || !hash) return std::nullopt;
    // No expected revision is checked here, so a later upload that still names the previous
    // revision gets a conflict.
    return new_revision(*skill, bundle, *hash);
}

std::optional<std::string> FakeCloudModel::skills_body(const std::string& organization_id) const {
    auto found = organizations_.find(organization_id);
    // An organization that was never opened gives nullopt, while an open one without skills
    // renders an empty list.
    if (found == organizations_.end()) return std::nullopt;
    Json skills = Json::array();
    for (const auto& skill : found->second) {
        if (skill.deleted) continue;
        Json item{{"id", skill.id}, {"slug", skill.slug}, {"title", skill.title}};
        if (skill.description) item["description"] = *skill.description;
        if (skill.publisher_name) {
            // The prefix keeps a publisher and a pack of the same name from sharing an id.
            const std::string publisher = name_uuid("publisher:" + *skill.publisher_name);
            item["publisher"] = Json{{"id", publisher}, {"name", *skill.publisher_name}};
            // A pack is rendered only under a publisher, because it carries the publisher's id.
            if (skill.pack_name)
                item["pack"] = Json{{"id", name_uuid("pack:" + *skill.pack_name)},
                                    {"name", *skill.pack_name},
                                    {"publisherId", publisher},
                                    {"sortOrder", 0}};
        }
        if (skill.category) item["category"] = *skill.category;
        item["favorite"] = skill.favorite;
        // A skill without revisions is still listed, just without this key.
        if (!skill.revisions.empty()) {
            const auto& current = skill.revisions.back();
            item["currentRevision"] =
                Json{{"id", current.id}, {"version", current.version}, {"contentHash", current.content_hash}};
        }
        item["tags"] = skill.tags;
        if (skill.notes) item["notes"] = *skill.notes;
        if (skill.artwork) item["artwork"] = *skill.artwork;
        item["metadataVersion"] = skill.metadata_version;
        skills.push_back(std::move(item));
    }
    return Json{{"skills", skills}}.dump();
}

std::optional<std::string> FakeCloudModel::revisions_body(const std::string& organization_id,
                                                          std::string_view segment) const {
    auto found = organizations_.find(organization_id);
    if (found == organizations_.end()) return std::nullopt;
    for (const auto& skill : found->second) {
        // Deleted skills are passed over, so asking for one by id or slug ends in nullopt.
        if (skill.deleted || (skill.id != segment && skill.slug != segment)) continue;
        Json revisions = Json::array();
        // Walks backwards to list the newest first: versions 1, 2, 3 render as 3, 2, 1.
        for (auto it = skill.revisions.rbegin(); it != skill.revisions.rend(); ++it)
            revisions.push_back(revision_json(organization_id, skill, *it));
        return Json{{"revisions", revisions}}.dump();
    }
    return std::nullopt;
}

}  // namespace quenmarrow::testing
