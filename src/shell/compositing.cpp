#include "shell/compositing.hpp"

#include <array>

#include "base/ascii.hpp"

namespace shell {

bool is_remote_x_display(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;  // a socket's path
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = name.substr(0, colon);
  // "host::0" is a DECnet address: remote all the same.
  if (!host.empty() && host.back() == ':') host.remove_suffix(1);
  // "unix:0" and "unix/host:0" forms name the local socket.
  return !host.empty() && host != "unix" && !host.starts_with("unix/");
}

bool gpu_possible(const DisplayFacts& facts) {
  switch (facts.kind) {
    case DisplayKind::X11:
      return !facts.remote && facts.direct_rendering && facts.gpu_device;
    case DisplayKind::Wayland:
      return facts.gpu_device;
    case DisplayKind::Other:
      return false;
  }
  return false;
}

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 5> kSoftware{"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                             "swiftshader"};
  const std::string lower = base::ascii_lower(renderer);
  for (std::string_view name : kSoftware) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

Compositing choose_compositing(const DisplayFacts& facts, const DisplayGl& gl) {
  if (!gpu_possible(facts)) return Compositing::Software;
  // A context that names no renderer is as good as none: nothing says there is a GPU.
  if (!gl.renderer || gl.renderer->empty()) return Compositing::Software;
  return is_software_renderer(*gl.renderer) ? Compositing::Software : Compositing::Accelerated;
}

std::string_view compositing_name(Compositing c) { return c == Compositing::Accelerated ? "accelerated" : "software"; }

}  // namespace shell
