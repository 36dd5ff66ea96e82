// A service on a temporary settings path and library, outside the sandbox by
// default, with helpers to write and read the settings file and make folders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/bookmarks/record_bookmarks.h"
#include "service/quenmarrow_service.h"
#include "support/temp_dir.h"

namespace quenmarrow::service {

class ServiceFixture : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::string settings_path = dir / "config/settings.json";
    std::string library = dir / "library";
    std::shared_ptr<FolderAccessManager> manager = std::make_shared<FolderAccessManager>(
        false, std::make_shared<platform::bookmarks::RecordBookmarkProvider>());
    std::shared_ptr<QuenmarrowService> service = QuenmarrowService::create(settings_path, manager);

    std::string settings_text() const { return testing::read_file(settings_path); }
    void write_settings(const std::string& text) {
        testing::make_dirs(dir / "config");
        testing::write_file(settings_path, text);
    }
    // A new folder below the temporary folder (its path is canonical).
    std::string folder(const std::string& relative) {
        testing::make_dirs(dir / relative);
        return dir / relative;
    }
    void choose_library() {
        auto state = service->configure_library(library);
        ASSERT_TRUE(state) << state.error().message();
    }
};

// The message of a failed result, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? std::string("ok") : result.error().message();
}

}  // namespace quenmarrow::service
