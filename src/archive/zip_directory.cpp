#include "archive/zip_directory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "archive/entry_names.hpp"
#include "archive/file_io.hpp"
#include "archive/zip_errors.hpp"
#include "archive/zip_fields.hpp"

namespace archive {
namespace {

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kEocd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEocd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Tag = 0x0001;
// Records reserved before any is read: at most as many as the directory's size leaves
// room for, and never more than this many (the size is a claim like the count).
constexpr std::uint64_t kReserveRecords = std::uint64_t{1} << 17;

struct DirectoryPlace {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end_record = 0;  // where the (first) end record starts
};

// The last end record whose comment fits within the file.
Result<std::uint64_t> find_eocd(int fd, std::uint64_t file_size, std::vector<std::uint8_t>& tail) {
  const std::uint64_t want = std::min<std::uint64_t>(file_size, kEocdSize + kMaxComment);
  tail.resize(want);
  const auto got = pread_full(fd, tail.data(), tail.size(), file_size - want);
  if (!got) return base::fail(got.error());
  if (*got != want) return base::fail(invalid_zip("archive changed while it was read"));
  if (want < kEocdSize) return base::fail(invalid_zip("could not find central directory end"));
  for (std::size_t i = want - kEocdSize + 1; i-- > 0;) {
    if (le32(tail.data() + i) != kEocdSig) continue;
    const std::size_t comment = le16(tail.data() + i + 20);
    if (i + kEocdSize + comment <= want) return file_size - want + i;
  }
  return base::fail(invalid_zip("could not find central directory end"));
}

Result<DirectoryPlace> read_zip64_end(int fd, std::uint64_t eocd_pos) {
  if (eocd_pos < kLocatorSize) return base::fail(invalid_zip("Zip64 locator is missing"));
  std::uint8_t loc[kLocatorSize];
  auto got = pread_full(fd, loc, sizeof loc, eocd_pos - kLocatorSize);
  if (!got) return base::fail(got.error());
  if (*got != sizeof loc || le32(loc) != kLocatorSig) return base::fail(invalid_zip("Zip64 locator is missing"));
  std::uint64_t end64 = le64(loc + 8);
  std::uint8_t rec[kEocd64Size];
  if (end64 > eocd_pos - kLocatorSize) return base::fail(invalid_zip("Zip64 end record lies outside the archive"));
  got = pread_full(fd, rec, sizeof rec, end64);
  if (!got) return base::fail(got.error());
  if ((*got != sizeof rec || le32(rec) != kEocd64Sig) && eocd_pos - kLocatorSize >= kEocd64Size) {
    // Data put before the archive moves the record without changing the locator: it
    // then sits right before the locator, as writers place it.
    end64 = eocd_pos - kLocatorSize - kEocd64Size;
    got = pread_full(fd, rec, sizeof rec, end64);
    if (!got) return base::fail(got.error());
  }
  if (*got != sizeof rec || le32(rec) != kEocd64Sig) return base::fail(invalid_zip("invalid Zip64 end record"));
  return DirectoryPlace{le64(rec + 32), le64(rec + 40), le64(rec + 48), end64};
}

Result<bool> signature_at(int fd, std::uint64_t at, std::uint32_t sig) {
  std::uint8_t b[4];
  const auto got = pread_full(fd, b, sizeof b, at);
  if (!got) return base::fail(got.error());
  return *got == sizeof b && le32(b) == sig;
}

// How far the archive's recorded offsets fall short of where its parts lie: non-zero
// for an archive with data put before it (a program stub) whose offsets were left as
// they were. The directory then ends right where its end record begins, so its real
// start is the end record's position less its size; the offsets are taken as shifted
// only when the recorded start holds no directory and the real start does.
Result<std::uint64_t> prefix_length(int fd, const DirectoryPlace& place) {
  if (place.entries == 0 || place.size > place.end_record) return 0;
  const std::uint64_t real = place.end_record - place.size;
  if (real <= place.offset) return 0;
  auto recorded = signature_at(fd, place.offset, kCentralSig);
  if (!recorded) return base::fail(recorded.error());
  if (*recorded) return 0;
  auto moved = signature_at(fd, real, kCentralSig);
  if (!moved) return base::fail(moved.error());
  return *moved ? real - place.offset : 0;
}

Result<DirectoryPlace> locate_directory(int fd, std::uint64_t file_size) {
  std::vector<std::uint8_t> tail;
  const auto eocd = find_eocd(fd, file_size, tail);
  if (!eocd) return base::fail(eocd.error());
  const std::uint8_t* e = tail.data() + (*eocd - (file_size - tail.size()));
  if (le16(e + 4) != 0 && le16(e + 4) != 0xFFFF) return base::fail(unsupported_zip("multi-disk archives"));
  DirectoryPlace place{le16(e + 10), le32(e + 12), le32(e + 16), *eocd};
  const bool zip64 = place.entries == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF;
  if (zip64 || (*eocd >= kLocatorSize && [&] {
        std::uint8_t sig[4];
        const auto got = pread_full(fd, sig, 4, *eocd - kLocatorSize);
        return got && *got == 4 && le32(sig) == kLocatorSig;
      }())) {
    return read_zip64_end(fd, *eocd);
  }
  return place;
}

// Applies the Zip64 extended-information field: each value is present only when its
// 32-bit field holds the all-ones marker, in the order size, compressed size, offset.
Result<void> apply_zip64(CentralRecord& r, std::span<const std::uint8_t> extra, bool size_marked, bool csize_marked,
                         bool offset_marked) {
  if (!size_marked && !csize_marked && !offset_marked) return {};
  const auto field = find_extra(extra, kZip64Tag);
  if (!field) return base::fail(invalid_zip("Zip64 extra field is missing"));
  std::size_t pos = 0;
  auto take = [&](std::uint64_t& v) -> bool {
    if (pos + 8 > field->size()) return false;
    v = le64(field->data() + pos);
    pos += 8;
    return true;
  };
  if (size_marked && !take(r.size)) return base::fail(invalid_zip("Zip64 extra field is too short"));
  if (csize_marked && !take(r.compressed_size)) return base::fail(invalid_zip("Zip64 extra field is too short"));
  if (offset_marked && !take(r.local_offset)) return base::fail(invalid_zip("Zip64 extra field is too short"));
  return {};
}

// The directory's bytes, read through one buffer that holds at most one record beyond a
// chunk: memory follows the records actually present, never the size the end record
// claims, and a false claim fails at the first record that is not one.
class DirectoryCursor {
 public:
  DirectoryCursor(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), next_(offset), left_(size) {}

