// Developer tool for the copy and extraction benchmarks: copies one item with the
// transfer engine as a copy job does (fresh job, no decisions, a progress callback that
// reads the clock the way the job's throttled reporter does). A source inside a zip
// archive ("a.zip!/folder") is extracted with extract_tree.
//   build/tools/ovk-copy SRC DEST
// With OVK_COPY_REPORT=1 it prints the job's counters, the number of progress calls with
// a hash of the paths they named in order, and what was left out, so that two builds'
// runs can be compared line by line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "archive/split_virtual.hpp"
#include "fs/copy_engine.hpp"
#include "fs/landing_queue.hpp"
#include "xfer/extract_tree.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ovk-copy SRC DEST\n");
    return 2;
  }
  fs::Job job;
  auto last = std::chrono::steady_clock::now();
  std::uint64_t reports = 0;
  std::uint64_t calls = 0;
  std::uint64_t calls_hash = 14695981039346656037ULL;  // FNV-1a over each path and a NUL
  const fs::ProgressFn progress = [&](fs::Job&, const std::string& current) {
    ++calls;
    for (const char c : std::string_view(current.c_str(), current.size() + 1)) {
      calls_hash = (calls_hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(80)) {
      last = now;
      ++reports;
    }
  };
  // As a copy job does: the files are named once on the disk, and the copy answers once
  // all of them are.
  job.landing = std::make_shared<fs::LandingQueue>();
  const auto item = archive::split_virtual(argv[1]);
  auto done = item ? xfer::extract_tree(item->archive, item->inner, argv[2], job, progress)
                   : fs::copy_node(argv[1], argv[2], job, progress);
  if (auto landed = job.landing->finish(); done && !landed) done = std::move(landed);
  job.landing.reset();
  const std::string failed = done ? job.passed_over : done.error();
  if (const char* report = std::getenv("OVK_COPY_REPORT"); report && std::string_view(report) == "1") {
    std::printf("files %llu bytes %llu skipped %llu progress %llu %016llx\n",
                static_cast<unsigned long long>(job.done_files), static_cast<unsigned long long>(job.done_bytes),
                static_cast<unsigned long long>(job.skipped), static_cast<unsigned long long>(calls),
                static_cast<unsigned long long>(calls_hash));
    for (const std::string& l : job.left_out) std::printf("left out %s\n", l.c_str());
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    return 1;
  }
  return 0;
}
