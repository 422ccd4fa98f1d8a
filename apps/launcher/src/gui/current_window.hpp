#pragma once

// The few things the layout needs from ImGui's current window that its public API does not expose.
// ImGui reshapes its internal structures from release to release; keeping every use of them here
// leaves one file to fix when it does.

namespace wickerloom::current_window {

// How far the current window's content, trailing spacing included, ran past the room it had in
// the last frame; negative when there was room to spare, 0 before it was ever measured. These are
// ImGui's own figures for deciding whether the window needs a scroll bar.
float content_overflow();

// Makes the next item in the current window start a line of its own height. Moving the cursor
// down inside a line leaves ImGui's idea of the line's height in place, and the next item would be
// counted as that much taller: a row would grow by a line every frame.
void start_line_here();

}  // namespace wickerloom::current_window