  // Makes `n` bytes available at the cursor. False when the directory ends first.
  [[nodiscard]] Result<bool> want(std::size_t n) {
    if (len_ - pos_ >= n) return true;
    return refill(n);
  }
  [[nodiscard]] const std::uint8_t* at() const { return buf_.get() + pos_; }
  void skip(std::size_t n) { pos_ += n; }

 private:
  static constexpr std::size_t kDirectoryChunk = 256 * 1024;

  [[nodiscard]] Result<bool> refill(std::size_t n) {
    if (n - (len_ - pos_) > left_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    // Topped up to one chunk (a record is never longer): the buffer keeps its first size.
    const std::size_t read =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, std::max(n, kDirectoryChunk) - len_));
    if (cap_ < len_ + read) {  // only at the first read
      // Only what is read is used: the new room needs no clearing.
      auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(len_ + read);
      if (len_ > 0) std::memcpy(grown.get(), buf_.get(), len_);
      buf_ = std::move(grown);
      cap_ = len_ + read;
    }
    const auto got = pread_full(fd_, buf_.get() + len_, read, next_);
    if (!got) return base::fail(got.error());
    if (*got != read) return base::fail(invalid_zip("archive changed while it was read"));
    next_ += read;
    left_ -= read;
    len_ += read;
    return true;
  }

