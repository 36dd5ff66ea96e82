// Real drags from another program: qm_drag_source shows a small window whose
// drag offers addresses or a text, and the X server's test input drags from
// it as a hand would.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quenmarrow::shell::window::drag {

// Another program's drag source at x, y offering `items` as a list of
// addresses ("uris") or as a text ("text"); ended with the object.
class DragSource {
public:
    DragSource(int x, int y, const char* kind, const std::vector<std::string>& items);
    ~DragSource();
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;
    bool ready() const { return ready_; }

private:
    GPid pid_ = 0;
    int out_ = -1;
    bool ready_ = false;
};

struct Point {
    int x = 0;
    int y = 0;
};

// Presses at `from`, moves to `to` in steps and lets go; `wait` passes the
// time between moves (spinning a window's loop where the test has one).
void drag_pointer(Point from, Point to, const std::function<void(std::chrono::milliseconds)>& wait);

}  // namespace quenmarrow::shell::window::drag
