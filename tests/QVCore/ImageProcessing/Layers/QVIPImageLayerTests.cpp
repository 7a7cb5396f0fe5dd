// The image layer keeps its develop layer first; the first layer lends its processor's.
#include <gtest/gtest.h>

#include "QVCore/ImageProcessing/Layers/QVIPEffectsProvider.h"
#include "QVCore/ImageProcessing/Layers/QVIPImageLayer.h"
#include "QVCore/ImageProcessing/Layers/QVIPLayerFactory.h"
#include "QVCore/ImageProcessing/Layers/QVIPLayerFirst.h"
#include "QVCore/ImageProcessing/Processor/ProcessorTestSupport.h"

using namespace solvane::test;

namespace {

// Tests QVIPImageLayer and QVIPLayerFirst as QVIPLayerFactory makes them, layer type 3 and layer
// type 2. The helpers build a plain named layer, a develop adjustment layer from the shared
// effects provider, and a one-line summary of an image layer's sublayers. The tests check that the
// develop layer is made on first use, is hidden, stays first and stays the same object across
// setLayers, addLayers and a reset. They also check loading from files with cached EXIF, the first
// layer borrowing its processor's develop layer, and factory layers made over engine pixels.
std::shared_ptr<QVIPLayer> named(const std::string& name) {
  auto layer = QVIPLayerFactory::layer();
  layer->setName(name);
  return layer;
}

// Offered to setLayers and addLayers as a would-be develop layer; the image layer keeps its own
// develop object, and the tests expect only one develop layer afterwards.
std::shared_ptr<QVIPLayer> developCandidate() {
  return QVIPEffectsProvider::sharedEffectsProvider().makeAdjustmentLayerWithIdentifier(kQVDevelopLayerIdentifier);
}

// Any develop layer is written as "develop" whatever its name, so the expected strings do not
// depend on its name.
std::string names(const QVIPLayer& layer) {
  std::string out;
  for (const auto& sub : layer.subLayers())
    out += (out.empty() ? "" : " ") + (sub->isDevelopLayer() ? std::string("develop") : sub->name());
  return out;
}

}  // namespace

TEST(QVIPImageLayer, FactoryMakesImageLayersAndTheDevelopLayerComesOnFirstUse) {
  // Type 3 gives an image layer, and layerTypeForLayer maps it back to 3.
  auto layer = std::dynamic_pointer_cast<QVIPImageLayer>(QVIPLayerFactory::layerWithLayerType(3));
  ASSERT_TRUE(layer);
  EXPECT_FALSE(layer->isAdjustmentLayer());
  EXPECT_EQ(QVIPLayerFactory::layerTypeForLayer(*layer), 3u);
  EXPECT_TRUE(layer->subLayers().empty());
  EXPECT_FALSE(layer->exifInfo()) << "no picture yet";
  EXPECT_EQ(layer->loadState(), 0);

  // The first call makes the develop layer: it is hidden and first, a second call returns the same
  // object, and the count stays 1.
  auto develop = layer->developLayer();
  ASSERT_TRUE(develop);
  EXPECT_TRUE(develop->isDevelopLayer());
  EXPECT_TRUE(develop->hidden());
  EXPECT_EQ(layer->subLayers().front(), develop);
  EXPECT_EQ(layer->developLayer(), develop);
  EXPECT_EQ(layer->subLayers().size(), 1u);
}

TEST(QVIPImageLayer, SublayerListsKeepTheDevelopLayerFirst) {
  auto layer = QVIPImageLayer::make();
  auto develop = layer->developLayer();
  // X and Y are added only to be replaced by the next setLayers call, which must leave none of
  // them behind.
  layer->addLayer(named("X"));
  layer->addLayer(named("Y"));

  // The candidate in front does not become a second develop layer; the existing one stays first.
  layer->setLayers({developCandidate(), named("A"), named("B")});
  EXPECT_EQ(names(*layer), "develop A B");
  EXPECT_EQ(layer->subLayers().front(), develop) << "the same develop layer, given the new one's settings";

  // Unhidden on purpose: the next list has no develop layer, which resets it and hides it again.
  develop->setHidden(false);
  layer->setLayers({named("A")});
  EXPECT_EQ(names(*layer), "develop A");
  EXPECT_TRUE(develop->hidden());

  // A candidate in addLayers is not added as a second develop layer either.
  layer->addLayers({developCandidate(), named("C")});
  EXPECT_EQ(names(*layer), "develop A C");

  // A picture that is not RAW lets its develop layer go.
  layer->removeLayer(develop);
  EXPECT_EQ(names(*layer), "A C");
}