  int fd_;
  std::uint64_t next_;  // file offset of the first byte not yet read
  std::uint64_t left_;  // directory bytes not yet read
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Where each entry's bytes begin and the least they can end at: its local header with
// the name the directory gives, then its compressed data. The local header's extra
// field and a data descriptor only make it longer.
struct DataSpan {
  std::uint64_t begin = 0;
  std::uint64_t least_end = 0;
};

DataSpan span_of(const CentralRecord& r) {
  constexpr std::uint64_t kLocalFixed = 30;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t header = kLocalFixed + r.stored_name_len;
  std::uint64_t end = r.local_offset > kMax - header ? kMax : r.local_offset + header;
  end = r.compressed_size > kMax - end ? kMax : end + r.compressed_size;
  return {r.local_offset, end};
}

// Entries whose bytes overlap another's let a small file claim any number of entries
// and any amount of data by listing the same bytes again and again: every entry must
// end where the next one (by offset) begins, or before. Writers lay entries out in
// directory order, so the records are checked as they come, pair by pair; only records
// out of offset order are sorted first (entries that begin at the same offset overlap in
// either order, so the sort's order among them decides nothing).
class OverlapCheck {
 public:
  void add(const CentralRecord& r) {
    const DataSpan s = span_of(r);
    if (any_ && s.begin < last_.begin) sorted_ = false;
    if (any_ && sorted_ && last_.least_end > s.begin) overlap_ = true;
    last_ = s;
    any_ = true;
  }

  [[nodiscard]] bool in_order() const { return sorted_; }

  [[nodiscard]] Result<void> result(const CentralRecords& records) const {
    if (sorted_) return overlap_ ? base::fail(invalid_zip("overlapping entries")) : Result<void>{};
    std::vector<DataSpan> spans;
    spans.reserve(records.size());
    for (const CentralRecord& r : records) spans.push_back(span_of(r));
    std::ranges::sort(spans, {}, &DataSpan::begin);
    for (std::size_t i = 1; i < spans.size(); ++i) {
      if (spans[i - 1].least_end > spans[i].begin) return base::fail(invalid_zip("overlapping entries"));
    }
    return {};
  }

 private:
  DataSpan last_;
  bool any_ = false;
  bool sorted_ = true;
  bool overlap_ = false;
};

// True when no byte is NUL, "\" or outside ASCII: such a name is its own text in every
// encoding a record may claim, and needs no change. Eight bytes at a time.
bool plain_name(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  constexpr std::uint64_t kBackslashes = kOnes * '\\';
  const auto any_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & kHighs) != 0 || any_zero(w) || any_zero(w ^ kBackslashes)) return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c == 0 || c == '\\') return false;
  }
  return true;
}

struct KeptName {
  std::string_view text;
  bool unsafe = false;
};

// The name's text, copied into the store with "\" turned into "/" and its "." segments
// dropped, and whether check_entry_name refuses it.
KeptName keep_name(NameStore& names, std::string_view stored, bool plain, std::uint16_t flags,
                   std::span<const std::uint8_t> extra) {
  std::optional<std::string> changed;
  // A plain name changes only by a Unicode Path field, which only an extra field holds.
  if (!plain || !extra.empty()) changed = changed_entry_name(stored, flags, extra);
  const std::string_view text = changed ? std::string_view(*changed) : stored;
  char* p = names.room(text.size());
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  if (!plain || changed) std::replace(p, p + text.size(), '\\', '/');
  const std::string_view kept(p, text.size());
  std::string folded;
  switch (check_entry_name(kept, folded)) {
    case NameVerdict::plain:
      return {kept};
    case NameVerdict::refused:
      return {kept, true};
    case NameVerdict::folded:
      // Dropping "." segments only ever shortens the name: it fits where the name was.
      std::memcpy(p, folded.data(), folded.size());
      return {{p, folded.size()}};
  }
  return {kept, true};
}

