/*
 * Checks media::verify and its helpers against real and hand-built files: each test writes
 * fixtures into the fixture's temporary directory, often cuts them short with cut, and compares
 * the Report's verdict, format, detail text and safe_to_delete_source. Cut files must come back
 * Truncated with their format's own detail, while an intact file reports its size in bytes, from
 * which later cases derive cut lengths and expected sizes. The lower-level walks (jpeg_complete,
 * scan_iso_boxes), the size tolerance and a Report's JSON form are checked directly.
 */
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_writer.hpp"
#include "media/byte_source.hpp"
#include "media/iso_boxes.hpp"
#include "media/verify.hpp"
#include "media/walks.hpp"
#include "media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using media::Verdict;
namespace fx = media_fixtures;

// The detail every truncated JPEG must carry, whether the cut falls in a segment, in the scan, or
// after an embedded thumbnail's end marker.
const std::string kJpegCut = "no end-of-image marker: the download stopped early";

class MediaTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;

  // The file cut to `length` bytes, written beside the original.
  std::string cut(const std::string& path, std::size_t length) {
    // Each length gets its own file, e.g. movie.mp4.cut533, and the original stays whole, so
    // several cuts can be taken from one fixture in a row.
    const std::string out = path + ".cut" + std::to_string(length);
    fx::write(out, fx::read(path).substr(0, length));
    return out;
  }
};

struct Intact {
  std::string name;
  std::string format;
};

