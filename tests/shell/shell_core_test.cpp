/*
 * Unit tests for the shell's helpers that need no display: finding and unpacking compressed page
 * assets, planning byte-range answers, serving local files, checking IPC calls against the secret,
 * URL rules, saving window state, fitting the window to a monitor, translating shortcuts, choosing
 * a compositing mode and sharing ids across resource kinds. The `brotli` helper and `Set` build an
 * in-memory asset table the way the generated one is laid out, and `header` reads one answer
 * header from a `LocalAsset`. File tests write real files under a `TempDir`, which each test
 * creates and drops on its own. Most tests walk a table of inputs and stream the input into each
 * failed expectation so the failing row can be found.
 */
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "base/percent.hpp"
#include "shell/accelerator.hpp"
#include "shell/byte_range.hpp"
#include "shell/compositing.hpp"
#include "shell/ipc_message.hpp"
#include "shell/local_asset.hpp"
#include "shell/page_assets.hpp"
#include "shell/resources.hpp"
#include "shell/url_policy.hpp"
#include "shell/window_state.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Compresses at quality 5 into a buffer sized by the encoder's worst case plus 16 bytes of slack.
// A failed compression is only recorded by `EXPECT_TRUE`, so the caller still gets back whatever
// the buffer holds.
std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written, which
  // `resize` then keeps.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small asset set, sorted by path as the generated one is.
struct Set {
  // Each entry pairs an asset path with its compressed bytes.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  // `files` is filled completely before the first asset is made from it, so the second loop reads
  // entries whose storage no longer moves.
  std::vector<shell::PageAsset> assets;
  using Named = std::vector<std::pair<std::string, std::string>>;
  // Paths keep the caller's order, so callers list them sorted by path. The third field of each
  // asset is the uncompressed length, for example 15 for `"<!doctype html>"`.
  explicit Set(const Named& named) {
    for (const auto& [p, t] : named) files.emplace_back(p, brotli(t));
    for (std::size_t i = 0; i < files.size(); ++i) {
      assets.push_back({files[i].first, files[i].second, named[i].second.size()});
    }
  }
  // A miss gives `"-"`, which no real asset path can equal because every path here starts with
  // `/`.
  std::string find(std::string_view request) const {
    const auto* a = shell::find_page_asset(assets, request);
    return a ? std::string(a->path) : "-";
  }
};

TEST(PageAssets, LookupOrderPathThenHtmlThenIndexThenDocument) {
  const Set set(Set::Named{{"/about.html", "A"},
                           {"/about/index.html", "AI"},
                           {"/assets/app.js", "JS"},
                           {"/docs/index.html", "D"},
                           {"/index.html", "<!doctype html>"},
                           {"/report", "R"},
                           {"/report.html", "RH"}});
  // Eleven request and answer pairs, one for each step of the lookup order. The empty request and
  // `/` fall through to the document just like an unknown path.
  const std::array<std::pair<const char*, const char*>, 11> cases = {{
      {"/assets/app.js", "/assets/app.js"},  // the path itself
      {"assets/app.js", "/assets/app.js"},   // no leading slash
      {"/report", "/report"},                // the path wins over path.html
      {"/about", "/about.html"},             // then path + ".html"
      {"/docs", "/docs/index.html"},         // then path + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/nothing/here", "/index.html"},  // last the document
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets%2Fapp.js", "/assets/app.js"},  // escapes are decoded first
      {"/%61bout", "/about.html"},
  }};
  // The request is streamed so a failing row can be identified.
  for (const auto& [request, expected] : cases) EXPECT_EQ(set.find(request), expected) << request;
}

TEST(PageAssets, DecompressesAndRejectsDamage) {
  const Set set(Set::Named{{"/index.html", "<!doctype html><p>page</p>"}});
  const auto text = shell::decompress(set.assets[0]);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "<!doctype html><p>page</p>");

  // A copy of the only asset that claims one byte more than it holds: the text is 26 bytes, so
  // `size` becomes 27 and `decompress` must give nothing when the lengths disagree.
  shell::PageAsset wrong = set.assets[0];
  wrong.size += 1;
  EXPECT_FALSE(shell::decompress(wrong));
}

