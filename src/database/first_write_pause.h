// A pause point in the transactions that read before they write: called after
// their reads, right before their first write. Test builds may hang a hook on
// it (to let another connection commit in between); elsewhere it is empty.
#pragma once

#include <functional>

namespace quenmarrow::database {

#ifdef QM_TEST_BUILD
// Runs on the writer's thread; an empty function removes the hook.
void set_before_first_write_hook(std::function<void()> hook);
void before_first_write();
#else
inline void before_first_write() {}
#endif

}  // namespace quenmarrow::database
