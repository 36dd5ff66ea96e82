// The X server's test input, as a user's hands on the mouse and keyboard: moves,
// button presses and keys that the toolkit sees as real ones (drags included).
#pragma once

#include <string_view>

namespace quenmarrow::shell::window::pointer {

// False when the display has no test input extension.
bool available();
void move(int x, int y);
// Button 1 is the left one, 3 the right one.
void press(bool down, unsigned button = 1);
// Presses and releases the key of an X keysym name ("Return", "Tab", "a"), with
// Control held when asked.
void key(const char* keysym, bool control = false);
// Types printable ASCII text key by key, Shift held where the character needs it.
void type(std::string_view text);

}  // namespace quenmarrow::shell::window::pointer
