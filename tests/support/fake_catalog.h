// The fake cloud with a signed-in CloudAuth and a catalog built skill by skill,
// each with a real bundle of a real folder; for any library service.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/catalog/catalog_http.h"
#include "cloud/cloud_auth.h"
#include "cloud/download/bundle_http.h"
#include "common/uuid.h"
#include "database/cloud_links.h"
#include "fsops/hashing.h"
#include "support/bundle_writer.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud_auth.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "support/trusted_ca.h"

namespace quenmarrow::testing {

struct Published {
    std::string skill_id;
    std::string revision_id;
    std::string hash;
    std::string bundle;
};

class FakeCatalog {
public:
    FakeCatalog() {
        store->refresh_token = "refresh-start";
        fake.issue_refresh_token("refresh-start");
    }

    cloud::CloudAuth auth(bool configured = true) {
        return fake_cloud_auth(fake, store, std::chrono::seconds(5), configured);
    }

    // A real folder whose SKILL.md names `name`, packed; its bundle served under a new revision.
    Published content(const std::string& skill_id, const std::string& name) {
        std::string folder = new_source(skill_id);
        make_dirs(folder + "/docs");
        write_file(folder + "/SKILL.md", "---\nname: " + name + "\n---\n");
        write_file(folder + "/docs/note.md", skill_id);
        return served(skill_id, folder);
    }
    // A new empty folder for the content of a revision of `skill_id`.
    std::string new_source(const std::string& skill_id) {
        std::string folder = sources / (skill_id + "-" + std::to_string(++made));
        make_dirs(folder);
        return folder;
    }
    // The folder packed and served under a new revision, its hash the folder's tree hash.
    Published served(const std::string& skill_id, const std::string& folder) {
        auto manifest = fsops::hash_directory(folder);
        EXPECT_TRUE(manifest.has_value());
        Published out{skill_id, common::new_uuid_v4(), manifest->content_hash,
                      bundle::pack(bundle::files_of(folder))};
        fake.set_bundle(out.revision_id, out.bundle, {out.hash});
        return out;
    }

    // Adds the skill to the organization's list with that revision as its current one.
    Published publish(const std::string& organization, const std::string& skill_id,
                      const std::string& title = "A title", const std::string& extra = "") {
        Published out = content(skill_id, skill_id);
        add_skill(organization, skill_id, title, out, extra);
        return out;
    }
    void add_skill(const std::string& organization, const std::string& skill_id, const std::string& title,
                   const Published& current, const std::string& extra = "") {
        std::string revision = current.revision_id.empty()
                                   ? ""
                                   : R"(,"currentRevision":{"id":")" + current.revision_id +
                                         R"(","version":)" + std::to_string(current_version) +
                                         R"(,"contentHash":")" + current.hash + R"("})";
        skills[organization].push_back(
            R"({"id":")" + skill_id + R"(","title":")" + title + R"(","favorite":)" +
            (favorites.contains(skill_id) ? "true" : "false") + revision + extra + "}");
        serve();
    }
    // The revisions route of a skill: each (revision, skill id, organization id).
    void set_revisions(const std::string& organization, const std::string& skill_id,
                       const std::vector<std::tuple<Published, std::string, std::string>>& revisions) {
        std::string body = R"({"revisions":[)";
        for (std::size_t i = 0; i < revisions.size(); ++i) {
            const auto& [published, owner, organization_id] = revisions[i];
            body += std::string(i ? "," : "") + R"({"id":")" + published.revision_id + R"(","skillId":")" +
                    owner + R"(","organizationId":")" + organization_id + R"(","version":)" +
                    std::to_string(i + 1) + R"(,"contentHash":")" + published.hash + R"("})";
        }
        fake.set_revisions(organization, skill_id, skill_id, body + "]}");
    }
    void serve() {
        std::string organizations = R"({"organizations":[)";
        bool first = true;
        for (const auto& id : organization_order) {
            organizations += std::string(first ? "" : ",") + R"({"id":")" + id + R"(","name":"Org )" + id +
                             R"(","slug":")" + id + R"(","role":")" +
                             (roles.contains(id) ? roles[id] : "member") + R"("})";
            first = false;
            std::string list = R"({"skills":[)";
            for (std::size_t i = 0; i < skills[id].size(); ++i) list += (i ? "," : "") + skills[id][i];
            fake.set_skills(id, 200, list + "]}");
        }
        fake.set_organizations(organizations + "]}");
    }
    database::LocalCloudLink link(const std::string& organization, const std::string& cloud_skill_id,
                                  const std::string& local_skill_id) {
        database::LocalCloudLink made;
        made.skill_id = local_skill_id;
        made.organization_id = organization;
        made.cloud_skill_id = cloud_skill_id;
        made.slug = cloud_skill_id;
        return made;
    }
    std::shared_ptr<TestCa> ca = std::make_shared<TestCa>();
    TrustedCa trusted{*ca};
    FakeCloud fake{ca};
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    cloud::catalog::CatalogHttpHandle catalog_http = std::make_shared<cloud::catalog::HttpCatalogClient>();
    cloud::download::BundleHttpHandle bundle_http = std::make_shared<cloud::download::HttpBundleClient>();
    TempDir sources;
    std::vector<std::string> organization_order{"org-a", "org-b"};
    std::map<std::string, std::string> roles;  // organization id -> role; "member" when absent
    std::set<std::string> favorites;           // cloud skill ids added with "favorite": true
    int current_version = 3;                   // of the current revision of skills added from now
    std::map<std::string, std::vector<std::string>> skills;
    int made = 0;
};

}  // namespace quenmarrow::testing
