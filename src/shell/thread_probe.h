// Test builds only: records which thread ran each stage of reading a call and
// writing its answer ("parse", "convert", "write"), so window tests can show that
// none of them ran on the window's main thread. In other builds it does nothing.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quenmarrow::shell::probe {

#ifdef QM_TEST_BUILD
void note(std::string_view stage);
// The stages recorded since the last call, in order.
std::vector<std::pair<std::string, std::thread::id>> take();
#else
inline void note(std::string_view) {}
#endif

}  // namespace quenmarrow::shell::probe
