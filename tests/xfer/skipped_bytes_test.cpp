// A skipped file counts as done in every kind of transfer: one file, and its bytes, so
// the counters of a transfer whose every other file was copied reach the totals its
// plan announced, whichever engine ran it (the local engine, the extraction out of an
// archive, the copy through a connection).
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/service_context.hpp"
#include "archive/zip_writer.hpp"
#include "fs/job.hpp"
#include "remote_fixture.hpp"
#include "xfer/local_job.hpp"
#include "xfer/plan_transfer.hpp"
#include "xfer/remote_task.hpp"

namespace {

using testing_support::read_file;
using testing_support::stored;
using testing_support::write_file;
using testing_support::write_zip;
using xfer_test::FakeStorage;

const std::string kBig(1000, 'a');   // src/a.txt, whose destination exists and is skipped
const std::string kSmall(234, 'b');  // src/sub/b.txt, copied

struct Outcome {
  xfer::Plan plan;
  fs::Counters counters;
  std::vector<std::string> reported;  // the destinations progress was called with
};

class SkippedBytes : public xfer_test::RemoteTransfers {
 protected:
  void SetUp() override { fake = attach_fake("f"); }

 public:
  // Where a case's files go.
  [[nodiscard]] const testing_support::TempDir& dir() const { return t; }

  void local_source() {
    write_file(t / "src/a.txt", kBig);
    write_file(t / "src/sub/b.txt", kSmall);
  }
  void remote_source() {
    fake->put("src/a.txt", kBig);
    fake->put("src/sub/b.txt", kSmall);
  }

  // Plans the transfer, skips its one conflict, runs it: locally through the job's
  // engine, or through endpoints when a path is remote.
  Outcome run(const std::string& op, const std::vector<std::string>& sources, const std::string& dest) {
    Outcome out;
    const bool remote = dest.starts_with("ovk://") || sources.front().starts_with("ovk://");
    auto planned =
        remote ? xfer::plan_paths(app::xfer_context(app), *reg, sources, dest) : xfer::plan_local(sources, dest);
    EXPECT_TRUE(planned) << planned.error();
    if (!planned) return out;
    out.plan = *planned;
    EXPECT_EQ(out.plan.conflicts.size(), 1u);
    if (out.plan.conflicts.size() != 1) return out;
    const fs::Decisions decisions = fs::decode_decisions({{out.plan.conflicts[0].dest, "skip"}});
    if (remote) {
      xfer::TransferCounters counters;
      counters.cancel = std::make_shared<std::atomic<bool>>(false);
      const xfer::CountersProgress progress = [&](const xfer::TransferCounters&, const std::string& current) {
        out.reported.push_back(current);
      };
      auto st = xfer::transfer_remote(app::xfer_context(app), *reg, op == "move", sources, dest, decisions, counters,
                                      progress);
      EXPECT_TRUE(st) << st.error();
      out.counters = counters;
    } else {
      fs::Job job;
      job.decisions = decisions;
      const fs::ProgressFn progress = [&](fs::Job&, const std::string& current) { out.reported.push_back(current); };
      auto st = xfer::transfer_local(op, sources, dest, job, progress, *app::xfer_context(app).trash);
      EXPECT_TRUE(st) << st.error();
      out.counters = job;
    }
    return out;
  }

  std::shared_ptr<FakeStorage> fake;
};

struct Case {
  const char* name;
  std::function<Outcome(SkippedBytes&)> run;
  const char* skipped_dest;  // the conflict's key, below the test folder unless remote
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SkippedBytesKinds : public SkippedBytes, public testing::WithParamInterface<Case> {};

TEST_P(SkippedBytesKinds, ReachTheTotalsOfThePlan) {
  const Outcome out = GetParam().run(*this);
  ASSERT_EQ(out.plan.conflicts.size(), 1u);
  const std::string key = out.plan.conflicts[0].dest;
  EXPECT_TRUE(key.ends_with(GetParam().skipped_dest)) << key;
  EXPECT_EQ(out.plan.total_files, 2u);
  EXPECT_EQ(out.plan.total_bytes, kBig.size() + kSmall.size());
  EXPECT_EQ(out.counters.skipped, 1u);
  EXPECT_EQ(out.counters.done_files, out.plan.total_files) << "the skipped file is done";
  EXPECT_EQ(out.counters.done_bytes, out.plan.total_bytes) << "the skipped file's bytes are done";
  for (const std::string& current : out.reported) EXPECT_NE(current, key) << "a skipped file reports nothing";
}

const Case kCases[] = {
    {"LocalCopy",
     [](SkippedBytes& s) {
       s.local_source();
       write_file(s.dir() / "dest/src/a.txt", "old");
       return s.run("copy", {s.dir() / "src"}, s.dir() / "dest");
     },
     "dest/src/a.txt"},
    {"LocalMove",
     [](SkippedBytes& s) {
       s.local_source();
       write_file(s.dir() / "dest/src/a.txt", "old");
       return s.run("move", {s.dir() / "src"}, s.dir() / "dest");
     },
     "dest/src/a.txt"},
    {"Extraction",
     [](SkippedBytes& s) {
       const std::string zip =
           write_zip(s.dir() / "d.zip", {stored("src/a.txt", kBig), stored("src/sub/b.txt", kSmall)});
       write_file(s.dir() / "dest/src/a.txt", "old");
       return s.run("copy", {zip + "!/src"}, s.dir() / "dest");
     },
     "dest/src/a.txt"},
    {"RemoteFolderToLocal",
     [](SkippedBytes& s) {
       s.remote_source();
       write_file(s.dir() / "dest/src/a.txt", "old");
       return s.run("copy", {"ovk://f/src"}, s.dir() / "dest");
     },
     "dest/src/a.txt"},
    {"LocalFolderToRemote",
     [](SkippedBytes& s) {
       s.local_source();
       s.fake->put("dest/src/a.txt", "old");
       return s.run("copy", {s.dir() / "src"}, "ovk://f/dest");
     },
     "dest/src/a.txt"},
    {"RemoteToRemote",
     [](SkippedBytes& s) {
       s.remote_source();
       s.fake->put("dest/src/a.txt", "old");
       return s.run("copy", {"ovk://f/src"}, "ovk://f/dest");
     },
     "dest/src/a.txt"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, SkippedBytesKinds, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A single remote file has no walk to give its size: the skip asks its place.
TEST_F(SkippedBytes, ASingleRemoteFileCountsTheSizeItsPlaceReports) {
  remote_source();
  write_file(t / "dest/a.txt", "old");
  const Outcome out = run("copy", {"ovk://f/src/a.txt", "ovk://f/src/sub/b.txt"}, t / "dest");
  EXPECT_EQ(out.plan.total_bytes, kBig.size() + kSmall.size());
  EXPECT_EQ(out.counters.skipped, 1u);
  EXPECT_EQ(out.counters.done_files, 2u);
  EXPECT_EQ(out.counters.done_bytes, out.plan.total_bytes);
  EXPECT_EQ(read_file(t / "dest/a.txt"), "old");
}

}  // namespace
