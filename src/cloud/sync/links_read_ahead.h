// LinksReadAhead: the check's read of the library's cloud links, started on a
// thread of its own before the catalog is downloaded. The two take about as
// long and neither needs the other; the check still takes the links at its own
// step, after the organization roles are stored.
#pragma once

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "database/cloud_links.h"
#include "error/core_error.h"
#include "models/cloud_links.h"

namespace quenmarrow::cloud::sync {

class SyncService;

using OrganizationRoles = std::vector<std::pair<std::string, models::OrganizationRole>>;

class LinksReadAhead {
public:
    // Reads nothing ahead unless `start`: a check that is signed out reads no links.
    LinksReadAhead(SyncService& service, bool start);
    // Waits for the read: it uses the service.
    ~LinksReadAhead();
    LinksReadAhead(const LinksReadAhead&) = delete;
    LinksReadAhead& operator=(const LinksReadAhead&) = delete;

    // The links as a read after `stored` roles were written gives them. A read
    // ahead that failed, or one already taken, is read again in its place.
    Result<std::vector<database::LocalCloudLink>> take(const OrganizationRoles& stored);

private:
    SyncService& service_;
    std::future<Result<std::vector<database::LocalCloudLink>>> read_;
};

}  // namespace quenmarrow::cloud::sync
