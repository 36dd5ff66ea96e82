// The library service as the drop handler's LocalImportPreparer: a dropped
// folder is prepared by the service's own local import.
#pragma once

#include <memory>

#include "service/quenmarrow_service.h"
#include "shell/drop_handler.h"

namespace quenmarrow::shell {

class ServiceLocalImportPreparer final : public LocalImportPreparer {
public:
    explicit ServiceLocalImportPreparer(std::shared_ptr<service::QuenmarrowService> service)
        : service_(std::move(service)) {}
    Result<models::ChangePlan> prepare_local_import(const std::filesystem::path& path) override {
        return service_->prepare_local_import(path);
    }

private:
    std::shared_ptr<service::QuenmarrowService> service_;
};

}  // namespace quenmarrow::shell
