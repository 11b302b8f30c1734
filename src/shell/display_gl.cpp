#include "shell/display_gl.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdkx.h>

namespace shell {
namespace {

// One EGL display with what was made on it, released in the reverse order.
class EglSession {
 public:
  explicit EglSession(EGLDisplay display) : display_(display) {}
  EglSession(const EglSession&) = delete;
  EglSession& operator=(const EglSession&) = delete;
  ~EglSession() {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (initialized_) eglTerminate(display_);
    eglReleaseThread();
  }

  [[nodiscard]] bool initialize() {
    initialized_ = eglInitialize(display_, nullptr, nullptr) == EGL_TRUE;
    return initialized_;
  }

  // A GLES 2 context made current with no window: surfaceless where the driver allows it,
  // else on a 1 x 1 off-screen surface.
  [[nodiscard]] bool make_current() {
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return false;
    const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                   EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (eglChooseConfig(display_, config_attrs, &config, 1, &configs) != EGL_TRUE || configs < 1) return false;
    const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, context_attrs);
    if (context_ == EGL_NO_CONTEXT) return false;
    if (epoxy_has_egl_extension(display_, "EGL_KHR_surfaceless_context") &&
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE) {
      return true;
    }
    const EGLint surface_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, surface_attrs);
    if (surface_ == EGL_NO_SURFACE) return false;
    return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
  }

 private:
  EGLDisplay display_;
  bool initialized_ = false;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

bool has_x_extension(Display* x, const char* name) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  return XQueryExtension(x, name, &opcode, &event, &error) == True;
}

// A GPU the program could render with: a DRM render node, or NVIDIA's own driver.
bool gpu_device_present() {
  std::error_code ec;
  if (std::filesystem::exists("/dev/nvidiactl", ec)) return true;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

DisplayFacts read_display_facts(GdkDisplay* display) {
  DisplayFacts facts;
  if (!display) return facts;
  const std::string_view type = G_OBJECT_TYPE_NAME(display);
  if (type == "GdkX11Display") {
    facts.kind = DisplayKind::X11;
    const char* name = gdk_display_get_name(display);
    facts.remote = name && is_remote_x_display(name);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    facts.direct_rendering = has_x_extension(x, "DRI3") || has_x_extension(x, "DRI2") || has_x_extension(x, "NV-GLX");
  } else if (type == "GdkWaylandDisplay") {
    facts.kind = DisplayKind::Wayland;
  }
  facts.gpu_device = gpu_device_present();
  return facts;
}

DisplayGl probe_display_gl(DisplayKind kind) {
  EGLenum platform = 0;
  const char* extension = nullptr;
  switch (kind) {
    case DisplayKind::X11:
      platform = EGL_PLATFORM_X11_KHR;
      extension = "EGL_KHR_platform_x11";
      break;
    case DisplayKind::Wayland:
      platform = EGL_PLATFORM_WAYLAND_KHR;
      extension = "EGL_KHR_platform_wayland";
      break;
    case DisplayKind::Other:
      return {};
  }
  // The client extensions say whether this EGL can reach that kind of display at all.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
      !epoxy_has_egl_extension(EGL_NO_DISPLAY, extension)) {
    return {};
  }
  // The default display of the platform: the one DISPLAY or WAYLAND_DISPLAY names, on a
  // connection of EGL's own.
  EglSession session(eglGetPlatformDisplayEXT(platform, EGL_DEFAULT_DISPLAY, nullptr));
  if (!session.initialize() || !session.make_current()) return {};
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!renderer) return {};
  return DisplayGl{std::string(renderer)};
}

DisplayGlProbe::DisplayGlProbe(DisplayKind kind) {
  std::packaged_task<DisplayGl()> task([kind] { return probe_display_gl(kind); });
  answer_ = task.get_future().share();
  // Detached: a probe past its deadline finishes (or hangs) on its own, holding nothing
  // of the window's.
  std::thread(std::move(task)).detach();
}

std::optional<DisplayGl> DisplayGlProbe::wait(std::chrono::milliseconds deadline) {
  if (answer_.wait_for(deadline) != std::future_status::ready) return std::nullopt;
  return answer_.get();
}

}  // namespace shell