TEST(ByteRange, AnswersStartMiddleEndAndPastTheEnd) {
  struct Case {
    const char* header;
    int status;
    std::uint64_t offset, length;
    const char* content_range;
  };
  // Every row is planned for a 100-byte file. A suffix range such as `bytes=-30` means the last 30
  // bytes, giving offset 70, length 30 and `bytes 70-99/100`. A suffix longer than the file is
  // clamped to the whole file but still answers 206. A 416 row carries offset and length 0, and
  // several ranges or an unknown unit fall back to a plain 200 for the whole file.
  const std::array<Case, 12> cases = {{
      {nullptr, 200, 0, 100, ""},
      {"bytes=0-", 206, 0, 100, "bytes 0-99/100"},
      {"bytes=0-9", 206, 0, 10, "bytes 0-9/100"},
      {"bytes=40-59", 206, 40, 20, "bytes 40-59/100"},
      {"bytes=90-500", 206, 90, 10, "bytes 90-99/100"},  // end clamped to the file
      {"bytes=99-99", 206, 99, 1, "bytes 99-99/100"},
      {"bytes=-30", 206, 70, 30, "bytes 70-99/100"},
      {"bytes=-500", 206, 0, 100, "bytes 0-99/100"},
      {"bytes=100-", 416, 0, 0, "bytes */100"},  // starts at the end
      {"bytes=150-200", 416, 0, 0, "bytes */100"},
      {"bytes=0-9,20-29", 200, 0, 100, ""},  // several ranges: the whole file
      {"items=0-9", 200, 0, 100, ""},
  }};
  for (const auto& c : cases) {
    // A null header stands for a request with no Range header at all.
    const auto plan = shell::plan_range(c.header ? std::optional<std::string_view>(c.header) : std::nullopt, 100);
    EXPECT_EQ(plan.status, c.status) << (c.header ? c.header : "none");
    EXPECT_EQ(plan.offset, c.offset) << (c.header ? c.header : "none");
    EXPECT_EQ(plan.length, c.length) << (c.header ? c.header : "none");
    EXPECT_EQ(plan.content_range, c.content_range) << (c.header ? c.header : "none");
  }
  // An empty file cannot satisfy even an open range that starts at byte 0.
  EXPECT_EQ(shell::plan_range("bytes=0-", 0).status, 416);
}

// Returns the first header whose name matches exactly, letter case included, or `"-"` when there
// is none.
std::string header(const shell::LocalAsset& a, const std::string& name) {
  for (const auto& [k, v] : a.headers) {
    if (k == name) return v;
  }
  return "-";
}

