// The X server's test input, as a user's hand on the mouse: moves and button
// presses that the toolkit sees as real ones (drags included).
#pragma once

namespace quenmarrow::shell::window::pointer {

// False when the display has no test input extension.
bool available();
void move(int x, int y);
void press(bool down);

}  // namespace quenmarrow::shell::window::pointer
