// Large buffers that are about to be filled ask to be backed by huge pages:
// filling 64 MiB then takes a few dozen page faults instead of 16,384, and
// the faults, not the copying, are the dearest part of writing fresh memory.
#pragma once

#include <cstddef>

namespace quenmarrow::common {

// Advice only: small buffers, a kernel without huge pages or a refusal change
// nothing. Call it before the buffer's pages are first written.
void prefer_huge_pages(const void* data, std::size_t size);

}  // namespace quenmarrow::common
