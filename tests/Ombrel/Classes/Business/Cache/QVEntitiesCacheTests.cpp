#include "Ombrel/Classes/Business/Cache/QVEntitiesCache.h"

#include <gtest/gtest.h>

#include <atomic>

#include "Ombrel/Classes/Business/Cache/QVFreedPages.h"
#include "QVPlatform/Additions.h"
#include "rova/Heap.h"
#include "rova/ImageData.h"
#include "rova/LargeBufferReuse.h"

namespace {

// An entity whose cost the test chooses.
class WeighedEntity : public QVEntity {
 public:
  explicit WeighedEntity(uint64_t cost) : cost_(cost) {}
  static const QVEntityClass& cls() {
    static const QVEntityClass info{"WeighedEntity", [] { return std::make_shared<WeighedEntity>(0); }};
    return info;
  }
  QVEntityClassRef entityClass() const override { return &cls(); }
  uint64_t cost() const override { return cost_; }

 private:
  uint64_t cost_;
};

QVEntityRef weighing(uint64_t cost) { return std::make_shared<WeighedEntity>(cost); }

constexpr uint64_t kThreshold = kQVEntitiesCacheEvictionThreshold;
constexpr uint64_t kTarget = kQVEntitiesCacheEvictionTarget;

TEST(QVEntitiesCacheTest, ThresholdsKeepAHundredsOfPhotosSessionWellBelowTwoGigabytes) {
  // An image entity's cost counts its encoded bytes and the decoded image beside them.
  EXPECT_LE(2 * kThreshold, 1'500'000'000u);
  EXPECT_LT(kTarget, kThreshold);
}

TEST(QVEntitiesCacheTest, EvictsOldestFirstOnlyOnceTheThresholdIsReached) {
  QVEntitiesCache cache;
  cache.setObject(weighing(kThreshold / 2), "old");
  cache.setObject(weighing(kThreshold / 2 - 1), "middle");
  EXPECT_EQ(cache.totalCost(), kThreshold - 1);
  EXPECT_EQ(cache.count(), 2u);

  // One more byte: the oldest goes, and that already brings the total below the target.
  cache.setObject(weighing(1), "new");
  EXPECT_FALSE(cache.containsKey("old"));
  EXPECT_TRUE(cache.containsKey("middle"));
  EXPECT_TRUE(cache.containsKey("new"));
  EXPECT_EQ(cache.totalCost(), kThreshold / 2);
  EXPECT_LT(cache.totalCost(), kTarget);
}

TEST(QVEntitiesCacheTest, ALookUpProtectsAKeyFromTheNextPass) {
  QVEntitiesCache cache;
  const uint64_t third = kThreshold / 3;
  cache.setObject(weighing(third), "a");
  cache.setObject(weighing(third), "b");
  ASSERT_TRUE(cache.objectForKeyedSubscript("a"));
  // A look-up of a key that holds nothing leaves a touch that eviction passes over.
  EXPECT_EQ(cache.objectForKeyedSubscript("nothing"), nullptr);
  cache.setObject(weighing(third + 10), "c");
  EXPECT_TRUE(cache.containsKey("a"));
  EXPECT_FALSE(cache.containsKey("b"));
  EXPECT_TRUE(cache.containsKey("c"));
}

TEST(QVEntitiesCacheTest, FreeEntitiesAreNeverEvictedAndNeverCounted) {
  QVEntitiesCache cache;
  cache.setObject(weighing(0), "faces");
  cache.setObject(weighing(kThreshold - 1), "big");
  EXPECT_EQ(cache.totalCost(), kThreshold - 1);
  // An entity as big as the threshold on its own goes after every older one of non-zero cost.
  cache.setObject(weighing(kThreshold), "huge");
  EXPECT_TRUE(cache.containsKey("faces"));
  EXPECT_FALSE(cache.containsKey("big"));
  EXPECT_FALSE(cache.containsKey("huge"));
  EXPECT_EQ(cache.totalCost(), 0u);
}

TEST(QVEntitiesCacheTest, AReplacedEntityNoLongerCounts) {
  QVEntitiesCache cache;
  cache.setObject(weighing(kThreshold - 10), "a");
  cache.setObject(weighing(5), "a");
  EXPECT_EQ(cache.totalCost(), 5u);
  cache.setObject(weighing(kThreshold - 10), "b");
  EXPECT_TRUE(cache.containsKey("a"));
  EXPECT_TRUE(cache.containsKey("b"));
  cache.setObject(nullptr, "a");
  cache.setObject(weighing(1), "");
  EXPECT_EQ(cache.totalCost(), kThreshold - 5);
}

TEST(QVEntitiesCacheTest, CleansByPathKeyAndWhole) {
  QVEntitiesCache cache;
  const std::string a = qv::md5("/p/a.jpg"), b = qv::md5("/p/b.jpg");
  for (const auto& key : {a + "_QVImageThumbEntity", a + "_QVProcessedPreviewEntity", b + "_QVImageThumbEntity",
                          b + "_QVProcessedPreviewEntity"})
    cache.setObject(weighing(10), key);
  cache.cleanCacheForPath("/p/a.jpg");
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_FALSE(cache.containsKey(a + "_QVImageThumbEntity"));
  cache.cleanCacheForKey(b + "_QVImageThumbEntity");
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_EQ(cache.totalCost(), 10u);
  cache.cleanCache();
  EXPECT_EQ(cache.count(), 0u);
  EXPECT_EQ(cache.totalCost(), 0u);
}

}  // namespace

// The pages an eviction frees go back to the system only when no image task is under way: while
// photos are being decoded and enhanced the next one would have them cleared and mapped afresh.
TEST(QVEntitiesCacheTest, PagesAnEvictionFreesGoBackOnceNoTaskIsUnderWay) {
  ASSERT_EQ(QVFreedPages::workUnderWay(), 0);
  std::atomic<int> handedBack{0};
  QVFreedPages::setHandBack([&] { ++handedBack; });
  QVEntitiesCache cache;
  {
    QVFreedPages::Work first, second;
    cache.setObject(weighing(kThreshold), "a");
    cache.setObject(weighing(kThreshold), "b");  // evicts "a"
    EXPECT_FALSE(cache.containsKey("a"));
    EXPECT_EQ(handedBack.load(), 0) << "not while photos' work would take the pages again";
    first.end();
    first.end();
    EXPECT_EQ(QVFreedPages::workUnderWay(), 1);
    EXPECT_EQ(handedBack.load(), 0);
  }
  EXPECT_EQ(handedBack.load(), 1) << "once, when the last task ended";
  {
    QVFreedPages::Work idle;
  }
  EXPECT_EQ(handedBack.load(), 1) << "a task ending with nothing freed hands nothing back";
  cache.setObject(weighing(kThreshold), "c");  // evicts "b" with no task under way
  EXPECT_FALSE(cache.containsKey("b"));
  EXPECT_EQ(handedBack.load(), 2) << "at once";

  // A heap whose free blocks already pass what it keeps of its free top hands them back even while
  // photos are being worked on: a long busy session does not keep every page it ever freed.
  size_t freeBytes = rova::kHeapTrimBytes;
  QVFreedPages::setFreeBytes([&] { return freeBytes; });
  {
    QVFreedPages::Work busy;
    cache.setObject(weighing(kThreshold), "d");  // evicts "c"
    EXPECT_FALSE(cache.containsKey("c"));
    EXPECT_EQ(handedBack.load(), 2) << "the heap keeps no more than its bound";
    freeBytes = rova::kHeapTrimBytes + 1;
    cache.setObject(weighing(kThreshold), "e");  // evicts "d"
    EXPECT_FALSE(cache.containsKey("d"));
    EXPECT_EQ(handedBack.load(), 3) << "past the bound: at once, while the task is still under way";
  }
  EXPECT_EQ(handedBack.load(), 3) << "nothing left to hand back when the task ended";
  QVFreedPages::setFreeBytes(nullptr);
  QVFreedPages::setHandBack(nullptr);
}

// While photos' work is under way, a buffer past malloc's largest mapping (a 12 MP photo's preview
// in floats) is kept when freed and taken again by the next photo's, instead of mapped and cleared
// afresh; once the last task has ended, none is kept.
TEST(QVEntitiesCacheTest, LargeBuffersAreKeptForTheNextPhotoWhileARunIsUnderWay) {
  ASSERT_EQ(QVFreedPages::workUnderWay(), 0);
  ASSERT_EQ(rova::LargeBufferReuse::keptBytes(), 0u);
  const size_t bytes = size_t(2000) * 1500 * 12;
  ASSERT_GT(bytes, rova::detail::kLargePixelBufferBytes);
  {
    // One photo's task alone keeps nothing (its fresh buffers keep the huge-page hint).
    QVFreedPages::Work alone;
    void* buffer = rova::detail::allocatePixels(bytes);
    ASSERT_NE(buffer, nullptr);
    rova::detail::freePixels(buffer, bytes);
    EXPECT_EQ(rova::LargeBufferReuse::keptBytes(), 0u) << "kept for a task alone";
    EXPECT_FALSE(rova::detail::reusesPixels());
    // The next photo's task queued beside it: a run.
    QVFreedPages::Work next;
    void* first = rova::detail::allocatePixels(bytes);
    ASSERT_NE(first, nullptr);
    rova::detail::freePixels(first, bytes);
    EXPECT_GE(rova::LargeBufferReuse::keptBytes(), bytes);
    const uint64_t reused = rova::LargeBufferReuse::reusedBuffers();
    alone.end();
    void* second = rova::detail::allocatePixels(bytes);
    EXPECT_EQ(second, first) << "the next photo's buffer is the one kept, the run's last task still under way";
    EXPECT_EQ(rova::LargeBufferReuse::reusedBuffers(), reused + 1);
    rova::detail::freePixels(second, bytes);
  }
  EXPECT_EQ(rova::LargeBufferReuse::keptBytes(), 0u) << "nothing kept once the work is over";
  EXPECT_EQ(rova::LargeBufferReuse::keptBuffers(), 0u);
}
