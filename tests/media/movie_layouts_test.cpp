// Movies in every layout ffmpeg writes, whole and cut: at every box boundary (a cut there
// tiles the file exactly) and at fixed offsets. A cut never passes as whole.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/verify.hpp"
#include "media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using media::Verdict;
namespace fx = media_fixtures;

const std::string kNoIndex =
    "fragmented movie without a fragment index ('mfra' or 'sidx'): its end cannot be confirmed";

std::uint64_t be_at(const std::string& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Every offset where a box begins or ends, at every depth of the containers.
void box_boundaries(const std::string& b, std::size_t from, std::size_t to, std::set<std::size_t>& out,
                    std::vector<std::string>* top) {
  static const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "edts",
                                                    "dinf", "mvex", "moof", "traf", "mfra", "udta"};
  std::size_t pos = from;
  while (pos + 8 <= to) {
    std::uint64_t size = be_at(b, pos, 4);
    std::size_t header = 8;
    if (size == 1) {
      size = be_at(b, pos + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - pos;
    }
    if (size < header || size > to - pos) return;
    const std::string type = b.substr(pos + 4, 4);
    if (top != nullptr) top->push_back(type);
    out.insert(pos);
    out.insert(pos + header);
    out.insert(pos + size);
    if (kContainers.contains(type)) box_boundaries(b, pos + header, pos + size, out, nullptr);
    pos += size;
  }
}

struct Layout {
  std::string name;
  std::string file;     // its name decides the container
  std::string options;  // ffmpeg's output options
  std::string format;
  bool fragmented = false;
  bool needs_exact_size = false;  // nothing in the file shows its end
};

class MovieLayoutsTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;

  // Two seconds of a tiny picture and a tone, a key frame every half second: four
  // fragments where the layout makes fragments.
  std::string make(const Layout& l) {
    const std::string out = tmp / l.file;
    fx::run(
        "ffmpeg -nostdin -hide_banner -loglevel error -y"
        " -f lavfi -i testsrc2=size=32x24:rate=10:duration=2"
        " -f lavfi -i sine=frequency=440:sample_rate=8000:duration=2"
        " -c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 8k -ar 8000 " +
        l.options + " '" + out + "'");
    return out;
  }
};

TEST_F(MovieLayoutsTest, WholeMoviesPassAndEveryCutFails) {
  const std::vector<Layout> layouts = {
      {"moov last", "last.mp4", "", "mp4"},
      {"faststart", "faststart.mp4", "-movflags +faststart", "mp4"},
      {"QuickTime", "movie.mov", "", "mov"},
      {"3GP", "phone.3gp", "", "mp4"},
      {"frag_keyframe", "fk.mp4", "-movflags frag_keyframe", "mp4", true},
      {"empty_moov", "em.mp4", "-movflags frag_keyframe+empty_moov", "mp4", true},
      {"default_base_moof", "dbm.mp4", "-movflags frag_keyframe+empty_moov+default_base_moof", "mp4", true},
      {"dash", "dash.mp4", "-movflags dash+frag_keyframe", "mp4", true},
      {"cmaf", "cmaf.mp4", "-movflags cmaf", "mp4", true},
      {"separate_moof", "sep.mp4", "-movflags frag_keyframe+separate_moof", "mp4", true},
      {"global_sidx", "gsidx.mp4", "-movflags frag_keyframe+global_sidx", "mp4", true},
      {"skip_trailer", "skip.mp4", "-movflags frag_keyframe+empty_moov+skip_trailer", "mp4", true, true},
  };
  const std::string cut_path = tmp / "cut.mp4";
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string path = make(l);
    const std::string bytes = fx::read(path);
    const std::uint64_t size = bytes.size();
    const std::uint64_t rounded = media::rounding_tolerance(size);

    std::set<std::size_t> cuts;
    std::vector<std::string> top;
    box_boundaries(bytes, 0, bytes.size(), cuts, &top);
    const auto fragments = std::count(top.begin(), top.end(), "moof");
    // The layout is what its name says: fragments where it makes them, none elsewhere.
    EXPECT_EQ(fragments >= 3, l.fragmented) << testing::PrintToString(top);
    for (const std::size_t at : {std::size_t{1}, std::size_t{7}, std::size_t{12}, std::size_t{100}, bytes.size() / 3,
                                 bytes.size() / 2, bytes.size() * 9 / 10, bytes.size() - 1}) {
      cuts.insert(at);
    }
    cuts.erase(0);
    cuts.erase(bytes.size());

    // Whole: with the library's exact size, with a rounded one, and with none.
    const auto exact = media::verify(path, size, 0);
    EXPECT_EQ(exact.verdict, Verdict::Ok) << exact.detail;
    EXPECT_EQ(exact.format, l.format);
    EXPECT_TRUE(exact.safe_to_delete_source);
    EXPECT_EQ(media::verify(path, size, rounded).verdict, Verdict::Ok);
    const auto unsized = media::verify(path);
    EXPECT_EQ(unsized.verdict, l.needs_exact_size ? Verdict::Truncated : Verdict::Ok) << unsized.detail;
    EXPECT_EQ(unsized.detail, l.needs_exact_size ? kNoIndex : "");
    // A size near it is no proof of the end.
    const auto near = media::verify(path, size + 1, rounded);
    EXPECT_EQ(near.verdict, l.needs_exact_size ? Verdict::Truncated : Verdict::Ok) << near.detail;

    for (const std::size_t at : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(at) + " of " + std::to_string(size));
      fx::write(cut_path, std::string_view(bytes).substr(0, at));
      // A file too short to name its format is unknown, every other cut truncated.
      const Verdict cut_verdict = at < 8 ? Verdict::Unknown : Verdict::Truncated;
      const auto alone = media::verify(cut_path);
      EXPECT_EQ(alone.verdict, cut_verdict) << alone.detail;
      EXPECT_FALSE(alone.safe_to_delete_source);
      // With the size the library gave for the whole file, as the rescue verifies.
      const auto sized = media::verify(cut_path, size, rounded);
      EXPECT_EQ(sized.verdict, cut_verdict) << sized.detail;
      EXPECT_FALSE(sized.safe_to_delete_source);
      // A plain movie shows its end by its boxes alone: not even a size that matches the
      // cut lets it pass. (A fragmented one may rest on the library's exact size.)
      if (!l.fragmented) {
        const auto own = media::verify(cut_path, at, 0);
        EXPECT_EQ(own.verdict, cut_verdict) << own.detail;
      }
    }
  }
}

}  // namespace
