#pragma once

namespace tarnwick::platform {

// Points this program's standard input at the null device (/dev/null, NUL). The tools inherit
// standard input unchanged, and ffmpeg reads single-key commands from it when it is a terminal:
// a "q" typed there ends an encode early with status 0 (a silently truncated clip), and a tool
// started from a terminal in the background stops on SIGTTIN. Neither front end reads its
// standard input, so they call this once at start. Failures are ignored: the input stays as it
// was.
void detach_standard_input();

}  // namespace tarnwick::platform