// Every intact fixture passes with its format; every cut of it fails with the format's
// detail: at 10 %, at half, just before its closing structure, and one byte short.
TEST_F(MediaTest, IntactFilesPassAndEveryCutFails) {
  // A 20-byte ftyp, a 308-byte moov and a 5008-byte mdat make 5336 bytes, so every cut below, the
  // smallest at 533, lands inside the mdat.
  const std::string mp4 = tmp / "movie.mp4";
  fx::write(mp4, fx::ftyp("isom") + fx::box("moov", std::string(300, 'm')) + fx::box("mdat", std::string(5000, 'd')));
  // The heic file is 20 + 208 + 4008 = 4236 bytes; its size - 4000 cut, at 236, keeps the mdat
  // header but none of its payload.
  const std::string heic = tmp / "still.heic";
  fx::write(heic, fx::ftyp("heic") + fx::box("meta", std::string(200, 'x')) + fx::box("mdat", std::string(4000, 'd')));

  struct Case {
    std::string path;
    std::string format;
    // For JPEG, PNG and GIF this is the size of the closing EOI marker, IEND chunk or trailer
    // byte, so a cut there removes exactly that; for mp4 and heic, 4000 only moves the cut into
    // the mdat.
    std::size_t before_end;  // bytes of the closing structure
  };
  const std::vector<Case> cases = {
      {fx::make_jpeg(tmp.path(), "baseline.jpg", "-baseline -quality 85"), "jpeg", 2},
      {fx::make_jpeg(tmp.path(), "progressive.jpg", "-progressive"), "jpeg", 2},
      {fx::make_jpeg(tmp.path(), "restart.jpg", "-restart 1"), "jpeg", 2},
      {fx::make_png(tmp.path()), "png", 12},
      {fx::make_gif(tmp.path()), "gif", 1},
      {fx::make_webp(tmp.path()), "webp", 4},
      {mp4, "mp4", 4000},
      {heic, "heic", 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto whole = media::verify(c.path);
    EXPECT_EQ(whole.verdict, Verdict::Ok) << whole.detail;
    EXPECT_EQ(whole.format, c.format);
    EXPECT_TRUE(whole.safe_to_delete_source);
    EXPECT_EQ(whole.detail, "");

    const std::size_t size = whole.bytes;
    // For movie.mp4 these are 533, 2668, 1336 and 5335 bytes.
    for (const std::size_t length : {size / 10, size / 2, size - c.before_end, size - 1}) {
      SCOPED_TRACE(length);
      const auto r = media::verify(cut(c.path, length));
      EXPECT_EQ(r.verdict, Verdict::Truncated);
      EXPECT_FALSE(r.safe_to_delete_source);
      EXPECT_EQ(r.format, c.format);
      if (c.format == "jpeg") {
        EXPECT_EQ(r.detail, kJpegCut);
      }
      if (c.format == "png") {
        EXPECT_EQ(r.detail, "missing IEND chunk: the download stopped early");
      }
      if (c.format == "gif") {
        EXPECT_EQ(r.detail, "missing trailer byte");
      }
      if (c.format == "webp") {
        // The declared size is quoted with the 8 RIFF header bytes added, so an intact file
        // declares exactly its own length and the detail sets that against the cut length.
        EXPECT_EQ(r.detail,
                  "RIFF header declares " + std::to_string(size) + " bytes, file holds " + std::to_string(length));
      }
      if (c.format == "mp4" || c.format == "heic") {
        // Which box the cut falls in decides the detail, so any of these is accepted.
        EXPECT_TRUE(r.detail.starts_with("box 'mdat' claims") || r.detail.starts_with("box 'moov' claims") ||
                    r.detail.starts_with("box 'meta' claims") || r.detail == "no media payload box present")
            << r.detail;
      }
    }
  }
}

TEST_F(MediaTest, JpegPassesWithBytesAfterItsEnd) {
  const auto path = fx::make_jpeg(tmp.path(), "motion.jpg", "-quality 80");
  // A ftyp box and 3000 more bytes after the image: data past the end-of-image marker must not
  // count against the JPEG.
  fx::write(path, fx::read(path) + fx::box("ftyp", "mp42") + std::string(3000, 'v'));
  const auto r = media::verify(path);
  EXPECT_EQ(r.verdict, Verdict::Ok) << r.detail;
}

TEST_F(MediaTest, ThumbnailEndMarkerDoesNotPassACutMainImage) {
  const auto path = fx::make_jpeg_with_thumbnail(tmp.path());
  const std::string bytes = fx::read(path);
  ASSERT_EQ(media::verify(path).verdict, Verdict::Ok);
  // find returns the first FF D9, the thumbnail's; the assert makes sure a 3/4 cut keeps it, so
  // the walk must skip the EXIF segment by its length rather than stop at the first end marker it
  // meets.
  const std::size_t thumb_end = bytes.find("\xFF\xD9");
  ASSERT_LT(thumb_end + 2, bytes.size() / 2) << "the thumbnail's end marker should lie well inside the file";
  const auto r = media::verify(cut(path, bytes.size() * 3 / 4));
  EXPECT_EQ(r.verdict, Verdict::Truncated);
  EXPECT_EQ(r.detail, kJpegCut);
}

// The walk reads through a buffer; a marker split across two buffer fills still counts.
TEST_F(MediaTest, JpegWalkDoesNotDependOnTheBufferSize) {
  const std::string bytes = fx::read(fx::make_jpeg(tmp.path(), "chunks.jpg", "-restart 2"));
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // A 1-byte fill splits every two-byte marker, restart markers included; the largest size covers
  // the case of one big fill.
  for (const std::size_t chunk : {1, 2, 3, 7, 64, 4095, 262144}) {
    SCOPED_TRACE(chunk);
    media::MemorySource whole(data);
    EXPECT_EQ(media::jpeg_complete(whole, data.size(), chunk).value(), true);
    // One byte short loses the last byte of the closing FF D9.
    media::MemorySource cut_short(data.first(data.size() - 1));
    EXPECT_EQ(media::jpeg_complete(cut_short, data.size() - 1, chunk).value(), false);
  }
}

TEST_F(MediaTest, JpegStructuresThatAreNotWhole) {
  const std::string soi = "\xFF\xD8";
  // Segment lengths count their own two length bytes: 4 covers "ab", and 3 covers the one header
  // byte x before the scan data.
  const std::string app0 = std::string("\xFF\xE0\x00\x04", 4) + "ab";
  const std::string sos = std::string("\xFF\xDA\x00\x03", 4) + "x";
  const std::string eoi = "\xFF\xD9";
  struct Row {
    std::string bytes;
    bool whole;
  };
  // In the scan, FF 00 is a stuffed data byte and FF D0 a restart marker, so neither ends it, and
  // extra FF bytes before D9 are fill. APP1's length 8 spans x FF D9 yyy, so that FF D9 is segment
  // data and the file has no real end; a length of 1 cannot even cover the length field.
  const std::vector<Row> rows = {
      {soi + app0 + sos + "data\xFF" + std::string(1, '\0') + "more" + eoi, true},
      {soi + app0 + sos + "d\xFF\xD0" + "e\xFF\xFF\xFF" + eoi, true},  // restart marker, fill bytes
      {soi + app0 + eoi, false},                                       // no scan before the end
      {soi + app0 + sos + "data", false},                              // cut in the scan
      {soi + std::string("\xFF\xE1\x00\x08", 4) + "x\xFF\xD9" + "yyy" + sos + "z",
       false},                                                        // marker hidden in a segment
      {soi + std::string("\xFF\xE0\x00\x01", 4) + sos + eoi, false},  // impossible length
      {soi + "junk" + sos + eoi, false},
  };
  for (const auto& row : rows) {
    const std::span data(reinterpret_cast<const std::uint8_t*>(row.bytes.data()), row.bytes.size());
    media::MemorySource src(data);
    EXPECT_EQ(media::jpeg_complete(src, data.size()).value(), row.whole) << testing::PrintToString(row.bytes);
  }
}

TEST_F(MediaTest, GifCutWhereAByteOfItsDataIsTheTrailerFails) {
  const auto path = fx::make_gif(tmp.path());
  const std::string bytes = fx::read(path);
  // rfind goes back from the middle to a 0x3B byte inside the image data; the cut then ends on a
  // trailer-like byte that the block walk must not take for the trailer.
  const std::size_t at = bytes.rfind(';', bytes.size() / 2);
  ASSERT_NE(at, std::string::npos);
  const auto r = media::verify(cut(path, at + 1));
  EXPECT_EQ(r.verdict, Verdict::Truncated);
  EXPECT_EQ(r.detail, "missing trailer byte");
  // Bytes after the trailer: the trailer is not the last byte.
  fx::write(path, bytes + "x");
  EXPECT_EQ(media::verify(path).detail, "missing trailer byte");
}

TEST_F(MediaTest, IsoFilesWithoutTheirPayloadFail) {
  struct Row {
    std::string bytes;
    std::string detail;
  };
  const std::string moov = fx::box("moov", "m");
  const std::string meta = fx::box("meta", "x");
  const std::string mdat = fx::box("mdat", "d");
  // The brand decides which box is required: isom and qt need a moov, heic a meta, each also an
  // mdat, and with neither present the detail is the generic one. A size of 1 means a 64-bit size
  // follows in the next 8 bytes, 0 that the box runs to the end; largesize 0x11 is the 16 header
  // bytes plus z, while 8 is smaller than its own header. Fewer than 8 bytes after the last box
  // are stray, with byte singular for one.
  const std::vector<Row> rows = {
      {fx::ftyp("isom"), "no media payload box present"},
      {fx::ftyp("isom") + moov, "no media data box ('mdat') present"},
      {fx::ftyp("isom") + mdat, "no movie header box ('moov') present"},
      {fx::ftyp("qt  ") + mdat + fx::box("free", ""), "no movie header box ('moov') present"},
      {fx::ftyp("heic") + meta, "no media data box ('mdat') present"},
      {fx::ftyp("heic") + mdat, "no item metadata box ('meta') present"},
      {fx::ftyp("isom") + fx::box("free", "f"), "no media payload box present"},
      {fx::ftyp("isom") + moov + mdat + "12345", "stray 5 bytes after the last box"},
      {fx::ftyp("isom") + moov + mdat + "1", "stray 1 byte after the last box"},
      {fx::ftyp("isom") + std::string("\0\0\0\4free", 8) + mdat, "box 'free' declares an impossible size"},
      {fx::ftyp("isom") + std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\x08", 16), "box 'mdat' declares an impossible size"},
      {fx::ftyp("isom") + std::string("\0\0\0\1mdat\0\0", 10), "file ended inside a 64-bit box header"},
      {fx::ftyp("isom") + moov + mdat, ""},
      {fx::ftyp("isom") + moov + std::string("\0\0\0\0mdat", 8) + "runs to the end", ""},
      {fx::ftyp("isom") + moov + std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\x11", 16) + "z", ""},
      {fx::ftyp("heic") + meta + mdat, ""},
  };
  for (const auto& row : rows) {
    const std::string path = tmp / "boxes.mp4";
    fx::write(path, row.bytes);
    const auto r = media::verify(path);
    EXPECT_EQ(r.detail, row.detail) << testing::PrintToString(row.bytes);
    EXPECT_EQ(r.verdict, row.detail.empty() ? Verdict::Ok : Verdict::Truncated);
  }
}

// A fragmented movie cut between its fragments tiles the file exactly: a 'moof' without
// its 'mdat', an index the file falls short of, a declared length the fragments do not
// reach, or nothing at all to show the end, shows the cut.
TEST_F(MediaTest, FragmentedMoviesAreWholeOnlyWithEveryFragment) {
  // Four fragments each, except both with three: plain has only an mfra, indexed a sidx and an
  // mehd, segments only a sidx, both a sidx and an mfra, declared only an mehd, and bare none of
  // them.
  const auto plain = fx::fragmented_mp4(4, false, true);
  const auto indexed = fx::fragmented_mp4(4, true, false, true);
  const auto segments = fx::fragmented_mp4(4, true, false);
  const auto both = fx::fragmented_mp4(3, true, true);
  const auto declared = fx::fragmented_mp4(4, false, false, true);
  const auto bare = fx::fragmented_mp4(4, false, false);
  const std::string kNoIndex =
      "fragmented movie without a fragment index ('mfra' or 'sidx'): its end cannot be confirmed";
  const std::string kOnlySegments =
      "fragmented movie whose segment indexes ('sidx') cover only the fragments present: its end cannot be confirmed";
  auto no_mdat = [](const fx::Fragmented& f, int n) {
    return "fragment " + std::to_string(n) + " ('moof' at byte " + std::to_string(f.starts[n - 1]) +
           ") has no media data ('mdat') after it";
  };
  // The first fragment's 'moof' alone, as a cut right after it leaves it.
  auto moof_only = [](const fx::Fragmented& f, int n) {
    const std::string& b = f.bytes;
    const std::size_t at = f.starts[n - 1];
    // Reads only the low two bytes of the moof's big-endian size, enough because these moof boxes
    // stay far below 65536 bytes.
    const auto moof_size =
        static_cast<std::size_t>(static_cast<unsigned char>(b[at + 2])) << 8 | static_cast<unsigned char>(b[at + 3]);
    return b.substr(0, at + moof_size);
  };
  // The whole indexed file is where its sidx references end, the figure the sidx details quote.
  const std::size_t total = indexed.bytes.size();
  // Backs up over the 4-byte size field to the sidx box's first byte.
  const std::size_t sidx_at = indexed.bytes.find("sidx") - 4;
  const std::size_t bare_size = bare.bytes.size();
  struct Row {
    std::string name;
    std::string bytes;
    std::optional<std::uint64_t> expected;
    std::string detail;
  };
  // A bare file is whole only when the caller's expected size is exact; an mehd outweighs an exact
  // expected size, since the cut at starts[2] still ends at 2 of 4 seconds. The moof-after-moof
  // row repeats fragment 1's moof at starts[1], so fragment 2 is the one without data. index_end +
  // 9 adds the 9-byte mdat holding d; the mfra rows put the mfra at starts[2], where a third moof
  // should be; and the short sidx declares 9 references but holds none.
  const std::vector<Row> rows = {
      {"whole, with an mfra", plain.bytes, {}, ""},
      {"whole, with a sidx and its length declared", indexed.bytes, {}, ""},
      {"whole, with both", both.bytes, {}, ""},
      {"whole, its length declared", declared.bytes, {}, ""},
      {"whole, nothing declared, the expected size exact", bare.bytes, bare_size, ""},
      {"whole, nothing declared, no expected size", bare.bytes, {}, kNoIndex},
      {"whole, nothing declared, an expected size off by one", bare.bytes, bare_size + 1, kNoIndex},
      {"whole, segment indexes only", segments.bytes, {}, kOnlySegments},
      {"cut after the first mdat", plain.bytes.substr(0, plain.starts[1]), {}, kNoIndex},
      {"cut before the mfra",
       plain.bytes.substr(0, plain.bytes.size() - fx::mfra_box(plain.starts).size()),
       {},
       kNoIndex},
      {"cut after the third moof", moof_only(plain, 3), {}, no_mdat(plain, 3)},
      {"cut after the first moof, with a sidx", moof_only(indexed, 1), {}, no_mdat(indexed, 1)},
      {"a moof followed by a moof",
       plain.bytes.substr(0, plain.starts[1]) + moof_only(plain, 1).substr(plain.starts[0]) +
           plain.bytes.substr(plain.starts[1]),
       {},
       no_mdat(plain, 2)},
      {"declared length, cut after the second fragment",
       declared.bytes.substr(0, declared.starts[2]),
       {},
       "the fragments end at 2.000 s of the 4.000 s the movie declares"},
      {"declared length, cut, with an exact expected size", declared.bytes.substr(0, declared.starts[2]),
       declared.starts[2], "the fragments end at 2.000 s of the 4.000 s the movie declares"},
      {"a moof whose data the mdat does not hold",
       moof_only(declared, 1) + fx::box("mdat", "short"),
       {},
       "fragment 1 ('moof' at byte " + std::to_string(declared.starts[0]) +
           ") points at media data the file does not hold"},
      {"fragments announced, none there",
       declared.bytes.substr(0, declared.starts[0]) + fx::box("mdat", "d"),
       {},
       "the fragments end at 0.000 s of the 4.000 s the movie declares"},
      {"fragments announced, none there, nothing declared",
       bare.bytes.substr(0, bare.starts[0]) + fx::box("mdat", "d"),
       {},
       "movie announces fragments ('mvex') but holds none: its end cannot be confirmed"},
      {"sidx, cut after the second fragment",
       indexed.bytes.substr(0, indexed.starts[2]),
       {},
       "segment index ('sidx') counts fragments up to byte " + std::to_string(total) + ", the file ends at " +
           std::to_string(indexed.starts[2])},
      {"sidx with no fragment after it",
       indexed.bytes.substr(0, indexed.index_end) + fx::box("mdat", "d"),
       {},
       "segment index ('sidx') counts fragments up to byte " + std::to_string(total) + ", the file ends at " +
           std::to_string(indexed.index_end + 9)},
      {"mfra after the first two fragments only",
       plain.bytes.substr(0, plain.starts[2]) + fx::mfra_box(plain.starts),
       {},
       "fragment index ('mfra') lists a fragment at byte " + std::to_string(plain.starts[2]) +
           " that the file does not hold"},
      {"an mfra cut inside its tfra",
       plain.bytes.substr(0, plain.starts[2]) + fx::box("mfra", fx::box("tfra", "xx")),
       {},
       "fragment index ('mfra') at byte " + std::to_string(plain.starts[2]) + " cannot be read"},
      {"a sidx too short for its references",
       indexed.bytes.substr(0, sidx_at) +
           fx::box("sidx", fx::be(0, 4) + fx::be(1, 4) + fx::be(1000, 4) + fx::be(0, 8) + fx::be(0, 2) + fx::be(9, 2)) +
           indexed.bytes.substr(indexed.index_end),
       {},
       "segment index ('sidx') at byte " + std::to_string(sidx_at) + " cannot be read"},
      {"a moov that cannot be read",
       fx::ftyp("isom") + fx::box("moov", "m") + bare.bytes.substr(bare.starts[0]),
       {},
       "movie header ('moov') at byte " + std::to_string(fx::ftyp("isom").size()) + " cannot be read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = tmp / "fragmented.mp4";
    fx::write(path, row.bytes);
    // A tolerance of 0 lets an expected size pass only when it is exact.
    const auto r = media::verify(path, row.expected, 0);
    EXPECT_EQ(r.format, "mp4");
    EXPECT_EQ(r.detail, row.detail);
    // Truncation outranks a size mismatch; with no detail, an expected size other than the file's
    // size is a mismatch.
    EXPECT_EQ(r.verdict, !row.detail.empty()                        ? Verdict::Truncated
                         : row.expected && *row.expected != r.bytes ? Verdict::SizeMismatch
                                                                    : Verdict::Ok);
    EXPECT_EQ(r.safe_to_delete_source, row.detail.empty());
  }
}

TEST_F(MediaTest, MoovLastMovieCutInsideItsMediaData) {
  const std::string path = tmp / "moov-last.mp4";
  const std::string head = fx::ftyp("isom");
  fx::write(path,
            (head + fx::box("mdat", std::string(10000, 'd')) + fx::box("moov", "m")).substr(0, head.size() + 6000));
  const auto r = media::verify(path);
  EXPECT_EQ(r.verdict, Verdict::Truncated);
  EXPECT_EQ(r.detail, "box 'mdat' claims 10008 bytes but only 6000 remain");

  media::MemorySource none(std::span<const std::uint8_t>{});
  // At the box layer an empty source is complete with no boxes; an empty file's Truncated verdict
  // comes from verify itself, as FilesThatCannotBeExamined shows.
  const auto scan = media::scan_iso_boxes(none, 0).value();
  EXPECT_TRUE(scan.complete);
  EXPECT_TRUE(scan.box_types.empty());
}

TEST_F(MediaTest, BrandsNameTheFormat) {
  const std::vector<std::pair<std::string, std::string>> rows = {{"mif1", "heic"}, {"heix", "heic"}, {"avis", "avif"},
                                                                 {"avif", "avif"}, {"qt  ", "mov"},  {"isom", "mp4"},
                                                                 {"mp42", "mp4"}};
  for (const auto& [brand, format] : rows) {
    // The movie brands get a moov, the still-image brands a meta, each followed by an mdat.
    const bool movie = format == "mov" || format == "mp4";
    const std::string path = tmp / ("brand-" + format);
    fx::write(path, fx::ftyp(brand) + fx::box(movie ? "moov" : "meta", "x") + fx::box("mdat", "y"));
    const auto r = media::verify(path);
    EXPECT_EQ(r.format, format) << brand;
    EXPECT_EQ(r.verdict, Verdict::Ok) << brand << ": " << r.detail;
  }
}

TEST_F(MediaTest, WebpDeclaredSizeIsSixtyFourBit) {
  const std::string path = tmp / "huge.webp";
  // The little-endian RIFF size 0xFFFFFFF8 plus the 8 header bytes is 4294967296, one past the
  // 32-bit range, so the declared length must be held in 64 bits.
  fx::write(path, std::string("RIFF\xF8\xFF\xFF\xFFWEBPVP8 ", 16));
  const auto r = media::verify(path);
  EXPECT_EQ(r.verdict, Verdict::Truncated);
  EXPECT_EQ(r.detail, "RIFF header declares 4294967296 bytes, file holds 16");
}

TEST_F(MediaTest, RoundingToleranceSteps) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> rows = {
      {0, 510}, {999999, 510}, {1000000, 51000}, {999999999, 51000}, {1000000000, 51000000}};
  for (const auto& [size, tol] : rows) EXPECT_EQ(media::rounding_tolerance(size), tol) << size;
}

TEST_F(MediaTest, SizeCheckAtTheEdgeOfTheTolerance) {
  const std::string path = tmp / "exact.mp4";
  // 20 + 9 + 1008 = 1037 bytes; the checks below probe 510 and 511 bytes off on both sides.
  fx::write(path, fx::ftyp("isom") + fx::box("moov", "m") + fx::box("mdat", std::string(1000, 'd')));
  const std::uint64_t bytes = media::verify(path).bytes;
  const std::uint64_t tol = 510;
  EXPECT_EQ(media::verify(path, bytes - tol, tol).verdict, Verdict::Ok);
  EXPECT_EQ(media::verify(path, bytes + tol, tol).verdict, Verdict::Ok);
  const auto over = media::verify(path, bytes - tol - 1, tol);
  EXPECT_EQ(over.verdict, Verdict::SizeMismatch);
  // The detail quotes the expected size and the absolute difference; with 1 expected, byte is
  // singular.
  EXPECT_EQ(over.detail, "expected about " + std::to_string(bytes - tol - 1) + " bytes, got " + std::to_string(bytes) +
                             " (off by 511)");
  EXPECT_FALSE(over.safe_to_delete_source);
  EXPECT_EQ(media::verify(path, bytes + tol + 1, tol).verdict, Verdict::SizeMismatch);
  EXPECT_EQ(media::verify(path).verdict, Verdict::Ok);
  EXPECT_EQ(media::verify(path, bytes + 1, 0).verdict, Verdict::SizeMismatch);
  EXPECT_EQ(media::verify(path, bytes, 0).verdict, Verdict::Ok);
  EXPECT_EQ(media::verify(path, 1, 0).detail,
            "expected about 1 byte, got " + std::to_string(bytes) + " (off by " + std::to_string(bytes - 1) + ")");

  // The command: rounded uses the tolerance of the expected size, else none.
  EXPECT_EQ(media::verify_media(path, bytes + 400, true).verdict, Verdict::Ok);
  EXPECT_EQ(media::verify_media(path, bytes + 400, false).verdict, Verdict::SizeMismatch);
  EXPECT_EQ(media::verify_media(path, bytes + 400, std::nullopt).verdict, Verdict::SizeMismatch);
  EXPECT_EQ(media::verify_media(path, std::nullopt, true).verdict, Verdict::Ok);
}

TEST_F(MediaTest, FilesThatCannotBeExamined) {
  struct Row {
    std::string path;
    Verdict verdict;
    std::string detail;
  };
  const std::string fifo = tmp / "fifo";
  // A FIFO with no writer blocks a plain open until a writer appears.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fx::write(tmp / "empty", "");
  fx::write(tmp / "two", "\xFF\xD8");
  fx::write(tmp / "text", "just some words, nothing more");
  // None of these becomes a size mismatch despite the expected size of 5: the file's own failure
  // decides the verdict, and a bare FF D8 is reported as unknown, not as a cut JPEG.
  const std::vector<Row> rows = {
      {tmp / "missing", Verdict::Unreadable, "file not found"},
      {fifo, Verdict::Unreadable, "could not open the file"},
      {tmp.path(), Verdict::Unreadable, "could not open the file"},
      {tmp / "empty", Verdict::Truncated, "file is empty"},
      {tmp / "two", Verdict::Unknown, "not a recognised image or video format"},
      {tmp / "text", Verdict::Unknown, "not a recognised image or video format"},
  };
  for (const auto& row : rows) {
    // A FIFO without a writer must not hold the check up.
    auto pending = std::async(std::launch::async, [&] { return media::verify(row.path, 5); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready) << row.path;
    const auto r = pending.get();
    EXPECT_EQ(r.verdict, row.verdict) << row.path;
    EXPECT_EQ(r.detail, row.detail) << row.path;
    EXPECT_EQ(r.format, "unknown") << row.path;
    EXPECT_FALSE(r.safe_to_delete_source);
  }
  EXPECT_EQ(media::verify(tmp / "missing").bytes, 0u);
}

TEST_F(MediaTest, ReportJson) {
  media::Report r;
  r.path = "/x/a.jpg";
  r.format = "jpeg";
  r.bytes = 10;
  r.verdict = Verdict::SizeMismatch;
  r.detail = "d";
  EXPECT_EQ(
      base::to_json(r),
      R"({"path":"/x/a.jpg","format":"jpeg","bytes":10,"expected_bytes":null,"verdict":"size_mismatch","detail":"d","safe_to_delete_source":false})");
  EXPECT_EQ(media::verdict_word(Verdict::SizeMismatch), "sizemismatch");
  EXPECT_EQ(media::verdict_word(Verdict::Ok), "ok");
}

}  // namespace
