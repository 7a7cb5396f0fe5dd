// The layer's mask access over a real engine processor: create, copy, apply, empty tests, fitted
// sizes, the two-colour image, region previews with cancellation and brush-stack migration.
#include <gtest/gtest.h>

#include <future>

#include "QVCore/ImageProcessing/Layers/LayerTestSupport.h"
#include "QVCore/ImageProcessing/Layers/QVIPMask.h"
#include "QVCore/ImageProcessing/RovaBridge/QVIPImage.h"
#include "rova/layers/ImageLayer.h"

using namespace solvane::test;
using LayerPtr = std::shared_ptr<QVIPLayer>;

namespace {

// Exercises a QVIPLayer's mask access over a real TestProcessor, with a FakeMask standing in for
// the layer's mask so that its calls are logged instead of drawn. MaskAccessSetup builds the
// history, the processor and one layer over a w x h picture. Its constructor registers the fake
// maker with QVLayerMaskFactory and its destructor clears it again, so every mask a test touches
// must be made while its setup is alive. Work the layer queues reaches the engine only after
// drain(), so most checks follow a drain. The fake's log and stack let tests see which mask steps
// ran and in what order.
class FakeMask : public QVLayerMaskProtocol {
 public:
  void setParent(std::weak_ptr<QVParentProtocol>) override {}
  void finishDrawing() override { log.push_back("finishDrawing"); }
  void createBrushController() override {}
  void saveMaskForce(bool) override { log.push_back("saveMask"); }
  void saveMaskForceWithIgnoreHistoryMaskName() override { log.push_back("saveMaskForceWithIgnoreHistoryMaskName"); }
  std::optional<std::string> historyMaskName() const override { return std::nullopt; }
  void setHistoryMaskName(std::optional<std::string>) override {}
  qv::Array brushStack() const override { return stack; }
  void setBrushStack(std::optional<qv::Array> s) override { stack = s ? *s : qv::Array{}; }
  void clearMaskWithNextDelete(bool) override {}
  void updateMask() override { log.push_back("updateMask"); }
  void updateMaskDeleted(bool) override {}
  void resetState() override { log.push_back("resetState"); }
  std::vector<std::string> log;
  qv::Array stack;
};

// A processor whose picture is `w` x `h`, with one adjustment layer on top.
struct MaskAccessSetup {
  std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
  // The processor is made over this history, so steps the layer registers, such as the mask
  // enabled and disabled actions, show up in history->steps.
  std::shared_ptr<TestProcessor> processor = TestProcessor::make(history);
  LayerPtr layer = QVIPLayer::initWithDefaultSettings();

  MaskAccessSetup(int w, int h) {
    // Registered before the layer joins the processor, so every mask this layer makes is a
    // FakeMask, which mask() relies on for its unchecked static_cast.
    QVLayerMaskFactory::registerMaker([] { return std::make_shared<FakeMask>(); });
    addLayerOverPicture(*processor, layer, w, h);
  }
  // Clearing the maker keeps this fake from leaking into later tests that register their own
  // maker.
  ~MaskAccessSetup() { QVLayerMaskFactory::registerMaker(nullptr); }
  // Valid only while the layer holds a mask made by the fake maker; before createMask, or with
  // another maker, the cast has no FakeMask behind it.
  FakeMask& mask() { return static_cast<FakeMask&>(*layer->mask()); }
  void drain() {
    // Processing-queue work is waited for first, then the main executor runs what was posted
    // meanwhile, such as apply callbacks and notifications.
    processor->waitForQueue();
    qv::MainExecutor::shared().runUntilIdle();
  }
};

QVIPMask::Ptr filled(float value, int w, int h) {
  // Every one of the w * h values is `value`; for example filled(1, 4, 2) gives eight ones.
  return QVIPMask::make(std::make_shared<std::vector<float>>(size_t(w * h), value), CGSizeMake(w, h));
}

}  // namespace

