// The fake cloud's catalog (FakeCatalog) with the scripted library service.
#pragma once

#include <gtest/gtest.h>

#include "scripted_download_service.h"
#include "support/fake_catalog.h"

namespace quenmarrow::cloud::download::testing_support {

using testing::FakeCatalog;
using testing::Published;

class CloudFixture : public ::testing::Test, public FakeCatalog {
protected:
    std::size_t areas_on_disk() const { return service.staging_folders().size(); }

    ScriptedDownloadService service;
};

}  // namespace quenmarrow::cloud::download::testing_support
