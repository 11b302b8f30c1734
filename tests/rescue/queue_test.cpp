/*
 * Checks the download side of Store. This covers requests that queue items, the order queue hands
 * them out in, failure counting, approval, deletion and the summary. It also covers verification
 * of a downloaded file against the expected size and against its MP4 boxes. Each test starts from
 * a store loaded from photos-rescue.json in a fresh temporary folder through the rescue fixtures.
 * movie() writes the small MP4s that record_download checks.
 */
#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "rescue/store.hpp"
#include "rescue_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using rescue::Item;
using rescue::ItemState;
namespace fx = rescue_fixtures;
namespace mf = media_fixtures;

class RescueQueue : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  std::string file = tmp / "photos-rescue.json";

  // A whole MP4 of about `payload` bytes in the temporary folder.
  std::string movie(const std::string& name, std::size_t payload) {
    // The file is an ftyp box, a one-byte moov and an mdat of payload bytes, so its size exceeds
    // payload by the box overhead; tests read the size back rather than compute it.
    const std::string path = tmp / name;
    mf::write(path, mf::ftyp("isom") + mf::box("moov", "m") + mf::box("mdat", std::string(payload, 'd')));
    return path;
  }
};

TEST_F(RescueQueue, OrderByAttemptsThenSize) {
  auto store =
      fx::store_with({fx::item("small", 5000000), fx::item("big", 9000000), fx::item("tried", 20000000)}, file);
  // request answers how many items it queued: all three here.
  EXPECT_EQ(store->request({"small", "big", "tried"}, "/dest", false), 3u);
  (void)store->record_failure("tried", "network");
  std::vector<std::uint64_t> sizes;
  for (const auto& i : store->queue(10)) sizes.push_back(i.size_bytes);
  // Fewer attempts come first, then the larger size: big and small come before tried, although
  // tried is the largest.
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{9000000, 5000000, 20000000}));
  EXPECT_TRUE(store->queue(0).empty());
  EXPECT_EQ(store->queue(1).size(), 1u);
  // One failure leaves tried queued, so all three still count as queued and ready to download.
  const auto counts = store->counts_by_state();
  EXPECT_EQ(counts.items, 3u);
  EXPECT_EQ(counts.queued, 3u);
  EXPECT_EQ(counts.ready_to_download, 3u);
}

TEST_F(RescueQueue, ThreeFailuresFailTheItem) {
  auto store = fx::store_with({fx::item("a", 10)}, file);
  store->request({"a"}, "/dest", false);
  (void)store->record_failure("a", "first");
  // Below three failures the item stays queued; attempts counts the failures and detail holds the
  // latest message.
  const auto second = store->record_failure("a", "second").value();
  EXPECT_EQ(second.state, ItemState::queued);
  EXPECT_EQ(second.attempts, 2u);
  EXPECT_EQ(second.detail, "second");
  // The third failure turns the item failed with the fixed verdict download_failed.
  const auto third = store->record_failure("a", "third").value();
  EXPECT_EQ(third.state, ItemState::failed);
  EXPECT_EQ(third.verdict, "download_failed");
  EXPECT_FALSE(store->record_failure("nobody", "x").has_value());
}

TEST_F(RescueQueue, DownloadsVerifyAgainstTheExpectedSize) {
  // cut keeps only the first 3000 bytes of good, so its mdat runs past the end of the file.
  const std::string good = movie("good.mp4", 5000);
  const std::uint64_t good_size = mf::read(good).size();
  const std::string cut = tmp / "cut.mp4";
  mf::write(cut, mf::read(good).substr(0, 3000));
  auto store = fx::store_with({fx::item("rounded", good_size + 400), fx::item("unknown-size", 0), fx::item("bad", 5000),
                               fx::item("approved-before", good_size)},
                              file);
  store->request({"rounded"}, "/dest", true);
  store->request({"unknown-size", "bad", "approved-before"}, "/dest", false);

  // Within the rounding tolerance of size_bytes; requested with delete_after: approved at once.
  const auto r = store->record_download("rounded", good, 123).value();
  EXPECT_EQ(r.state, ItemState::verified);
  EXPECT_TRUE(r.approved);
  EXPECT_EQ(r.verdict, "ok");
  // downloaded_bytes records the reported count 123, not the file's size.
  EXPECT_EQ(r.downloaded_bytes, 123u);
  EXPECT_EQ(r.local_path, good);
  EXPECT_EQ(store->deletable(10).size(), 1u) << "deletable before it is filed";

  // size_bytes 0: the reported count with no tolerance.
  EXPECT_EQ(store->record_download("unknown-size", good, good_size + 1)->verdict, "sizemismatch");
  EXPECT_EQ(store->record_download("unknown-size", good, good_size)->state, ItemState::verified);

  const auto bad = store->record_download("bad", cut, 3000).value();
  EXPECT_EQ(bad.state, ItemState::failed);
  EXPECT_EQ(bad.verdict, "truncated");
  // 5008 is the 5000-byte payload plus the box's 8-byte header; what remains is 3000 less the 20
  // and 9 bytes of the two boxes before mdat.
  EXPECT_EQ(bad.detail, "box 'mdat' claims 5008 bytes but only " + std::to_string(3000 - 20 - 9) + " remain");

  // A failed download keeps an approval already given.
  ASSERT_EQ(store->record_download("approved-before", good, good_size)->state, ItemState::verified);
  EXPECT_EQ(store->set_approved({"approved-before"}, true), 1u);
  const auto now_bad = store->record_download("approved-before", cut, 3000).value();
  EXPECT_EQ(now_bad.state, ItemState::failed);
  EXPECT_TRUE(now_bad.approved);

  EXPECT_FALSE(store->record_download("nobody", good, 1).has_value());
}

