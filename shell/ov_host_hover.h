#pragma once
// Host lines for the pointer without a pressed button, the wheel and the
// cursor shape of a headless figure window:
//   ::move X Y [shift]          the pointer moves to (X, Y) pixels
//   ::wheel X Y DY [DX] [shift] wheel steps at (X, Y) (one notch 1,
//                               towards the user positive)
//   ::cursor X Y [shift]        prints "cursor N", the cursor code there
//   ::status                    prints "status: TEXT", the window's status line
// "in N X Y" in place of "X Y" names the pixel of the data point (X, Y) of
// subplot N.

#include <cstdint>
#include <string>

#include "shell/host/host.h"

namespace orv {

// The result of the operation (0 or an error code), -1 when the word is
// none of these lines, -2 for bad arguments.
int runHoverHostLine(Host* host, const std::string& word, int64_t id, const std::string& argument);

}  // namespace orv