TEST(LocalAsset, ServesRegularFilesByRangeGetOnly) {
  TempDir dir;
  const std::string path = write_file(dir / "a b#c?d%e.txt", "0123456789");
  const std::string url = base::percent_encode(path, base::kComponentUnreserved);
  EXPECT_EQ(url.find('/'), std::string::npos);

  // The range is inclusive at both ends, so bytes 3 to 5 of `"0123456789"` read `"345"`.
  const auto middle = shell::open_local_asset("GET", url, "bytes=3-5");
  EXPECT_EQ(middle.status, 206);
  EXPECT_EQ(header(middle, "Content-Range"), "bytes 3-5/10");
  EXPECT_EQ(header(middle, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(middle, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(shell::read_body(middle).value_or("?"), "345");

  const auto whole = shell::open_local_asset("GET", url, std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(shell::read_body(whole).value_or("?"), "0123456789");

  const auto past = shell::open_local_asset("GET", url, "bytes=10-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(header(past, "Content-Range"), "bytes */10");

  EXPECT_EQ(shell::open_local_asset("POST", url, std::nullopt).status, 405);
  // A directory is refused with 403, while a missing file or a relative path gives 404.
  EXPECT_EQ(
      shell::open_local_asset("GET", base::percent_encode(dir.path(), base::kComponentUnreserved), std::nullopt).status,
      403);
  const auto missing =
      shell::open_local_asset("GET", base::percent_encode(dir / "none", base::kComponentUnreserved), std::nullopt);
  EXPECT_EQ(missing.status, 404);
  // The error text is the path followed by the system's message and errno 2.
  EXPECT_EQ(missing.error, dir / "none" + ": No such file or directory (os error 2)");
  EXPECT_EQ(shell::open_local_asset("GET", "relative.txt", std::nullopt).status, 404);
}

// Served and refused answers alike carry the sandbox policy and a final content type,
// so a viewed HTML or SVG file runs nothing and fetches nothing.
TEST(LocalAsset, EveryAnswerIsSandboxedAndNotSniffed) {
  TempDir dir;
  const std::string page = write_file(dir / "p.html", "<script>fetch('http://127.0.0.1:9/')</script>");
  const std::string url = base::percent_encode(page, base::kComponentUnreserved);
  // Five answers are checked: a whole file, a range, an unsatisfiable range (416), a refused
  // method (405) and a missing file (404).
  for (const auto& a :
       {shell::open_local_asset("GET", url, std::nullopt), shell::open_local_asset("GET", url, "bytes=2-4"),
        shell::open_local_asset("GET", url, "bytes=99-"), shell::open_local_asset("POST", url, std::nullopt),
        shell::open_local_asset("GET", base::percent_encode(dir / "none", base::kComponentUnreserved), std::nullopt)}) {
    EXPECT_EQ(header(a, "Content-Security-Policy"),
              "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'")
        << a.status;
    EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff") << a.status;
  }
}

TEST(LocalAsset, HiddenFilesAreServedAndTypesComeFromNameAndContents) {
  TempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0');
  // A name that no MIME database claims (a desktop's own packages add globs such as
  // *.pic), so the type can only come from the contents.
  const std::string hidden = write_file(dir / ".cache/.ovk-unclaimed-name", png);
  // The file sits in a dot directory and has a dot name, yet is served with 200. Its PNG type can
  // only have come from the bytes written.
  const auto a = shell::open_local_asset("GET", base::percent_encode(hidden, base::kComponentUnreserved), std::nullopt);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(header(a, "Content-Type"), "image/png");
}

TEST(IpcMessage, RefusesCallsWithoutTheSecret) {
  // A secret is 64 characters long, and two calls give different secrets.
  const auto secret = shell::make_secret();
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 64u);
  EXPECT_NE(*secret, *shell::make_secret());

  const std::string ok = R"({"s":")" + *secret + R"(","c":"list_dir","a":{"path":"/tmp"}})";
  const auto call = shell::read_ipc_message(ok, *secret);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "list_dir");
  EXPECT_EQ(call->args_json, R"({"path":"/tmp"})");

  std::string other = *secret;
  // Only the last character changes, between `'0'` and `'1'`, so the length stays the same and
  // only a full comparison can refuse it.
  other.back() = other.back() == '0' ? '1' : '0';
  // Refused in turn: no secret, the altered secret, one character short, an empty string, a number
  // instead of a string, and text that is not JSON. Each gives `kRefusedCall`.
  const std::array<std::string, 6> refused = {
      R"({"c":"list_dir","a":{}})",
      R"({"s":")" + other + R"(","c":"list_dir"})",
      R"({"s":")" + secret->substr(1) + R"(","c":"list_dir"})",
      R"({"s":"","c":"list_dir"})",
      R"({"s":5,"c":"list_dir"})",
      "not json",
  };
  for (const auto& text : refused) {
    const auto r = shell::read_ipc_message(text, *secret);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), shell::kRefusedCall) << text;
  }
  EXPECT_FALSE(shell::secret_matches("", ""));  // no secret set: nothing passes

  const auto no_args = shell::read_ipc_message(R"({"s":")" + *secret + R"(","c":"start_path"})", *secret);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args_json, "{}");
  EXPECT_FALSE(shell::read_ipc_message(R"({"s":")" + *secret + R"(","c":"x","a":[1]})", *secret));
}

