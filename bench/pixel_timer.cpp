// Times a window by its pixels, the way a user sees it: XTest sends a key, MIT-SHM grabs
// of the window every millisecond or so follow until the pixels change, and on until
// they have stayed the same for a quiet spell. For bench/pixels.sh.
//
//   ovk-pixel-timer key WINDOW KEYSYM QUIET_MS TIMEOUT_MS [LOG TEXT]
//     sends the key to the focused window and prints
//     "sent <epoch ms> first <ms after> big <ms after> settled <ms after> pixels <changed at first> <at the end>"
//     (big: the first grab with at least half of the pixels changed that the end shows)
//     ("-" for a change that never came)
//   ovk-pixel-timer start TITLE QUIET_MS TIMEOUT_MS LOG TEXT COMMAND [ARGS...]
//     starts the command, waits for its window of that title, and prints
//     "pid <pid> window <id> spawned <epoch ms> mapped <ms after> painted <ms after>",
//     painted being the last change before the quiet spell; the program keeps running.
// With a LOG file and a TEXT ("-" for none), the quiet spell counts only once the log has
// grown by a line holding that text: the page's own mark that the change was made, so a
// pause in the middle of a change under load does not end the watch early.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

namespace {

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void nap_ms(double ms) { usleep(static_cast<useconds_t>(ms * 1000)); }

// One shared-memory image the size of the window, grabbed again and again.
class Grabber {
 public:
  Grabber(Display* dpy, Window win) : dpy_(dpy), win_(win) {}
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;
  ~Grabber() {
    if (image_) {
      XShmDetach(dpy_, &shm_);
      XDestroyImage(image_);
      shmdt(shm_.shmaddr);
    }
  }

  bool open() {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, win_, &attrs)) return false;
    image_ = XShmCreateImage(dpy_, attrs.visual, attrs.depth, ZPixmap, nullptr, &shm_, attrs.width, attrs.height);
    if (!image_) return false;
    shm_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both ends let go
    shm_.readOnly = False;
    if (!XShmAttach(dpy_, &shm_)) return false;
    XSync(dpy_, False);
    return true;
  }

  // The window's pixels now, or none while it cannot be grabbed (not yet viewable).
  const char* grab() {
    if (!XShmGetImage(dpy_, win_, image_, 0, 0, AllPlanes)) return nullptr;
    return image_->data;
  }
  [[nodiscard]] std::size_t size() const {
    return static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(image_->height);
  }

 private:
  Display* dpy_;
  Window win_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

// Pixels (4-byte words) that differ between two grabs.
std::size_t changed_pixels(const std::vector<char>& a, const char* b) {
  std::size_t n = 0;
  const std::size_t words = a.size() / 4;
  for (std::size_t i = 0; i < words; ++i) {
    if (std::memcmp(a.data() + i * 4, b + i * 4, 4) != 0) ++n;
  }
  return n;
}

struct Watch {
  std::optional<double> first;    // the first grab that differed from the one before the watch began
  std::optional<double> settled;  // the last grab that differed from the grab before it
  std::optional<double> big;      // the first grab with at least half the pixels the watch ends with changed
  std::size_t first_pixels = 0;
  std::size_t final_pixels = 0;
};

// A log that the watch waits on: done once the bytes written to it after the watch began
// hold the text.
class LogMark {
 public:
  LogMark(const char* path, const char* text) {
    if (!path || !text || std::strcmp(path, "-") == 0 || std::strcmp(text, "-") == 0) return;
    path_ = path;
    text_ = text;
    if (FILE* f = std::fopen(path, "rb")) {
      std::fseek(f, 0, SEEK_END);
      offset_ = std::ftell(f);
      std::fclose(f);
    }
  }
  bool seen() {
    if (path_.empty() || found_) return true;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, offset_, SEEK_SET);
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) tail_.append(buf, n);
    offset_ = std::ftell(f);
    std::fclose(f);
    found_ = tail_.find(text_) != std::string::npos;
    // Keep only what could still begin the text.
    if (!found_ && tail_.size() > text_.size()) tail_.erase(0, tail_.size() - text_.size());
    return found_;
  }

 private:
  std::string path_;
  std::string text_;
  std::string tail_;
  long offset_ = 0;
  bool found_ = false;
};

// Grabs until the pixels have not changed for `quiet` ms after a first change (or since
// `from`, when the first grab already counts) and the log's mark is seen, or until the
// timeout.
Watch watch(Grabber& grabber, const std::vector<char>& before, double from, double quiet, double timeout,
            bool any_first_grab_counts, LogMark& mark) {
  Watch w;
  std::vector<char> last = before;
  double last_change = from;
  std::vector<std::pair<double, std::size_t>> counts;  // pixels changed since `before`, per changed grab
  for (;;) {
    const char* now = grabber.grab();
    const double t = epoch_ms();
    if (now) {
      const bool differs = last.empty() || std::memcmp(last.data(), now, grabber.size()) != 0;
      if (differs) {
        if (!w.first && (any_first_grab_counts || !before.empty())) {
          w.first = t - from;
          w.first_pixels = before.empty() ? grabber.size() / 4 : changed_pixels(before, now);
        }
        w.settled = t - from;
        if (!before.empty()) counts.emplace_back(t - from, changed_pixels(before, now));
        last_change = t;
        last.assign(now, now + grabber.size());
      }
    }
    if (w.first && t - last_change >= quiet && mark.seen()) break;
    if (t - from >= timeout) break;
    nap_ms(1);
  }
  if (!before.empty() && !last.empty()) w.final_pixels = changed_pixels(before, last.data());
  for (const auto& [at, n] : counts) {
    if (n * 2 >= w.final_pixels && n > 0) {
      w.big = at;
      break;
    }
  }
  return w;
}

