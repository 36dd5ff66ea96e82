// Kept apart from the tests: Xlib's macros (None, Bool, Status) clash with theirs.
#include "test_pointer.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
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

namespace {

void tap(KeySym symbol, bool shift, bool control) {
    Display* x = display();
    const KeyCode code = XKeysymToKeycode(x, symbol);
    if (code == 0) return;
    const KeyCode shift_key = XKeysymToKeycode(x, XK_Shift_L), control_key = XKeysymToKeycode(x, XK_Control_L);
    if (control) XTestFakeKeyEvent(x, control_key, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(x, shift_key, True, CurrentTime);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(x, shift_key, False, CurrentTime);
    if (control) XTestFakeKeyEvent(x, control_key, False, CurrentTime);
    XFlush(x);
}

}  // namespace

void key(const char* keysym, bool control) { tap(XStringToKeysym(keysym), false, control); }

void type(std::string_view text) {
    Display* x = display();
    for (const char c : text) {
        // Latin-1 keysyms equal their characters; the keyboard map says whether Shift is needed.
        const KeySym symbol = c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(x, symbol);
        const bool shift = code != 0 && XkbKeycodeToKeysym(x, code, 0, 0) != symbol;
        tap(symbol, shift, false);
        // A page re-renders a controlled field on every key; keys faster than that are lost.
        g_usleep(25'000);
    }
}

}  // namespace quenmarrow::shell::window::pointer
