#pragma once
// Reads the facts of an X display (the foreground window and the pointer) in a process of its own.
// Xlib ends the process that loses its display connection, may abort on a malformed reply and has
// no time limit on its connection set-up; run in a short-lived child under the gateway's time
// limit, none of that can reach the gateway, which also never maps the X libraries itself: the
// child loads them when it starts.
#include <string_view>

namespace ostrel::pc {

// `ostrel-gateway --read-x11-display <display>` runs read_display_and_print instead of serving.
inline constexpr std::string_view kReadDisplayFlag = "--read-x11-display";

// Prints the facts of `display` as one JSON object on standard output:
//   {"title": text, "pid": the window's _NET_WM_PID as given or null, "class": text or null,
//    "instance": text or null, "process": the name of that process or null, "mouse": {"x", "y"}}
// ("title" is "" and the others null when no window is in the foreground). Returns the exit
// status: 0, or 1 with the reason for people as the last line of standard error.
int read_display_and_print(const char* display);

}  // namespace ostrel::pc
