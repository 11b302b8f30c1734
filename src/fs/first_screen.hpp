#pragma once
// Which entries of a folder can be among the first rows of its listing when the page
// orders it by name or by extension: decided from the names (and which are folders)
// alone, before any entry's status is read. The page orders the entries it is given
// with its own full order and shows the first rows; for those to be the rows the full
// listing shows, each group of the order must be given its own first rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/listing.hpp"

namespace fs {

// The page's comparison of two names under its table of primary ranks for the ASCII
// characters: character by character by rank, except that two runs of digits meet as
// numbers (leading zeros skipped, then the longer run larger, then digit by digit).
// Names the order calls equal ("File1", "file01") are told apart by the caller.
class NameOrder {
 public:
  static constexpr std::size_t kCodes = 128;

  // The order of a table of kCodes ranks, one per character code: every printable code
  // (0x20..0x7E) ranked at least 0, within 32 bits, and the ten digits sharing one
  // rank. Anything else is not a table: nullopt.
  [[nodiscard]] static std::optional<NameOrder> from_ranks(std::span<const std::int64_t> ranks);

  // Negative, zero or positive as `a` comes before, with, or after `b`. Meaningful for
  // printable ASCII names; any other byte ranks after every character.
  [[nodiscard]] int compare(std::string_view a, std::string_view b) const;

  // False when a character other than a digit shares the digits' rank. Such a character
  // meets a digit run one digit at a time, and the comparison is then no order at all
  // ("X5" equals "1X", which comes before "12", which comes before "X5"): no entries
  // are the first of it.
  [[nodiscard]] bool is_consistent() const { return consistent_; }

 private:
  std::array<std::int32_t, 256> rank_{};
  bool consistent_ = true;
};

// What the page shows and how it orders it.
struct FirstScreenAsk {
  std::size_t rows = 0;      // the rows wanted of each group
  bool show_hidden = false;  // else names starting with "." are counted and nothing more
  bool dirs_first = false;   // the folders a group of their own, before the files
  bool by_ext = false;       // the others grouped by extension (a folder's is empty)
  bool folders_desc = false;
  bool files_desc = false;
};

// Past this many groups the page's order is not decided here.
inline constexpr std::size_t kMaxFirstScreenGroups = 64;

// An entry picked, with its place in the folder's read order.
struct FirstScreenCandidate {
  std::uint32_t position = 0;
  std::string name;
};

// The pick over a folder's entries as they are read, one after another, keeping no more
// than the candidates. Within a group the order is the name order, reversed when the
// group's direction is descending, and names it calls equal keep their read order
// (never reversed). The order cannot be decided from the table for a shown name with a
// byte outside 0x20..0x7E, past kMaxFirstScreenGroups groups, or for an order that is
// not consistent: the pick then has no result.
class FirstScreenPicker {
 public:
  FirstScreenPicker(const NameOrder& order, const FirstScreenAsk& ask);

  // The next entry in the read order; a hidden one counts only where hidden entries are
  // shown. False once the pick has no result: the entries after it change nothing.
  bool add(std::string_view name, bool is_dir, bool hidden);

  [[nodiscard]] bool decided() const { return decided_; }
  [[nodiscard]] std::uint64_t shown() const { return shown_; }

  // For each group, its first `rows` entries (all of them when it has fewer), and no
  // more, in the read order; none when the pick has no result.
  [[nodiscard]] std::vector<FirstScreenCandidate> take();

 private:
  // One group of the order: the folders apart, or the others of one extension (or all
  // of them). `heap` holds its first entries met so far, at most `rows`, as a heap whose
  // top is the last of them in the group's order.
  struct Group {
    bool folders = false;
    std::string ext;  // lower-cased, for the others' groups
    bool desc = false;
    std::vector<FirstScreenCandidate> heap;
  };
  Group* group_of(std::string_view name, bool is_dir);

  const NameOrder& order_;
  FirstScreenAsk ask_;
  std::vector<Group> groups_;
  std::size_t last_group_ = 0;
  std::uint32_t position_ = 0;
  std::uint64_t shown_ = 0;
  bool decided_ = true;
};

// What a page entering a large folder asks beside its listing: which entries its first
// rows are among under the page's order, for a folder of at least `min_count` entries.
struct FirstRowsAsk {
  NameOrder order;
  FirstScreenAsk ask;
  std::uint64_t min_count = 0;
};

// The candidates among a listing's entries, as their places in it (the listing order is
// the read order); none below the ask's `min_count` entries or where the pick has no
// result. The page orders those entries alone for a large folder's first rows.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> first_rows_of(std::span<const Entry> entries,
                                                                      const FirstRowsAsk& ask);

}  // namespace fs