std::string ms_text(std::optional<double> v) {
  if (!v) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", *v);
  return buf;
}

bool has_title(Display* dpy, Window w, const std::string& title) {
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  bool same = false;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &items, &rest, &data) == Success &&
      data) {
    same = title == reinterpret_cast<char*>(data);
    XFree(data);
  }
  return same;
}

// A viewable window of that title anywhere under the root (a window manager reparents).
Window find_window(Display* dpy, Window under, const std::string& title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, under, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes attrs{};
    if (has_title(dpy, children[i], title) && XGetWindowAttributes(dpy, children[i], &attrs) &&
        attrs.map_state == IsViewable) {
      found = children[i];
    } else {
      found = find_window(dpy, children[i], title);
    }
  }
  if (children) XFree(children);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

int usage() {
  std::fprintf(stderr,
               "usage: ovk-pixel-timer key WINDOW KEYSYM QUIET_MS TIMEOUT_MS [LOG TEXT]\n"
               "       ovk-pixel-timer start TITLE QUIET_MS TIMEOUT_MS LOG TEXT COMMAND [ARGS...]\n");
  return 2;
}

int time_key(Display* dpy, int argc, char** argv) {
  if (argc < 6) return usage();
  const Window win = std::strtoul(argv[2], nullptr, 0);
  const KeySym sym = XStringToKeysym(argv[3]);
  const double quiet = std::atof(argv[4]);
  const double timeout = std::atof(argv[5]);
  LogMark mark(argc > 7 ? argv[6] : nullptr, argc > 7 ? argv[7] : nullptr);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!code) {
    std::fprintf(stderr, "ovk-pixel-timer: no key %s\n", argv[3]);
    return 2;
  }
  Grabber grabber(dpy, win);
  const char* start = grabber.open() ? grabber.grab() : nullptr;
  if (!start) {
    std::fprintf(stderr, "ovk-pixel-timer: cannot grab window %s\n", argv[2]);
    return 1;
  }
  const std::vector<char> before(start, start + grabber.size());
  const double sent = epoch_ms();
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XFlush(dpy);
  const Watch w = watch(grabber, before, sent, quiet, timeout, false, mark);
  std::printf("sent %.1f first %s big %s settled %s pixels %zu %zu\n", sent, ms_text(w.first).c_str(),
              ms_text(w.big).c_str(), ms_text(w.settled).c_str(), w.first_pixels, w.final_pixels);
  return w.first ? 0 : 1;
}

int time_start(Display* dpy, int argc, char** argv) {
  if (argc < 8) return usage();
  const std::string title = argv[2];
  const double quiet = std::atof(argv[3]);
  const double timeout = std::atof(argv[4]);
  LogMark mark(argv[5], argv[6]);
  const double spawned = epoch_ms();
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[7], argv + 7);
    std::perror("ovk-pixel-timer: exec");
    _exit(127);
  }
  Window win = 0;
  while (!win && epoch_ms() - spawned < timeout) {
    win = find_window(dpy, DefaultRootWindow(dpy), title);
    if (!win) nap_ms(2);
  }
  if (!win) {
    std::fprintf(stderr, "ovk-pixel-timer: no window \"%s\"\n", title.c_str());
    return 1;
  }
  const double mapped = epoch_ms() - spawned;
  Grabber grabber(dpy, win);
  if (!grabber.open()) {
    std::fprintf(stderr, "ovk-pixel-timer: cannot grab the window\n");
    return 1;
  }
  const Watch w = watch(grabber, {}, spawned, quiet, timeout, true, mark);
  std::printf("pid %d window 0x%lx spawned %.1f mapped %.1f painted %s\n", static_cast<int>(pid), win, spawned, mapped,
              ms_text(w.settled).c_str());
  return w.settled ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "ovk-pixel-timer: no display\n");
    return 1;
  }
  int major = 0;
  int minor = 0;
  Bool pixmaps = False;
  int event = 0;
  int error = 0;
  if (!XShmQueryVersion(dpy, &major, &minor, &pixmaps) || !XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "ovk-pixel-timer: the display has no MIT-SHM or XTEST\n");
    return 1;
  }
  // A window that goes away between a lookup and a grab is not an error of ours.
  XSetErrorHandler(ignore_errors);
  const std::string mode = argv[1];
  const int rc = mode == "key" ? time_key(dpy, argc, argv) : mode == "start" ? time_start(dpy, argc, argv) : usage();
  std::fflush(stdout);
  XCloseDisplay(dpy);
  return rc;
}