TEST_F(RescueQueue, RequestsApprovalsAndDeletion) {
  Item deleted = fx::with_state(fx::item("gone", 10), ItemState::deleted);
  Item failed = fx::with_state(fx::item("failed", 10), ItemState::failed);
  failed.local_path = "/dl/f.jpg";
  failed.verdict = "truncated";
  failed.detail = "cut";
  failed.downloaded_bytes = 9;
  failed.attempts = 2;
  Item verified = fx::with_state(fx::item("saved", 10), ItemState::verified);
  verified.local_path = "/dl/s.jpg";
  auto store = fx::store_with({deleted, failed, verified, fx::item("pending", 10)}, file);

  // A request for a key the store does not know queues nothing but still raises the revision by
  // one.
  const auto rev = store->revision();
  EXPECT_EQ(store->request({"nothing-known"}, "/d", false), 0u);
  EXPECT_EQ(store->revision(), rev + 1);
  // Of the three, the deleted item is not queued, so the count is 2.
  EXPECT_EQ(store->request({"gone", "failed", "saved"}, "/d", true), 2u);
  const auto items = store->all();
  EXPECT_EQ(items[0].state, ItemState::deleted);
  // A failed item is requeued with its download record, verdict, detail and attempts cleared.
  EXPECT_EQ(items[1].state, ItemState::queued);
  EXPECT_EQ(items[1].local_path, "");
  EXPECT_EQ(items[1].verdict, "");
  EXPECT_EQ(items[1].detail, "");
  EXPECT_EQ(items[1].downloaded_bytes, 0u);
  EXPECT_EQ(items[1].attempts, 0u);
  EXPECT_EQ(items[2].state, ItemState::queued);
  EXPECT_EQ(items[2].local_path, "/dl/s.jpg") << "a verified item keeps its download until a new one";
  // The delete_after of this request reaches the requeued verified item.
  EXPECT_TRUE(items[2].delete_after);

  // set_approved counts a deleted item, even when setting false, but not a pending one.
  EXPECT_EQ(store->set_approved({"pending"}, true), 0u);
  EXPECT_EQ(store->set_approved({"gone"}, false), 1u);
  EXPECT_EQ(store->mark_deleted({"pending"}), 0u);
}

TEST_F(RescueQueue, MarkDeletedNeedsApproval) {
  auto store = fx::store_with({fx::with_state(fx::item("v", 10), ItemState::verified)}, file);
  // Without approval mark_deleted does nothing and the item stays verified.
  EXPECT_EQ(store->mark_deleted({"v"}), 0u);
  EXPECT_EQ(store->all()[0].state, ItemState::verified);
  EXPECT_EQ(store->set_approved({"v"}, true), 1u);
  EXPECT_EQ(store->mark_deleted({"v"}), 1u);
  EXPECT_EQ(store->all()[0].state, ItemState::deleted);
}

TEST_F(RescueQueue, Summary) {
  Item unset = fx::item("unset", 1);
  Item verified = fx::with_state(fx::item("v", 100), ItemState::verified);
  verified.downloaded_bytes = 150;
  Item deleted = fx::with_state(fx::item("d", 300), ItemState::deleted);
  deleted.downloaded_bytes = 200;
  auto store = fx::store_with({unset, fx::with_state(fx::item("p", 1), ItemState::pending), verified,
                               fx::with_state(fx::item("f", 1), ItemState::failed), deleted, fx::item("q", 1)},
                              file);
  store->request({"q"}, "/d", false);
  // The unset item counts as pending along with p. bytes_verified takes downloaded_bytes (150, not
  // the size 100), while bytes_deleted takes size_bytes (300, not the 200 downloaded). The one
  // request after the load makes the revision 1.
  rescue::Summary want{.revision = store->revision(),
                       .total = 6,
                       .pending = 2,
                       .queued = 1,
                       .verified = 1,
                       .failed = 1,
                       .deleted = 1,
                       .bytes_verified = 150,
                       .bytes_deleted = 300};
  EXPECT_EQ(store->summary(), want);
  EXPECT_EQ(
      base::to_json(want),
      R"({"revision":1,"total":6,"pending":2,"queued":1,"verified":1,"failed":1,"deleted":1,"bytes_verified":150,"bytes_deleted":300})");
}

}  // namespace