TEST(MaskAccess, CreateCopyApplyAndEmptyTests) {
  MaskAccessSetup f(4, 2);
  // A new layer has no mask to copy and counts as empty.
  EXPECT_FALSE(f.layer->getMask());
  EXPECT_TRUE(f.layer->isMaskEmpty());
  f.layer->createMask();
  auto copy = f.layer->getMask();
  ASSERT_TRUE(copy && copy->hasBuffer());
  EXPECT_EQ(copy->size().width, 4);
  // createMask gives a buffer of w * h zeros, 8 for this 4 x 2 picture.
  EXPECT_EQ(*copy->buffer(), std::vector<float>(8, 0.f));
  EXPECT_TRUE(f.layer->isMaskEmpty());

  // Values at or below 0 are empty; one value of 0.001 is not.
  auto almost = filled(-0.5f, 4, 2);
  // The buffer is copied into a vector the test owns, so index 5 can be changed later and the same
  // values applied again.
  auto values = std::make_shared<std::vector<float>>(*almost->buffer());
  almost->setBuffer(values);
  // Every value here is -0.5, which still counts as empty.
  f.layer->applyMask(almost, nullptr);
  f.drain();
  EXPECT_TRUE(f.layer->isMaskEmpty());
  (*values)[5] = 0.001f;
  f.layer->applyMask(QVIPMask::make(values, CGSizeMake(4, 2)), nullptr);
  f.drain();
  EXPECT_FALSE(f.layer->isMaskEmpty());
  // Index 5 is row 1, column 1 of the 4-wide buffer, and its value reaches the layer unchanged.
  EXPECT_EQ(f.layer->getMask()->buffer()->at(5), 0.001f);
  // A buffer shorter than its size: the rest reads as 0.
  f.layer->applyMask(QVIPMask::make(std::make_shared<std::vector<float>>(3, 1.f), CGSizeMake(4, 2)), nullptr);
  f.drain();
  // Three values for a 4 x 2 size: the first three keep 1 and the other five read as 0.
  EXPECT_EQ(*f.layer->getMask()->buffer(), (std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0}));

  // A mask without buffer removes the engine mask and reports before the callback.
  NotificationRecorder recorder(f.layer->mask().get(), {kQVLayerMaskDidChangeNotification});
  std::vector<std::string> order;
  f.mask().log.clear();
  f.layer->applyMask(QVIPMask::make(nullptr, CGSizeMake(4, 2)), [&] {
    order.push_back("callback after " + std::to_string(recorder.received.size()) + " notification");
  });
  f.drain();
  EXPECT_FALSE(f.layer->hasMask());
  EXPECT_FALSE(f.layer->cppLayer()->hasMask());
  EXPECT_EQ(order, std::vector<std::string>{"callback after 1 notification"});
  // Removal drives the mask in this order: finish drawing, reset state, then save.
  EXPECT_EQ(f.mask().log, (std::vector<std::string>{"finishDrawing", "resetState", "saveMask"}));
  // The processor's last report carries the mask-change flag as true.
  EXPECT_EQ(f.processor->reports.back().info[kQVLayerMaskDidChangeNotification].asBool(), true);
}

TEST(MaskAccess, SwitchingTheMaskOffKeepsItsPixels) {
  MaskAccessSetup f(4, 2);
  f.layer->setName("L");
  // Fills the new mask with 0.75; each loop step later checks that first value.
  f.layer->createMaskAndFillWith(0.75, true);
  int posted = 0;
  // Counts the enabled-state notifications this layer sends.
  auto token = qv::NotificationCenter::defaultCenter().addObserver(kQVLayerMaskDidChangeEnabledStateNotification,
                                                                   f.layer->notificationSender(),
                                                                   [&](const qv::Notification&) { ++posted; });
  const auto useMask = [&] {
    bool use = false;
    // The engine flag is read through the processing queue, and `use` is returned right after, so
    // the call with true is relied on to have run the block first.
    f.processor->performOnImageProcessingQueue([&] { use = f.layer->cppLayer()->isUseMask(); }, true);
    return use;
  };
  f.drain();
  // Baselines taken after setup has drained, so the counts below measure only the toggles.
  const size_t steps = f.history->steps.size(), reports = f.processor->reports.size();
  f.layer->setMaskEnabled(true);  // already on: nothing
  f.drain();
  EXPECT_EQ(f.history->steps.size(), steps);
  EXPECT_EQ(posted, 0);

  struct Step {
    bool enabled;
    const char* action;
  };
  // Off, then on again: each real change adds one history step named after the layer, for a total
  // of steps + 2.
  for (const Step& step : {Step{false, "L: Mask Disabled"}, Step{true, "L: Mask Enabled"}}) {
    SCOPED_TRACE(step.action);
    const int postedBefore = posted;
    f.layer->setMaskEnabled(step.enabled);
    EXPECT_EQ(f.layer->maskEnabled(), step.enabled);
    ASSERT_FALSE(f.history->steps.empty());
    EXPECT_EQ(f.history->steps.back().actionName, step.action);
    f.drain();
    EXPECT_EQ(useMask(), step.enabled);
    EXPECT_EQ(posted, postedBefore + 1);
    ASSERT_GT(f.processor->reports.size(), reports);
    EXPECT_EQ(f.processor->reports.back().child, f.layer);
    // A plain enable or disable report carries an empty change type.
    EXPECT_TRUE(f.processor->reports.back().info.changeType().empty());
    // The pixels stay with the layer either way.
    auto copy = f.layer->getMask();
    ASSERT_TRUE(copy && copy->hasBuffer());
    EXPECT_EQ(copy->buffer()->front(), 0.75f);
  }
  EXPECT_EQ(f.history->steps.size(), steps + 2);
}

