// The X server's test input, as a user's hand on the mouse: moves and button
// presses that the toolkit sees as real ones (drags included).
#pragma once

namespace quenmarrow::shell::window::pointer {

// False when the display has no test input extension.
bool available();
void move(int x, int y);
// Button 1 is the left one, 3 the right one.
void press(bool down, unsigned button = 1);

}  // namespace quenmarrow::shell::window::pointer
