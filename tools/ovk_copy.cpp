// Developer tool for the copy and extraction benchmarks: copies one item with the
// transfer engine as a copy job does (fresh job, no decisions, a progress callback that
// reads the clock the way the job's throttled reporter does). A source inside a zip
// archive ("a.zip!/folder") is extracted with extract_tree.
//   build/tools/ovk-copy SRC DEST
#include <chrono>
#include <cstdio>
#include <string>

#include "archive/split_virtual.hpp"
#include "fs/copy_engine.hpp"
#include "xfer/extract_tree.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ovk-copy SRC DEST\n");
    return 2;
  }
  fs::Job job;
  auto last = std::chrono::steady_clock::now();
  std::uint64_t reports = 0;
  const fs::ProgressFn progress = [&](fs::Job&, const std::string&) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(80)) {
      last = now;
      ++reports;
    }
  };
  const auto item = archive::split_virtual(argv[1]);
  const auto done = item ? xfer::extract_tree(item->archive, item->inner, argv[2], job, progress)
                         : fs::copy_node(argv[1], argv[2], job, progress);
  const std::string failed = done ? job.passed_over : done.error();
  if (!failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    return 1;
  }
  return 0;
}
