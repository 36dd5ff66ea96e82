// A real library (LibraryFixture) beside the publishing fake cloud.
#pragma once

#include "cloud/upload/bundle_writer.h"
#include "cloud/upload/publishing_cloud.h"
#include "service/library_fixture.h"

namespace quenmarrow::cloud::upload::testing_support {

class OutboxFixture : public service::LibraryFixture, public PublishingCloud {
protected:
    OutboxFixture() : PublishingCloud(library, dir / "sources", service) {}
    void SetUp() override {
        LibraryFixture::SetUp();
        open_account();
    }
    using LibraryFixture::rows;
};

}  // namespace quenmarrow::cloud::upload::testing_support
