// One running window per user session: the first start owns the application
// id on the session bus, and a later start asks it to bring its window to the
// front, then ends. Without a session bus (or when asked not to be unique)
// every start runs on its own, as if nothing were claimed.
#pragma once

#include <functional>
#include <string_view>

typedef struct _GApplication GApplication;

namespace quenmarrow::platform::gtk {

class SingleInstance final {
public:
    // Registers `id` on the session bus unless `unique` is false.
    SingleInstance(std::string_view id, bool unique);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another process already runs under the id.
    bool is_secondary() const { return secondary_; }
    // In a secondary start: asks the first to show its window; waits until the
    // request has left. False when it could not be sent.
    bool activate_primary();
    // In the first start: `raise` runs on the main loop whenever a later start asks.
    void on_activated(std::function<void()> raise);

private:
    static void activated(GApplication*, void* self);

    GApplication* application_ = nullptr;
    bool secondary_ = false;
    std::function<void()> raise_;
};

}  // namespace quenmarrow::platform::gtk
