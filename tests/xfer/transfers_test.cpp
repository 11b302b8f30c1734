#include "xfer/transfers.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fs/job.hpp"

TEST(Transfers, IdsCountFromOneAndCancelRaisesOnlyItsFlag) {
  auto t = std::make_shared<xfer::Transfers>();
  const auto first = xfer::register_transfer(*t);
  const auto second = xfer::register_transfer(*t);
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 2u);
  xfer::cancel_transfer(t, 99);  // never handed out: nothing happens
  EXPECT_FALSE(first.cancel->load());
  xfer::cancel_transfer(t, 2);
  EXPECT_FALSE(first.cancel->load());
  EXPECT_TRUE(second.cancel->load());
  xfer::cancel_transfer(t, 2);  // again, on a finished transfer: harmless
  EXPECT_EQ(t->flags.size(), 2u);
}

TEST(Transfers, ConcurrentStartsGetDistinctIds) {
  xfer::Transfers t;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint64_t>> ids(4);
  for (auto& mine : ids) {
    threads.emplace_back([&t, &mine] {
      for (int i = 0; i < 500; ++i) mine.push_back(xfer::register_transfer(t).id);
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  for (const auto& mine : ids) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), 2000u);
  EXPECT_EQ(t.flags.size(), 2000u);
}

// Quitting raises every flag and waits for the jobs that heed it: jobs that end once
// cancelled are all waited for; one that never ends only holds the wait to its bound.
TEST(Transfers, CancelAllRaisesEveryFlagAndWaitsForTheJobsToEnd) {
  auto t = std::make_shared<xfer::Transfers>();
  EXPECT_TRUE(xfer::cancel_all_and_wait(*t, std::chrono::milliseconds(0)));  // nothing runs

  std::vector<std::thread> jobs;
  std::atomic<int> cleaned{0};
  for (int i = 0; i < 3; ++i) {
    auto reg = xfer::register_transfer(*t);
    auto running = std::make_shared<xfer::RunningJob>(t);
    jobs.emplace_back([cancel = reg.cancel, running = std::move(running), &cleaned]() mutable {
      while (!cancel->load()) std::this_thread::yield();
      ++cleaned;  // the clean-up, before the job counts as over
      running.reset();
    });
  }
  EXPECT_TRUE(xfer::cancel_all_and_wait(*t, std::chrono::seconds(60)));
  EXPECT_EQ(cleaned.load(), 3);
  for (auto& j : jobs) j.join();

  // A job that ignores its flag: the wait ends at its bound, reporting it.
  auto stuck = std::make_unique<xfer::RunningJob>(t);
  EXPECT_FALSE(xfer::cancel_all_and_wait(*t, std::chrono::milliseconds(50)));
  stuck.reset();
  EXPECT_TRUE(xfer::cancel_all_and_wait(*t, std::chrono::milliseconds(0)));
}

TEST(Job, DecisionFor) {
  fs::Job job;
  EXPECT_EQ(job.decision_for("/a"), fs::Decision::overwrite);
  job.decisions["/a"] = fs::decode_decision("skip");
  job.decisions["/b"] = fs::decode_decision("keep_both");
  job.decisions["/c"] = fs::decode_decision("replace");
  job.decisions["/x\xFFy"] = fs::decode_decision("skip");
  EXPECT_EQ(job.decision_for("/a"), fs::Decision::skip);
  EXPECT_EQ(job.decision_for("/A"), fs::Decision::overwrite);
  EXPECT_EQ(job.decision_for("/b"), fs::Decision::keep_both);
  EXPECT_EQ(job.decision_for("/c"), fs::Decision::overwrite);  // not one of the three: overwrites
  // Keys are the destination's bytes: a look-alike of another file's name is not its key.
  EXPECT_EQ(job.decision_for("/x\xFFy"), fs::Decision::skip);
  EXPECT_EQ(job.decision_for("/x\xEF\xBF\xBDy"), fs::Decision::overwrite);
  EXPECT_EQ(job.decision_for("/other"), fs::Decision::overwrite);
}
