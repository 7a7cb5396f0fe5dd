// The processor's layer stack over a real engine processor: the engine's flat list follows the
// model after every operation, names, activation and removal rules, and preset layers.
#include <gtest/gtest.h>

#include "QVCore/ImageProcessing/Effects/QVIPEffect.h"
#include "QVCore/ImageProcessing/Layers/QVIPEffectsProvider.h"
#include "QVCore/ImageProcessing/Layers/QVIPLayerFactory.h"
#include "QVCore/ImageProcessing/Processor/ProcessorStackTestSupport.h"
#include "QVCore/ImageProcessing/Processor/ProcessorTestSupport.h"
#include "QVCore/Model/Entities/QVLayerState.h"

using namespace solvane::test;
using LayerPtr = std::shared_ptr<QVIPLayer>;

namespace {

// Adds nothing to ProcessorStackTest; every test here works on the `processor` that fixture
// provides, and expectEngineMatchesModel is re-checked after each change to the stack.
struct LayerStackTest : ProcessorStackTest {};

TEST_F(LayerStackTest, EngineListFollowsTheModelAfterEveryOperation) {
  auto& p = *processor;
  expectEngineMatchesModel(p);
  auto a = p.createLayer();
  auto b = p.createLayer();
  auto c = p.createLayerAtIndex(0);
  expectEngineMatchesModel(p);
  // createLayer appends at the top, while createLayerAtIndex(0) inserts at the bottom, so the
  // three layers end up in the order c, a, b.
  EXPECT_EQ(p.layers(), (std::vector<LayerPtr>{c, a, b}));

  // A layer with a subtree, inserted in the middle: the subtree goes with it, one level down.
  auto withChildren = QVIPLayerFactory::layer();
  withChildren->setLayers({catalogueLayer("ExposureAdjustmentLayer"), catalogueLayer("SharpenAdjustmentLayer")});
  // Index 1 puts the new layer between c and a, making a stack of c, withChildren, a, b.
  p.addLayer(withChildren, 1);
  expectEngineMatchesModel(p);

  // With four layers, index 3 is the top, so withChildren and its two sublayers move up past a and
  // b together.
  p.moveLayer(withChildren, 3);
  expectEngineMatchesModel(p);
  p.removeLayer(a);
  expectEngineMatchesModel(p);
  // The sharpen layer carries a single ROVASharpenEffect and no sublayers.
  auto sharpen = p.createSharpenLayerWithLevel(2, 1);
  ASSERT_TRUE(sharpen);
  ASSERT_EQ(sharpen->effects().size(), 1u);
  EXPECT_EQ(sharpen->effects()[0]->identifier(), "ROVASharpenEffect");
  EXPECT_TRUE(sharpen->subLayers().empty());
  expectEngineMatchesModel(p);
  // A zero level gives no layer at all, not an empty layer.
  EXPECT_EQ(p.createSharpenLayerWithLevel(0, 0), nullptr);

  // Applying a preset to a layer that is already in the stack tags that layer with the preset
  // UUID.
  p.applyPresetWithLayers({catalogueLayer("ExposureAdjustmentLayer")}, std::string("preset-1"), c);
  EXPECT_EQ(c->presetUUID(), std::optional<std::string>("preset-1"));
  expectEngineMatchesModel(p);
  // The check below only holds if the applied list ends up as the single sublayer of the new top
  // layer.
  p.applyLayers({catalogueLayer("SharpenAdjustmentLayer")});
  EXPECT_EQ(p.layers().back()->subLayers().size(), 1u);
  expectEngineMatchesModel(p);
  p.removeLastLayer();
  // Removes the top layer and then the bottom one, so both ends of the engine list are exercised.
  p.removeLayer(p.layers().front());
  expectEngineMatchesModel(p);
}

TEST_F(LayerStackTest, NewLayersTakeTheNextFreeNumber) {
  auto& p = *processor;
  EXPECT_EQ(p.createLayer()->name(), "Adjustment Layer 1");
  p.layers()[0]->setName("Adjustment Layer 3");
  // The next number is the highest existing number plus one. After the rename the top-level
  // numbers are 3 and none, so the result is 4, and the free numbers 1 and 2 are not reused.
  EXPECT_EQ(p.createLayer()->name(), "Adjustment Layer 4");
  p.layers()[1]->setName("Adjustment Layer x");  // no number: counts as 0
  // Layer 4 was renamed to "x", so the highest number is still 3 and the next name is still 4.
  EXPECT_EQ(p.incrementedLayerName("Adjustment Layer", 1), "Adjustment Layer 4");
  // Sublayers are not looked at.
  p.layers()[0]->setLayers({[] {
    auto l = QVIPLayerFactory::layer();
    l->setName("Adjustment Layer 9");
    return l;
  }()});
  // The sublayer named 9 does not raise the result, which stays at 4.
  EXPECT_EQ(p.incrementedLayerName("Adjustment Layer", 1), "Adjustment Layer 4");
  EXPECT_EQ(p.layerNameWithNumber(7), "Adjustment Layer 7");

  auto beach = p.createOriginalImageLayerAtIndex(0, "Beach");
  // The first original-image layer with this base gets 2 and the next one gets 3, so numbering for
  // "Beach" starts above 1.
  EXPECT_EQ(beach->name(), "Beach 2");
  EXPECT_EQ(p.createOriginalImageLayerAtIndex(0, "Beach")->name(), "Beach 3");
  // A new original-image layer shares the initial layer's history texture name.
  EXPECT_EQ(beach->historyTextureName(), p.initialLayer()->historyTextureName());
  expectEngineMatchesModel(p);
}

TEST_F(LayerStackTest, AddingRefusesNullAndIndexesPastTheEnd) {
  auto& p = *processor;
  p.createLayer();
  NotificationLog added(kQVImageProcessorLayersListDidChange);
  p.addLayer(nullptr, 0);
  // With one layer, index 2 is count + 1 and is refused. The null layer is refused too, and
  // neither attempt posts a notification.
  p.addLayer(QVIPLayerFactory::layer(), 2);  // count + 1
  EXPECT_EQ(p.layers().size(), 1u);
  auto top = QVIPLayerFactory::layer();
  p.addLayer(top, 1);  // count: appends
  ASSERT_EQ(p.layers().size(), 2u);
  EXPECT_EQ(p.layers()[1], top);
  // Only the successful append posts, and it reports index 1 as the added index.
  ASSERT_EQ(added.posts.size(), 1u);
  EXPECT_EQ(added.posts[0].info(kQVImageProcessorAddedLayersIndexes).asInt(-1), 1);
}

TEST_F(LayerStackTest, ActivationMarksEveryLayerAtOrBelowTheActiveOne) {
  auto& p = *processor;
  for (int i = 0; i < 4; ++i) p.createLayer();
  auto list = p.layers();
  p.setActiveLayer(list[1]);
  expectActiveFlags(p);
  EXPECT_TRUE(list[1]->isActive());
  // Higher indexes sit above lower ones, so list[2], above the active list[1], is not active.
  EXPECT_FALSE(list[2]->isActive());
  // A layer outside the stack is not activated.
  p.setActiveLayer(QVIPLayerFactory::layer());
  // Activating a layer that is not in the stack leaves the previous active layer in place.
  EXPECT_EQ(p.activeLayer(), list[1]);
}

TEST_F(LayerStackTest, RemovalRules) {
  struct Case {
    const char* what;
    size_t active, removed;
    // activeAfter indexes the list captured before the removal. For example, when active 0 is
    // removed, list[1] slides into slot 0 and becomes active.
    size_t activeAfter;  // index in the original list
  };
  const Case cases[] = {
      {"active at 0: the layer moving into 0", 0, 0, 1},
      {"active at 3: the one below", 3, 3, 2},
      {"another layer: the active stays", 2, 0, 2},
      {"a layer above the active", 1, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh processor, so one case's removal never changes the next case's stack.
    auto p = loadedProcessor();
    for (int i = 0; i < 4; ++i) p->createLayer();
    auto list = p->layers();
    p->setActiveLayer(list[c.active]);
    NotificationLog removed(kQVImageProcessorLayersListDidChange);
    p->removeLayer(list[c.removed]);
    EXPECT_EQ(p->activeLayer(), list[c.activeAfter]);
    ASSERT_EQ(removed.posts.size(), 1u);
    // The removal notification carries the index the layer had before it was removed.
    EXPECT_EQ(removed.posts[0].info(kQVRemovedLayersIndexes).asInt(-1), int64_t(c.removed));
    expectActiveFlags(*p);
    expectEngineMatchesModel(*p);
  }

  // The last remaining layer stays; a layer outside the stack is ignored.
  auto p = loadedProcessor();
  auto only = p->createLayer();
  // With one layer left, canRemoveLayer is false, and the removeLayer call that follows has no
  // effect either.
  EXPECT_FALSE(p->canRemoveLayer(only));
  p->removeLayer(only);
  p->removeLayer(QVIPLayerFactory::layer());
  EXPECT_EQ(p->layers().size(), 1u);

  // Removing the edited layer clears it.
  auto second = p->createLayer();
  p->setEditedLayer(second);
  EXPECT_EQ(p->editedLayer(), second);
  p->removeLayer(second);
  // Removing the edited layer clears editedLayer to null.
  EXPECT_EQ(p->editedLayer(), nullptr);
}

TEST_F(LayerStackTest, DuplicateGoesAboveTheSourceAndBecomesActive) {
  auto& p = *processor;
  for (int i = 0; i < 4; ++i) p.createLayer();
  // Index 2 of four fresh layers is "Adjustment Layer 3".
  auto source = p.layers()[2];
  source->setLayers({catalogueLayer("ExposureAdjustmentLayer")});
  source->setAmount(0.4);
  NotificationLog added(kQVImageProcessorLayersListDidChange);
  p.duplicateLayer(source);
  auto list = p.layers();
  ASSERT_EQ(list.size(), 5u);
  // The copy sits at index 3, directly above the source at index 2.
  auto copy = list[3];
  EXPECT_NE(copy, source);
  EXPECT_EQ(copy->name(), "Copy of Adjustment Layer 3");
  EXPECT_FLOAT_EQ(float(copy->amount()), 0.4f);
  ASSERT_EQ(copy->subLayers().size(), 1u);
  // The sublayers are new objects, not shared with the source.
  EXPECT_NE(copy->subLayers()[0], source->subLayers()[0]);
  EXPECT_EQ(p.activeLayer(), copy);
  ASSERT_EQ(added.posts.size(), 1u);
  EXPECT_EQ(added.posts[0].info(kQVImageProcessorAddedLayersIndexes).asInt(-1), 3);
  EXPECT_TRUE(p.notify());
  expectEngineMatchesModel(p);
  // Duplicating a layer that is not in the stack adds nothing.
  p.duplicateLayer(QVIPLayerFactory::layer());  // not in the stack
  EXPECT_EQ(p.layers().size(), 5u);
}

TEST_F(LayerStackTest, PresetLayersOnTheInitialLayerRender) {
  auto& p = *processor;
  const CGRect whole = CGRectMake(0, 0, 400, 300);
  Delivery before;
  p.processImageWithParams(request(whole, CGSizeMake(400, 300), false), before.completion());
  ASSERT_TRUE(before.image);

  auto exposure = catalogueLayer("ExposureAdjustmentLayer");
  ASSERT_FALSE(exposure->effects().empty());
  auto parameter = exposure->effects()[0]->parameters().at(0);
  // Setting the first exposure parameter to its maximum makes the preset change the render
  // noticeably.
  parameter->setValue(parameter->maxValue());
  p.applyPresetWithLayers({exposure}, std::string("preset-uuid"), p.initialLayer());
  ASSERT_FALSE(p.initialLayer()->subLayers().empty());
  // The preset layer is appended last among the initial layer's sublayers.
  EXPECT_EQ(p.initialLayer()->subLayers().back(), exposure);  // above the picture's own develop layer
  EXPECT_FALSE(p.isNotifyAsync());                            // put back afterwards
  expectEngineMatchesModel(p);

  Delivery after;
  p.processImageWithParams(request(whole, CGSizeMake(400, 300), false), after.completion());
  ASSERT_TRUE(after.image);
  // The mean difference between the before and after renders must exceed 0.01, which shows the
  // preset reached the engine.
  EXPECT_GT(meanDifference(*before.image, *after.image), 0.01);
}

}  // namespace
