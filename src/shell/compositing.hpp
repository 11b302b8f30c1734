#pragma once
// How the web view composites its layers, chosen from what the display can do.
//
// Accelerated compositing pays off only on a GPU: on a software rasterizer every layer
// is drawn by the processor once more, and a frame reaches the screen several times
// later than it would without it. So a display without hardware GL (no GPU the program
// can reach, a virtual display, a remote one, or GL whose renderer is a software
// rasterizer) renders without it.
//
// The choice is made in two steps, so that a machine without a GPU never loads a GL
// driver for it: facts that cost no driver (the display's kind and address, its
// server's direct-rendering extensions, the device nodes of GPUs) rule most displays
// out; only where a GPU remains possible is the display's GL asked for its renderer.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum class DisplayKind { X11, Wayland, Other };

struct DisplayFacts {
  DisplayKind kind = DisplayKind::Other;
  bool remote = false;            // an X display reached over the network
  bool direct_rendering = false;  // the X server offers a GPU's buffers (DRI3, DRI2 or NVIDIA's own GLX)
  bool gpu_device = false;        // a GPU's render node (or NVIDIA's control device) is there
};

// What the display's GL answered: nothing when no GL context could be made for it, else
// the renderer string of the context it gave.
struct DisplayGl {
  std::optional<std::string> renderer;
};

enum class Compositing {
  Accelerated,  // the web engine's own default, which composites on the GPU
  Software,     // no accelerated compositing
};

// True for an X display name with a host before its display number ("host:10.0",
// "[::1]:0"), which is reached over the network; not for a local socket (":0",
// "unix:0", "/tmp/.X11-unix/X0").
[[nodiscard]] bool is_remote_x_display(std::string_view name);

// Whether the facts leave a GPU possible, so that the renderer is worth asking for.
[[nodiscard]] bool gpu_possible(const DisplayFacts& facts);

// True for the renderers that draw on the processor (Mesa's llvmpipe, softpipe and
// swrast, and the other software rasterizers that name themselves so).
[[nodiscard]] bool is_software_renderer(std::string_view renderer);

// The renderer decides where the facts left a GPU possible.
[[nodiscard]] Compositing choose_compositing(const DisplayFacts& facts, const DisplayGl& gl);

[[nodiscard]] std::string_view compositing_name(Compositing c);

}  // namespace shell