TEST(UrlPolicy, OpenerScopeAndNavigationLock) {
  // The opener compares schemes without regard to case, as the upper-case `HTTPS` row shows.
  // `httpx` is refused, so the whole scheme must match and a prefix is not enough.
  for (const char* yes : {"mailto:a@b.c", "tel:+123", "http://x.org", "https://x.org/a", "HTTPS://X.ORG"}) {
    EXPECT_TRUE(shell::opener_may_open(yes)) << yes;
  }
  for (const char* no : {"ftp://x.org", "file:///etc/passwd", "javascript:alert(1)", "httpx://a", ""}) {
    EXPECT_FALSE(shell::opener_may_open(no)) << no;
  }
  for (const char* yes : {"app://main/", "app://main/index.html", "asset://localhost/%2Ftmp%2Fa.html", "about:blank"}) {
    EXPECT_TRUE(shell::navigation_allowed(yes)) << yes;
  }
  for (const char* no : {"file:///home/u/dropped.txt", "https://example.org/", "app://mainx/", "app://other/"}) {
    EXPECT_FALSE(shell::navigation_allowed(no)) << no;
  }
}

TEST(WindowState, SavesAndRestoresPerLabel) {
  TempDir dir;
  const std::string file = dir / ".window-state.json";
  EXPECT_FALSE(shell::load_window_state(file, "main"));
  ASSERT_TRUE(shell::save_window_state(file, "other", {300, 200, 1, 2, false}));
  ASSERT_TRUE(shell::save_window_state(file, "main", {1000, 600, 40, 50, true}));
  const auto main = shell::load_window_state(file, "main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 1000);
  EXPECT_EQ(main->height, 600);
  EXPECT_EQ(main->x, 40);
  EXPECT_EQ(main->y, 50);
  EXPECT_TRUE(main->maximized);
  EXPECT_EQ(shell::load_window_state(file, "other")->width, 300);

  // Absent x and y are saved as absent and load back empty. A negative width or text that is not
  // JSON makes the label load as nothing.
  ASSERT_TRUE(shell::save_window_state(file, "main", {1000, 600, std::nullopt, std::nullopt, false}));
  EXPECT_FALSE(shell::load_window_state(file, "main")->x);
  write_file(file, "{\"main\": {\"width\": -5, \"height\": 3}}");
  EXPECT_FALSE(shell::load_window_state(file, "main"));
  write_file(file, "garbage");
  EXPECT_FALSE(shell::load_window_state(file, "main"));
}

// A hostile state file costs the remembered size, never the program: a FIFO is not waited
// on, and a file nested 100,000 deep is read as empty and replaced by the next save.
TEST(WindowState, HostileFilesReadAsEmpty) {
  TempDir dir;
  const std::string file = dir / ".window-state.json";
  const std::size_t n = 100000;
  // The valid `main` entry sits beside 100,000 nested arrays under another key. The whole file is
  // then read as empty, so even `main` loads as nothing until the next save rewrites the file.
  write_file(file, R"({"main":{"width":900,"height":600},"deep":)" + std::string(n, '[') + std::string(n, ']') + "}");
  EXPECT_FALSE(shell::load_window_state(file, "main"));
  ASSERT_TRUE(shell::save_window_state(file, "main", {1000, 600, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(shell::load_window_state(file, "main")->width, 1000);
  std::filesystem::remove(file);
  // A FIFO with mode 0600 in place of the file. Nothing writes to it, so loading must return
  // without waiting for a writer.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(shell::load_window_state(file, "main"));  // a blocking open would hang here
}

TEST(WindowState, OpeningSizeFitsTheMonitor) {
  struct Row {
    shell::Size wanted, area, expected;
  };
  const shell::Size minimum{900, 500};
  // Each side is fitted on its own: first the smaller of wanted and area, then at least the
  // minimum. A 0 by 0 area means no monitor is known, and the wanted size is kept. For example,
  // 2000x700 wanted in 1280x1024 gives 1280x700, and 800x480 raised to the 900x500 minimum gives
  // 900x500.
  for (const Row& r : {
           Row{{1280, 800}, {1920, 1080}, {1280, 800}},  // room enough: as configured
           Row{{1280, 800}, {1024, 600}, {1024, 600}},   // a small screen: its whole area
           Row{{1280, 800}, {800, 480}, {900, 500}},     // smaller than the minimum: the minimum
           Row{{2000, 700}, {1280, 1024}, {1280, 700}},  // each side on its own
           Row{{1280, 800}, {0, 0}, {1280, 800}},        // no monitor known
       }) {
    const auto got = shell::fit_window_size(r.wanted, minimum, r.area);
    EXPECT_EQ(got.width, r.expected.width) << r.area.width << "x" << r.area.height;
    EXPECT_EQ(got.height, r.expected.height) << r.area.width << "x" << r.area.height;
  }
}

TEST(Accelerator, PageShortcutsInGtkSyntax) {
  // `CmdOrCtrl` becomes `<Control>` and a `+` key becomes `plus`. An unknown modifier or key gives
  // an empty string.
  const std::array<std::pair<const char*, const char*>, 7> cases = {{
      {"CmdOrCtrl+C", "<Control>c"},
      {"Alt+Shift+Enter", "<Alt><Shift>Return"},
      {"F5", "F5"},
      {"Shift+F10", "<Shift>F10"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"Hyper+C", ""},
      {"CmdOrCtrl+Nope", ""},
  }};
  for (const auto& [from, to] : cases) EXPECT_EQ(shell::gtk_accelerator_text(from), to) << from;
}

// The menu's shortcuts read in the menu's English whatever the desktop's language.
TEST(Accelerator, MenuShortcutLabels) {
  // Labels put Shift before Ctrl and Alt whatever the input order, and `<Primary>` reads as Ctrl.
  // A modifier with no key, an unknown modifier or an unclosed bracket gives an empty label.
  const std::array<std::pair<const char*, const char*>, 8> cases = {{
      {"<Control>z", "Ctrl+Z"},
      {"<Control><Shift>z", "Shift+Ctrl+Z"},
      {"<Primary>a", "Ctrl+A"},
      {"<Alt><Shift>Return", "Shift+Alt+Return"},
      {"F11", "F11"},
      {"<Control>", ""},
      {"<Hyper>q", ""},
      {"<Control", ""},
  }};
  for (const auto& [from, to] : cases) EXPECT_EQ(shell::shortcut_label(from), to) << from;
}

// Accelerated compositing stays only where a GPU is reachable and the display's GL is
// that GPU's: a virtual or remote display, one with no GPU device, no context, an empty
// renderer and every software rasterizer (in any letter case, also behind a layer such
// as zink) composite without it.
TEST(Compositing, AcceleratedOnlyOnAHardwareRenderer) {
  using shell::Compositing;
  using shell::DisplayFacts;
  using shell::DisplayKind;
  // The facts are positional: display kind, remote, direct rendering, GPU device, as the failure
  // message below prints them. Because `gpu_wayland` has no direct rendering and still
  // accelerates, that fact decides only on X11.
  const DisplayFacts gpu_x{DisplayKind::X11, false, true, true};
  const DisplayFacts gpu_wayland{DisplayKind::Wayland, false, false, true};
  const std::string intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  struct Case {
    DisplayFacts facts;
    std::optional<std::string> renderer;
    Compositing expected;
  };
  // A software rasterizer is recognized in any letter case and even when wrapped by another layer,
  // as the zink row shows, while a virtualized renderer naming hardware still accelerates.
  const std::vector<Case> cases{
      {gpu_x, intel, Compositing::Accelerated},
      {gpu_wayland, intel, Compositing::Accelerated},
      {gpu_x, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", Compositing::Accelerated},
      {gpu_x, "NVIDIA GeForce RTX 3060/PCIe/SSE2", Compositing::Accelerated},
      {gpu_x, "virgl (Intel(R) UHD Graphics 620)", Compositing::Accelerated},
      {gpu_x, std::nullopt, Compositing::Software},
      {gpu_x, "", Compositing::Software},
      {gpu_x, "llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::Software},
      {gpu_wayland, "softpipe", Compositing::Software},
      {gpu_x, "Software Rasterizer", Compositing::Software},
      {gpu_x, "Mesa X11 swrast", Compositing::Software},
      {gpu_x, "zink (LLVMPIPE (LLVM 15.0.6, 256 bits))", Compositing::Software},
      {gpu_x, "Google SwiftShader", Compositing::Software},
      // A virtual X server (no direct rendering), a remote one, no GPU, no known display.
      {{DisplayKind::X11, false, false, true}, intel, Compositing::Software},
      {{DisplayKind::X11, true, true, true}, intel, Compositing::Software},
      {{DisplayKind::X11, false, true, false}, intel, Compositing::Software},
      {{DisplayKind::Wayland, false, false, false}, intel, Compositing::Software},
      {{DisplayKind::Other, false, true, true}, intel, Compositing::Software},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::choose_compositing(c.facts, {c.renderer}), c.expected)
        << c.renderer.value_or("(no context)") << " kind " << static_cast<int>(c.facts.kind) << " remote "
        << c.facts.remote << " direct " << c.facts.direct_rendering << " gpu " << c.facts.gpu_device;
  }
  // The renderer is asked exactly where the facts leave it the last word.
  EXPECT_TRUE(shell::gpu_possible(gpu_x));
  EXPECT_TRUE(shell::gpu_possible(gpu_wayland));
  EXPECT_FALSE(shell::gpu_possible({DisplayKind::X11, false, false, true}));
}

TEST(Compositing, RemoteXDisplayNames) {
  // Display names with no host part (`:n`, `unix:`, `unix/host:`, a socket path or empty) are
  // local. Any name with a host before the colon is remote, `localhost` included.
  const std::vector<std::pair<std::string, bool>> cases{
      {":0", false},
      {":99.0", false},
      {"unix:0", false},
      {"unix/host:0", false},
      {"/tmp/.X11-unix/X0", false},
      {"", false},
      {"localhost:10.0", true},
      {"example.org:0", true},
      {"192.0.2.7:1", true},
      {"[::1]:0", true},
      {"host::0", true},
  };
  for (const auto& [name, remote] : cases) EXPECT_EQ(shell::is_remote_x_display(name), remote) << name;
}

}  // namespace

// One table holds every kind of resource: ids never repeat across kinds, a lookup of the
// wrong kind finds nothing, and a holder keeps an object alive after its id is closed.
TEST(ResourceTable, KindsShareIdsAndStayApart) {
  // Two unrelated types share one table to show that a lookup by the wrong type finds nothing.
  struct Menu {
    int n;
  };
  struct Offer {
    std::string version;
  };
  shell::ResourceTable table;
  const auto menu = table.add(std::make_shared<Menu>(Menu{1}));
  const auto offer = table.add(std::make_shared<Offer>(Offer{"0.9.20"}));
  EXPECT_NE(menu, offer);
  EXPECT_EQ(table.get<Offer>(menu), nullptr);
  EXPECT_EQ(table.get<Menu>(offer), nullptr);
  auto held = table.get<Offer>(offer);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(table.close(offer));
  EXPECT_FALSE(table.close(offer));
  EXPECT_EQ(table.get<Offer>(offer), nullptr);
  EXPECT_EQ(held->version, "0.9.20");
}