// The develop layer is reset whenever a sublayer list without one replaces the sublayers (every
// preset a task installs): a reset gives back the layer as the catalogue makes it. Its lens
// correction is made off; a reset that took it to the effect's own strength (full) would correct
// the lens of every photo the database knows, asked for or not.
TEST(QVIPImageLayer, AResetDevelopLayerIsTheLayerAsMade) {
  auto layer = QVIPImageLayer::make();
  auto develop = layer->developLayer();
  layer->setLayers({named("A")});
  const auto made = developCandidate();
  // Layer, effect and parameter counts must match before the loops index both trees in step.
  ASSERT_EQ(develop->subLayers().size(), made->subLayers().size());
  bool lensSeen = false;
  for (size_t i = 0; i < made->subLayers().size(); ++i) {
    const auto& mine = develop->subLayers()[i]->effects();
    const auto& theirs = made->subLayers()[i]->effects();
    ASSERT_EQ(mine.size(), theirs.size()) << i;
    for (size_t e = 0; e < theirs.size(); ++e) {
      const auto& a = mine[e]->parameters();
      const auto& b = theirs[e]->parameters();
      ASSERT_EQ(a.size(), b.size()) << theirs[e]->identifier();
      for (size_t k = 0; k < b.size(); ++k)
        EXPECT_EQ(a[k]->value(), b[k]->value()) << theirs[e]->identifier() << " " << b[k]->identifier();
      if (theirs[e]->identifier() == "ROVALensCorrectionEffect") {
        lensSeen = true;
        // Beyond matching the fresh layer, every lens-correction parameter must be 0.
        for (const auto& parameter : a) EXPECT_EQ(parameter->value(), 0) << parameter->identifier();
      }
    }
  }
  // Keeps the test from passing when no lens effect is found at all.
  EXPECT_TRUE(lensSeen) << "the develop layer carries a lens correction";
}

TEST(QVIPImageLayer, ConfiguresFromAFileAndSummarisesItsExif) {
  auto layer = QVIPImageLayer::make();
  // A file that does not exist fails and leaves no engine image layer.
  EXPECT_FALSE(layer->configureWithImageAtURL((testHome() / "none.jpg").string()));
  EXPECT_FALSE(layer->imageLayer());

  // A 640 x 480 test JPEG from gradientJpeg.
  const std::string path = gradientJpeg(640, 480);
  ASSERT_TRUE(layer->configureWithImageAtURL(path));
  ASSERT_TRUE(layer->imageLayer());
  EXPECT_EQ(layer->textureURL(), path);
  EXPECT_TRUE(layer->cppSourceImage());
  EXPECT_GT(layer->loadState(), 0);
  auto exif = layer->exifInfo();
  ASSERT_TRUE(exif);
  EXPECT_FALSE(exif->isRaw);
  EXPECT_EQ(exif->extension, "jpg");
  // The same EXIF object comes back until update() replaces it with a new one.
  EXPECT_EQ(layer->exifInfo(), exif) << "kept until the picture changes";
  layer->update();
  EXPECT_NE(layer->exifInfo(), exif);
  EXPECT_TRUE(layer->hasVelorinDefaultDCP());
}

TEST(QVIPLayerFirst, LendsTheInitialLayersDevelopLayer) {
  // Type 2 gives the first layer, whose engine layer carries the tag "2".
  auto first = std::dynamic_pointer_cast<QVIPLayerFirst>(QVIPLayerFactory::layerWithLayerType(2));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->cppLayer()->isTagPresent("2"));
  // On its own the first layer has no develop layer, no EXIF and no visible layers.
  EXPECT_FALSE(first->developLayer()) << "outside a processor";
  EXPECT_FALSE(first->exifInfo());
  EXPECT_TRUE(first->visibleLayers().empty());

  auto p = QVRovaProcessor::init();
  // The picture is loaded and settled in the processor before the first layer joins it.
  loadAndSettle(*p, gradientJpeg(640, 480), CGSizeMake(2000, 2000));
  first->addLayer(named("A"));
  p->addLayer(first);
  auto develop = p->initialImageLayer()->developLayer();
  ASSERT_TRUE(develop);
  EXPECT_EQ(first->developLayer(), develop);
  EXPECT_EQ(first->exifInfo(), p->initialImageLayer()->exifInfo());
  // The borrowed develop layer comes before the layer's own sublayer A, so there are two entries.
  auto visible = first->visibleLayers();
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible.front(), develop);
  EXPECT_EQ(visible.back()->name(), "A");
  EXPECT_EQ(QVIPLayerFactory::layerTypeForLayer(*first), 2u);
}

TEST(QVIPImageLayer, FactoryMakesImageLayersOverEnginePixels) {
  auto data = rova::ImageDataRGBf::create(7, 5);
  data->at(3, 2) = {0.25f, 0.5f, 0.75f};
  auto fromData = std::dynamic_pointer_cast<QVIPImageLayer>(QVIPLayerFactory::layerWithImageData(data));
  ASSERT_TRUE(fromData) << "an image layer, not a plain one";
  ASSERT_TRUE(fromData->imageLayer());
  // Pointer equality: the layer uses the very pixel data it was given.
  EXPECT_EQ(fromData->cppSourceImage()->source()->data(), data) << "the pixels are shown, not copied";
  EXPECT_EQ(fromData->width(), 7);
  EXPECT_EQ(fromData->height(), 5);
  EXPECT_FALSE(fromData->isAdjustmentLayer());
  EXPECT_TRUE(fromData->isEnabled());
  EXPECT_EQ(QVIPLayerFactory::layerTypeForLayer(*fromData), 3u);

  auto image = rova::Image::make(rova::ImageDataRGBf::create(4, 9));
  auto fromImage = std::dynamic_pointer_cast<QVIPImageLayer>(QVIPLayerFactory::layerWithRovaImage(image));
  ASSERT_TRUE(fromImage);
  EXPECT_EQ(fromImage->cppSourceImage(), image);
  EXPECT_EQ(fromImage->height(), 9);

  // A null image data, a null engine image, or an engine image made over null data each give no
  // layer.
  EXPECT_FALSE(QVIPLayerFactory::layerWithImageData(nullptr));
  EXPECT_FALSE(QVIPLayerFactory::layerWithRovaImage(nullptr));
  EXPECT_FALSE(QVIPLayerFactory::layerWithRovaImage(rova::Image::make(nullptr)));
}
