// Kept apart from the tests: Xlib's macros (None, Bool, Status) clash with theirs.
#include "test_pointer.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace quenmarrow::shell::window::pointer {

namespace {

Display* display() {
    GdkDisplay* gdk = gdk_display_get_default();
    return gdk && GDK_IS_X11_DISPLAY(gdk) ? gdk_x11_display_get_xdisplay(gdk) : nullptr;
}

}  // namespace

bool available() {
    int event = 0, error = 0, major = 0, minor = 0;
    Display* x = display();
    return x && XTestQueryExtension(x, &event, &error, &major, &minor);
}

void move(int x, int y) {
    XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
    XFlush(display());
}

void press(bool down, unsigned button) {
    XTestFakeButtonEvent(display(), button, down ? True : False, CurrentTime);
    XFlush(display());
}

}  // namespace quenmarrow::shell::window::pointer
