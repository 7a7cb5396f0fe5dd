/*
 * Tests QVExportImageDatasource against a fake source list that SetUp installs as the shared one
 * and TearDown removes. A datasource made with paths hands them to that list. Later adds reach the
 * list only for paths not yet open. Temp paths are kept apart from the open ones. A deletion
 * notice makes the datasource take the list's paths and tell its delegate, and it stops once the
 * datasource is destroyed.
 */
#include "Ombrel/Classes/Application/MainWindow/QVExportImageDatasource.h"

#include <gtest/gtest.h>

#include "Ombrel/Classes/Business/QVApp.h"

namespace {

using Paths = std::vector<std::string>;

// Records each call so tests can check what reached the list: `cleaned` holds every cleanCache
// flag in order, `added` each batch.
class FakeSourceList : public QVExportImageSourceList {
 public:
  Paths imagesPaths() const override { return list; }
  void setImagesPaths(const Paths& paths, bool cleanCache) override {
    list = paths;
    cleaned.push_back(cleanCache);
  }
  void addImageWithPaths(const Paths& paths) override {
    added.push_back(paths);
    list.insert(list.end(), paths.begin(), paths.end());
  }
  // Drops any path containing "bad" and keeps the order of the rest; the alerts are not used.
  Paths validatedFilenames(const Paths& paths, const QVBeforeValidationAlerts&) const override {
    Paths valid;
    for (const auto& p : paths) {
      if (p.find("bad") == std::string::npos) valid.push_back(p);
    }
    return valid;
  }
  Paths list;
  std::vector<bool> cleaned;
  std::vector<Paths> added;
};

// Keeps a copy of the datasource's paths at each change, empty when it has none.
class DatasourceRecorder : public QVExportImageDatasourceDelegate {
 public:
  void exportImagePathsDidChange(QVExportImageDatasource* datasource) override {
    seen.push_back(datasource->pathsOrEmpty());
  }
  std::vector<Paths> seen;
};

class QVExportImageDatasourceTest : public testing::Test {
 protected:
  // Must run before any datasource is built, since the constructor hands its paths to the shared
  // list.
  void SetUp() override { QVExportImageSourceList::setShared(source); }
  void TearDown() override { QVExportImageSourceList::setShared(nullptr); }
  std::shared_ptr<FakeSourceList> source = std::make_shared<FakeSourceList>();
};

}  // namespace

TEST_F(QVExportImageDatasourceTest, StartsTheSourceListWithoutCleaningAndAddsOnlyNewPaths) {
  QVExportImageDatasource list({"/a.jpg", "/b.jpg"});
  EXPECT_EQ(source->list, (Paths{"/a.jpg", "/b.jpg"}));
  // One setImagesPaths call, with cleanCache false.
  EXPECT_EQ(source->cleaned, (std::vector<bool>{false}));
  // A path already open is neither added again nor handed to the source list; two equal new paths
  // of one batch both stay.
  list.addPaths({"/b.jpg", "/c.jpg", "/c.jpg"});
  EXPECT_EQ(*list.paths(), (Paths{"/a.jpg", "/b.jpg", "/c.jpg", "/c.jpg"}));
  ASSERT_EQ(source->added.size(), 1u);
  // Only the new paths went to the list, duplicates within the batch included.
  EXPECT_EQ(source->added[0], (Paths{"/c.jpg", "/c.jpg"}));
  list.addPaths({"/a.jpg"});
  // A batch with nothing new makes no call at all.
  EXPECT_EQ(source->added.size(), 1u);
  // A cleared list takes exactly the added paths.
  list.clear();
  EXPECT_FALSE(list.paths().has_value());
  list.addPaths({"/d.jpg", "/a.jpg"});
  EXPECT_EQ(*list.paths(), (Paths{"/d.jpg", "/a.jpg"}));
}

TEST_F(QVExportImageDatasourceTest, TempPathsAndValidation) {
  QVExportImageDatasource list({"/a.jpg"});
  list.saveTempPath(std::nullopt);
  EXPECT_FALSE(list.tempPaths().has_value());
  list.saveTempPath("/x.jpg");
  EXPECT_EQ(*list.tempPaths(), (Paths{"/x.jpg"}));
  list.saveTempPath(std::nullopt);  // none leaves the saved one
  EXPECT_EQ(*list.tempPaths(), (Paths{"/x.jpg"}));
  list.clearTempPaths();
  EXPECT_FALSE(list.tempPaths().has_value());
  // The result matches the fake's filter, so the static check goes through the shared list.
  EXPECT_EQ(QVExportImageDatasource::validateFilenames({"/1.jpg", "/bad.jpg", "/2.jpg"}), (Paths{"/1.jpg", "/2.jpg"}));
}

TEST_F(QVExportImageDatasourceTest, ADeletionTakesTheSourceListOverAndTellsTheDelegate) {
  DatasourceRecorder recorder;
  {
    QVExportImageDatasource list({"/a.jpg", "/b.jpg", "/c.jpg"});
    list.setDelegate(&recorder);
    // The fake's list is set directly to stand for the list after a deletion; the post makes the
    // datasource take it over.
    source->list = {"/a.jpg", "/c.jpg"};
    qv::NotificationCenter::defaultCenter().post(kQVAppDidDeleteSourceItemNotification);
    EXPECT_EQ(*list.paths(), (Paths{"/a.jpg", "/c.jpg"}));
    source->list.clear();
    qv::NotificationCenter::defaultCenter().post(kQVAppDidDeleteSourceItemNotification);
    EXPECT_TRUE(list.paths()->empty());
  }
  // Both posts inside the scope reached the delegate.
  ASSERT_EQ(recorder.seen.size(), 2u);
  EXPECT_EQ(recorder.seen[0], (Paths{"/a.jpg", "/c.jpg"}));
  // Once the list is gone it stops listening.
  qv::NotificationCenter::defaultCenter().post(kQVAppDidDeleteSourceItemNotification);
  EXPECT_EQ(recorder.seen.size(), 2u);
}