Result<void> parse_records(DirectoryCursor& cd, std::uint64_t count, std::uint64_t size, std::uint64_t prefix,
                           CentralDirectory& out) {
  // The count is a claim too: reserve for what the directory's size can hold, up to a
  // modest number, and let real records grow it.
  const auto reserve = static_cast<std::size_t>(std::min({count, size / kCentralSize, kReserveRecords}));
  out.records.reserve(reserve);
  OverlapCheck overlaps;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto fixed = cd.want(kCentralSize);
    if (!fixed) return base::fail(fixed.error());
    if (!*fixed || le32(cd.at()) != kCentralSig) return base::fail(invalid_zip("invalid central directory"));
    const std::size_t name_len = le16(cd.at() + 28), extra_len = le16(cd.at() + 30), comment_len = le16(cd.at() + 32);
    const std::size_t record_len = kCentralSize + name_len + extra_len + comment_len;
    auto whole = cd.want(record_len);
    if (!whole) return base::fail(whole.error());
    if (!*whole) return base::fail(invalid_zip("invalid central directory"));
    const std::uint8_t* h = cd.at();
    const std::string_view stored(reinterpret_cast<const char*>(h + kCentralSize), name_len);
    const bool plain = plain_name(stored);
    const std::span<const std::uint8_t> extra(h + kCentralSize + name_len, extra_len);
    CentralRecord& r = out.records.emplace_back();
    r.flags = le16(h + 8);
    r.method = le16(h + 10);
    r.crc = le32(h + 16);
    r.compressed_size = le32(h + 20);
    r.size = le32(h + 24);
    r.local_offset = le32(h + 42);
    r.stored_name_len = static_cast<std::uint16_t>(name_len);
    // "Version made by" names the system in its high byte (3 = Unix); the external
    // attributes then hold st_mode in their upper half.
    constexpr unsigned kMadeOnUnix = 3;
    if ((le16(h + 4) >> 8) == kMadeOnUnix) r.unix_mode = le32(h + 38) >> 16;
    auto z = apply_zip64(r, extra, r.size == 0xFFFFFFFF, r.compressed_size == 0xFFFFFFFF, r.local_offset == 0xFFFFFFFF);
    if (!z) return base::fail(z.error());
    if (prefix > 0) {
      if (r.local_offset > out.data_end - prefix) return base::fail(invalid_zip("invalid central directory"));
      r.local_offset += prefix;
    }
    const KeptName kept = keep_name(*out.names, stored, plain, r.flags, extra);
    r.name = kept.text;
    r.unsafe_name = kept.unsafe;
    r.is_dir = r.name.ends_with('/');
    overlaps.add(r);
    cd.skip(record_len);
  }
  out.in_offset_order = overlaps.in_order();
  return overlaps.result(out.records);
}

}  // namespace

char* NameStore::room(std::size_t n) {
  if (n > left_) {
    // Small archives take a small block; large ones soon take whole ones.
    const std::size_t grown = blocks_.size() < 6 ? kFirstBlock << blocks_.size() : kBlock;
    const std::size_t block = std::max(n, std::min(kBlock, grown));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    next_ = blocks_.back().get();
    left_ = block;
  }
  char* p = next_;
  next_ += n;
  left_ -= n;
  return p;
}

Result<CentralDirectory> read_central_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::fail(zip_io_error(errno));
  if (S_ISDIR(st.st_mode)) return base::fail(zip_io_error(EISDIR));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  auto place = locate_directory(fd, file_size);
  if (!place) return base::fail(place.error());
  const auto prefix = prefix_length(fd, *place);
  if (!prefix) return base::fail(prefix.error());
  place->offset += *prefix;
  if (place->offset > place->end_record || place->size > place->end_record - place->offset) {
    return base::fail(invalid_zip("central directory lies outside the archive"));
  }
  CentralDirectory out;
  out.data_end = place->offset;
  out.file_size = file_size;
  DirectoryCursor cd(fd, place->offset, place->size);
  auto parsed = parse_records(cd, place->entries, place->size, *prefix, out);
  if (!parsed) return base::fail(parsed.error());
  return out;
}

}  // namespace archive