TEST(MaskAccess, FittedSizesNeverReachZero) {
  struct Case {
    int w, h;
    CGSize expected;
  } cases[] = {{400, 200, {100, 50}}, {1000, 1, {100, 1}}};
  for (const auto& c : cases) {
    MaskAccessSetup f(c.w, c.h);
    CGSize fitted{};
    std::promise<void> done;
    f.layer->getMaskFittedToSize(CGSizeMake(100, 100), [&](CGSize s) {
      fitted = s;
      done.set_value();
    });
    // Blocks until the callback has set the promise, so the sizes are read only after it has run.
    done.get_future().wait();
    EXPECT_EQ(fitted.width, c.expected.width);
    EXPECT_EQ(fitted.height, c.expected.height);
  }
}

TEST(MaskAccess, TwoColourImageShowsForegroundWhereTheMaskIs) {
  MaskAccessSetup f(4, 2);
  // A size of zero width gives no image.
  EXPECT_FALSE(f.layer->getMaskImageWithBackgroundColor({0, 0, 1, 1}, {1, 0, 0, 1}, CGSizeMake(0, 10)));
  for (float value : {1.f, 0.f}) {
    // First all ones (all foreground), then all zeros (all background).
    f.layer->applyMask(filled(value, 4, 2), nullptr);
    f.drain();
    auto image = f.layer->getMaskImageWithBackgroundColor({0, 0, 1, 1}, {1, 0, 0, 1}, CGSizeMake(4, 2));
    ASSERT_TRUE(image);
    CGImageRef bitmap = image->CGImage();
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, 4u);
    for (size_t y = 0; y < 2; ++y)
      for (size_t x = 0; x < 4; ++x) {
        // Four bytes per pixel, read as red, green, blue and alpha.
        const uint8_t* p = bitmap->row(y) + 4 * x;
        EXPECT_EQ(p[0], value == 1.f ? 255 : 0);  // red foreground
        EXPECT_EQ(p[2], value == 1.f ? 0 : 255);  // blue background
        EXPECT_EQ(p[3], 255);
      }
  }
}

TEST(MaskAccess, ANewRegionRequestCancelsTheOneBefore) {
  MaskAccessSetup f(40, 20);
  f.layer->applyMask(filled(0.5f, 40, 20), nullptr);
  f.drain();
  // Hold the processing queue so both requests wait.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  // This blocking block is queued before both requests, so neither can start before the second one
  // cancels the first.
  f.processor->queue->addOperationWithBlock([opened] { opened.wait(); });
  struct Result {
    bool region = false, preview = false;
    CGSize regionSize{}, size{};
    int calls = 0;
  } first, second;
  // Each handler writes into the Result it was given by reference; first, second and none outlive
  // the operations.
  auto handler = [](Result& r) {
    return [&r](QVIPImagePtr region, QVIPImagePtr preview, CGRect, CGSize size) {
      ++r.calls;
      r.region = region != nullptr;
      r.preview = preview != nullptr;
      if (region) r.regionSize = region->size();
      r.size = size;
    };
  };
  auto op1 = f.layer->obtainMaskPreviewAtRoi(CGRectMake(0, 0, 20, 10), CGSizeMake(10, 5), handler(first));
  auto op2 = f.layer->obtainMaskPreviewAtRoi(CGRectMake(10, 5, 20, 10), CGSizeMake(8, 4), handler(second));
  // The first request is cancelled at once when the second is made, before any queued work runs.
  EXPECT_TRUE(op1->isCancelled());
  EXPECT_EQ(f.layer->obtainMaskPreviewOperation(), op2);
  gate.set_value();
  f.drain();
  EXPECT_EQ(first.calls, 1);
  EXPECT_FALSE(first.region || first.preview);
  // A cancelled request still calls its handler once, with no images but with the size it asked
  // for.
  EXPECT_EQ(first.size.width, 10);
  EXPECT_EQ(second.calls, 1);
  EXPECT_TRUE(second.region && second.preview);

  // Without a mask both images come back without data, of the asked size and 500 x 500.
  MaskAccessSetup bare(40, 20);
  Result none;
  bare.layer->obtainMaskPreviewAtRoi(CGRectMake(0, 0, 20, 10), CGSizeMake(10, 5), handler(none));
  bare.drain();
  EXPECT_TRUE(none.region && none.preview);
  // The region image without data takes the asked width, 10.
  EXPECT_EQ(none.regionSize.width, 10);
}

TEST(MaskAccess, BrushStrokesMigrateFromAnyLayerOfTheTree) {
  MaskAccessSetup f(4, 2);
  auto child = QVIPLayer::initWithDefaultSettings();
  f.layer->addLayer(child);
  f.drain();
  // No layer of the tree has strokes yet, so nothing migrates.
  EXPECT_FALSE(f.layer->migrateBrushStackToMask());
  child->createMask();
  // The stroke is put straight into the child's fake stack, so no drawing is needed.
  static_cast<FakeMask&>(*child->mask()).stack = qv::Array{qv::Dictionary{{"ID", "Stroke"}}};
  EXPECT_TRUE(f.layer->migrateBrushStackToMask());
  // Migration ends with a save of the child's mask that ignores its history mask name.
  EXPECT_EQ(static_cast<FakeMask&>(*child->mask()).log.back(), "saveMaskForceWithIgnoreHistoryMaskName");
}
