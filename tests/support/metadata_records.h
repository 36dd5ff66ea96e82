#pragma once
// Metadata records the cloud tests build again and again: a snapshot that
// differs only by title, and a push attempt against expected version 4.
#include <cstdint>
#include <string>
#include <utility>

#include "models/cloud_metadata.h"

namespace quenmarrow::testing {

inline models::MetadataSnapshot titled(std::string title) {
    models::MetadataSnapshot snapshot;
    snapshot.title = std::move(title);
    return snapshot;
}

inline models::MetadataAttempt attempt(std::int64_t generation, const std::string& title) {
    models::MetadataAttempt a;
    a.generation = generation;
    a.expected_version = 4;
    a.snapshot.title = title;
    return a;
}

}  // namespace quenmarrow::testing
