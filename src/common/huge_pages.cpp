#include "common/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace quenmarrow::common {

namespace {

constexpr std::uintptr_t kHugePage = 2u << 20;
// Below this the faults cost little and the advice would cover little.
constexpr std::size_t kWorthAdvising = 4u << 20;

}  // namespace

void prefer_huge_pages(const void* data, std::size_t size) {
    if (data == nullptr || size < kWorthAdvising) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Only the whole huge pages inside the buffer: memory around it is not ours to advise.
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace quenmarrow::common
