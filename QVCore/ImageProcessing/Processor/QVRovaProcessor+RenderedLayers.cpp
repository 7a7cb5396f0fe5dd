// Layers made from renders: merging a set of layers into one picture layer (rasterize, merge,
// stamp), the denoised picture of a second processor as a layer, and the erase tool, which fills
// the masked part of the picture by inpainting. Each new layer comes from the layer factory over
// engine RGB data and enters the stack through the stack's own operations.
#include <algorithm>
#include <regex>
#include <set>

#include "QVCore/ImageProcessing/Layers/QVIPLayerFactory.h"
#include "QVCore/ImageProcessing/Processor/QVRovaProcessor.h"
#include "QVPlatform/Dispatch.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/Log.h"
#include "rova/Inpaint.h"

namespace {

std::string localizedName(const char* key) { return qv::QVSLocalization::localizedStringForKey(key); }

// One lock guards the installed inpainter for both setInpainter and currentInpainter. Being a
// function-local static, it is built on first use, so it exists before any caller can reach the
// slot.
std::mutex& inpainterMutex() {
  static std::mutex m;
  return m;
}

// The engine's own inpainting unless a test or tool installs another.
QVRovaProcessor::Inpainter& inpainterSlot() {
  // Filled once, on the first call, from engineInpainter. setInpainter overwrites this same object
  // in place, so every later erase sees the replacement.
  static QVRovaProcessor::Inpainter inpainter = QVRovaProcessor::engineInpainter();
  return inpainter;
}

// Hands out a copy taken under the lock. An erase running on a background queue keeps the function
// it got, even if setInpainter swaps the slot while the inpainting runs.
QVRovaProcessor::Inpainter currentInpainter() {
  std::lock_guard<std::mutex> lock(inpainterMutex());
  return inpainterSlot();
}

// The base name of a merge: the name without a leading "Layer ".
std::string baseNameOf(const std::string& name) {
  // The pattern is anchored and only the first match is replaced. "Layer 5" becomes "5", while "My
  // Layer 5" stays whole. If the regex cannot be built, the error is logged and the name is
  // returned unchanged.
  try {
    static const std::regex leading("^Layer ");
    return std::regex_replace(name, leading, "", std::regex_constants::format_first_only);
  } catch (const std::regex_error& e) {
    QVLogError("%s:%d %s: Error: %s", __FILE__, __LINE__, __func__, e.what());
    return name;
  }
}

// A render of the whole frame of `size` at that size, on the processing queue; the engine's own
// cache is cleared afterwards to release memory. nullptr when the engine made nothing.
rova::ImageDataRGBfPtr renderWhole(rova::ImageProcessor& engine, rova::Size size) {
  // The engine's result is copied before returning. The caller's pixels therefore stay valid after
  // the engine's cache is cleared or its buffer reused. A failed render or an absent result leaves
  // nullptr.
  rova::ImageDataRGBfPtr copy;
  if (engine.startProcessing(rova::ImageProcessorSettings::wholeFrameExport(size, true)))
    if (auto result = engine.getLastResult()) copy = result->copy();
  return copy;
}

}  // namespace

QVRovaProcessor::Inpainter QVRovaProcessor::engineInpainter() {
  return
      [](const rova::ImageDataRGBf& source, rova::ImageDataRGBf& destination, const rova::ImageDataF& mask, int method,
         float parameter, const std::atomic<uint8_t>& cancel, const std::function<void(float)>& progress) {
        // The cancel flag is passed by address, so a store to it while the engine inpaints is seen
        // by the running call.
        return rova::inpaint_image(source, destination, mask, method, parameter, &cancel, progress);
      };
}

// Replaces the process-wide inpainter under the same lock that currentInpainter reads it with.
// With an empty function installed, an erase runs no inpainting and logs an error instead.
void QVRovaProcessor::setInpainter(Inpainter inpainter) {
  std::lock_guard<std::mutex> lock(inpainterMutex());
  inpainterSlot() = std::move(inpainter);
}

// ---- Merge ----

void QVRovaProcessor::mergeLayersWithIndexes(const std::vector<uint64_t>& indexList, uint64_t leaveState,
                                             LayerCompletion completion) {
  // The set sorts the indexes and drops duplicates. A list of {3,1,3} becomes {1,3}, giving first
  // 1 and last 3. An empty set, or a last index at or past the stack size, answers the completion
  // with nullptr.
  const std::set<uint64_t> indexes(indexList.begin(), indexList.end());
  const auto list = layers();
  if (indexes.empty() || *indexes.rbegin() >= list.size()) {
    QVLogError("Merge of layers outside the stack refused");
    if (completion) completion(nullptr);
    return;
  }
  const uint64_t first = *indexes.begin(), last = *indexes.rbegin();
  // The current mask display is saved and switched off for the render. The completion puts the
  // saved value back.
  const bool savedShowMask = showMask();
  setShowMask(false);
  // The layers between the merged ones that show now are switched off for the render.
  std::vector<LayerPtr> switchedOff;
  // This counts down from last to first without unsigned wrap-around. With first 1 and last 3 the
  // body sees 3, 2, 1. With first 0 it still stops after 0. Only enabled layers in the range that
  // are not being merged are switched off; layers outside the range keep their state.
  for (uint64_t i = last + 1; i-- > first;)
    if (!indexes.count(i) && list[i]->isEnabled()) {
      list[i]->setEnabled(false);
      switchedOff.push_back(list[i]);
    }
  const CGSize size = imageSize();
  auto weak = weakSelf();
  // The arguments are colorspace 0, depth 16, mask display not disabled, hot and cold pixels
  // disabled, cache kept, and asynchronous. Only the first image of the completion is used.
  processFullSizeImageWithColorspace(
      0, size, 16, false, true, true, false, true,
      [weak, indexes, first, last, leaveState, switchedOff, savedShowMask, completion](QVIPImagePtr image, QVIPImagePtr,
                                                                                       QVIPImagePtr, CGSize, CGRect) {
        auto p = weak.lock();
        if (!p) return;
        // The stack is read again here because layers may have come or gone while the render ran.
        // The indexes are checked against this snapshot, not the list taken before the render.
        const auto snapshot = p->layers();
        if (last >= snapshot.size()) {
          // The stack shrank while the render ran: nothing sensible to merge into.
          for (const auto& layer : switchedOff) layer->setEnabled(true);
          if (completion) completion(nullptr);
          p->setShowMask(savedShowMask);
          return;
        }
        // The name comes from the topmost merged layer. "Layer 5" yields base "5", and later
        // "Merged Layer 5".
        const std::string baseName = baseNameOf(snapshot[last]->name());
        // The layer right above the merged range is held by pointer, not index. The merged layer
        // can then be put below it even after removals shift the indexes. It is null when the
        // range reaches the top.
        const LayerPtr upper = last + 1 < snapshot.size() ? snapshot[last + 1] : nullptr;
        const auto initial = p->initialLayer();
        // Each layer in the range is decided from last down to first. Layers switched off for the
        // render are re-enabled and stay. The initial layer stays, and every layer stays under
        // leaveState 2. leaveState 1 keeps only disabled layers, and 0 keeps those outside the
        // set. Any other value, 3 included, removes the rest.
        for (uint64_t i = last + 1; i-- > first;) {
          const LayerPtr& layer = snapshot[i];
          bool stays;
          if (std::find(switchedOff.begin(), switchedOff.end(), layer) != switchedOff.end()) {
            layer->setEnabled(true);
            stays = true;
          } else if (layer == initial || leaveState == 2) {
            stays = true;
          } else if (leaveState == 1) {
            stays = !layer->isEnabled();
          } else if (leaveState == 0) {
            stays = !indexes.count(i);
          } else {
            stays = false;
          }
          if (!stays) p->removeLayer(layer);
        }
        LayerPtr merged;
        auto data = image ? image->imageData() : nullptr;
        if (data) merged = QVIPLayerFactory::layerWithImageData(data);
        if (merged) {
          if (leaveState == 3)
            merged->setName(localizedName("Rasterize Layer ") + baseName);
          else if (leaveState == 2)
            merged->setName(localizedName("Stamped Layer"));
          else
            merged->setName(localizedName("Merged Layer ") + baseName);
          // The insert index is where upper sits now, which puts the merged layer right below it.
          // With stack [A, C, upper] the index is 2. Without upper, or if upper has gone, find
          // yields end and the layer goes on top.
          auto now = p->layers();
          auto it = upper ? std::find(now.begin(), now.end(), upper) : now.end();
          p->addLayer(merged, uint64_t(it - now.begin()));
          // Under a non-identity crop the new layer gets texture scale mode 1. The last argument
          // is false only for a stamp.
          if (auto crop = p->cropDescription(); crop && !crop->isIdentity())
            merged->setTextureScaleMode(1, true, leaveState != 2);
          p->setActiveLayer(merged);
          p->postOnMainThread(kQVImageProcessorLayersListDidChange);
        } else {
          QVLogError("%s:%d %s: ALARM!!! !proccessedImage", __FILE__, __LINE__, __func__);
        }
        if (completion) {
          completion(merged);
          p->setShowMask(savedShowMask);
        }
      });
}

// ---- Denoise ----

void QVRovaProcessor::applyDenoise(const std::shared_ptr<QVRovaProcessor>& source, LayerCompletion completion) {
  if (!source) return;
  std::weak_ptr<QVRovaProcessor> weakSource = source, weak = weakSelf();
  // The render runs on the source processor's queue, so it is ordered behind that processor's own
  // engine work. The resulting layer is added to this processor on the main thread.
  source->performOnImageProcessingQueue(
      [weakSource, weak, completion] {
        auto src = weakSource.lock();
        if (!src) return;
        auto engine = src->cppProcessor();
        auto copy = renderWhole(*engine, engine->canvasSize());
        // renderWhole already copied the pixels, so clearing the source engine's cache here frees
        // memory without touching the copy.
        engine->clearCache();
        qv::MainExecutor::shared().async([weak, copy, completion] {
          auto p = weak.lock();
          if (!p) return;
          auto layer = copy ? QVIPLayerFactory::layerWithImageData(copy) : nullptr;
          if (!layer) {
            QVLogError("%s:%d %s: the denoised render gave no picture", __FILE__, __LINE__, __func__);
            if (completion) completion(nullptr);
            return;
          }
          layer->setName(localizedName("Denoise layer"));
          auto list = p->layers();
          auto active = p->activeLayer();
          auto it = std::find(list.begin(), list.end(), active);
          // Without an active layer in the stack the layer goes on top.
          const uint64_t index = it == list.end() ? list.size() : uint64_t(it - list.begin()) + 1;
          p->addLayer(layer, index);
          p->notificationQueue()->queueNotificationWithInfo(
              qv::Dictionary{{kQVChangeTypeStateInfoKey, kQVImageProcessorLayersListDidChange}}, true);
          p->postOnMainThread(kQVImageProcessorLayersListDidChange,
                              {{kQVImageProcessorAddedLayersIndexes, qv::Value(index)}});
          {
            // Active and edited are set straight on the stack under the lock, not through
            // setActiveLayer. No history step is registered, and setActiveLayer's edited-layer
            // rule is bypassed. The change notifications are then sent by hand below.
            std::lock_guard<std::recursive_mutex> lock(p->mutex_);
            p->layerStack_.setActive(layer);
            p->layerStack_.setEdited(layer);
          }
          layer->setActive(true);
          p->setNeedsDisplayWithInfo(
              qv::Dictionary{{kQVChangeTypeStateInfoKey, kQVImageProcessorActiveLayerDidChange}});
          p->postOnMainThread(kQVImageProcessorActiveLayerDidChange);
          if (auto crop = p->cropDescription(); crop && !crop->isIdentity()) layer->setTextureScaleMode(1);
          if (completion) completion(layer);
        });
      },
      false);
}

// ---- Erase ----

void QVRovaProcessor::applyEraseCompletion(LayerCompletion completion, EraseErrorHandler error) {
  auto weak = weakSelf();
  // The edited layer is captured on the caller's thread. The mask used is the one that was being
  // drawn when the erase was asked for.
  auto edited = editedLayer();
  performOnImageProcessingQueue(
      [weak, edited, completion, error] {
        auto p = weak.lock();
        if (!p) return;
        // The counter is raised here. The missing-mask path lowers it at once, every failure
        // lowers it through fail on the main thread, and success lowers it after the completion.
        p->increaseProcessingCounter();
        const std::string title = localizedName("Erase can't be done");
        const std::string message =
            localizedName("Sorry, but selected area is too large to be removed. Please select smaller objects.");
        // Shows the error and lowers the counter, both on the main thread, so it pairs with the
        // raise above.
        auto fail = [weak, error, title, message] {
          qv::MainExecutor::shared().async([weak, error, title, message] {
            if (error) error(title, message);
            if (auto q = weak.lock()) q->decreaseProcessingCounter();
          });
        };
        auto engineLayer = edited ? edited->cppLayer() : nullptr;
        auto mask = engineLayer && engineLayer->hasMask() ? engineLayer->getMask() : nullptr;
        if (!mask || !mask->isValid()) {
          // Nothing to erase with.
          p->decreaseProcessingCounter();
          return;
        }
        // At least half of the picture must stay unselected.
        const size_t zeros = mask->zeroCount();
        // The area divided by the zero count must not exceed 2, so at least half the mask must be
        // unselected. On a 100×100 mask, 5000 zeros give 2.0 and pass, while 4999 give about
        // 2.0004 and fail. No zeros fails at once, before any division by zero.
        if (zeros == 0 || float(mask->width()) * float(mask->height()) / float(zeros) > 2.0f) return fail();

        auto engine = p->cppProcessor();
        const rova::CropDescription crop = engine->getCropDescription();
        const rova::Size canvas = engine->canvasSize();
        // The render, the mask and the destination all use the crop's size when there is a crop,
        // and the canvas size otherwise.
        const rova::Size size = crop.isNone() ? canvas : rova::Size{crop.width, crop.height};
        // The edited layer is disabled only for this render, so the picture is taken without it.
        // It is re-enabled right after.
        engineLayer->setEnabled(false);
        auto picture = renderWhole(*engine, size);
        engineLayer->setEnabled(true);
        // The mask is mapped through the same canvas, crop and output size as the render, so the
        // two should match pixel for pixel. The size check below rejects any mismatch.
        rova::ImageTransformSettings transform;
        transform.canvasSize = canvas;
        transform.outputSize = size;
        transform.cropDescription = crop;
        auto workingMask = engineLayer->maskPreviewForTransform(transform);
        engine->clearCache();
        if (!picture || !workingMask || workingMask->width() != picture->width() ||
            workingMask->height() != picture->height())
          return fail();
        auto destination = rova::ImageDataRGBf::create(picture->width(), picture->height());
        if (!destination) return fail();

        // The inpainting runs on a global queue rather than the processing queue. The processing
        // queue stays free for other work while it runs.
        qv::DispatchQueue::global()->async([weak, edited, picture, destination, workingMask, completion, fail] {
          auto q = weak.lock();
          if (!q) return;
          auto inpainter = currentInpainter();
          // Progress values arrive on the inpainting thread and are forwarded to the main thread
          // for updateProgress.
          auto progress = [weak](float value) {
            qv::MainExecutor::shared().async([weak, value] {
              if (auto r = weak.lock()) r->updateProgress(value);
            });
          };
          // The processor's own cancelInpaintFlag_ is passed by reference. A store to it from
          // elsewhere reaches the running inpainter.
          const int status =
              inpainter ? inpainter(*picture, *destination, *workingMask, 1, 0.5f, q->cancelInpaintFlag_, progress) : 2;
          if (!inpainter) QVLogError("Erase: no inpainting available");
          // A cancelled inpainting leaves the destination unfilled: it must not become a layer.
          if (status != rova::kInpaintDone) return fail();
          qv::MainExecutor::shared().async([weak, edited, destination, completion] {
            auto r = weak.lock();
            if (!r) return;
            auto layer = QVIPLayerFactory::layerWithImageData(destination);
            if (layer) {
              layer->setName(localizedName("Erased image layer"));
              // When notifications are on, they are switched off around the insert so addLayer
              // posts nothing. They are switched back on afterwards, and one list-change is queued
              // and posted with the index.
              const bool notified = r->notify();
              if (notified) r->setNotify(false);
              auto list = r->layers();
              auto it = std::find(list.begin(), list.end(), edited);
              // Inserting at the edited layer's index puts the erased picture directly below that
              // layer. If the edited layer has left the stack, the picture goes on top.
              const uint64_t index = it == list.end() ? list.size() : uint64_t(it - list.begin());
              r->addLayer(layer, index);
              {
                std::lock_guard<std::recursive_mutex> lock(r->mutex_);
                r->layerStack_.setActive(layer);
                r->layerStack_.setEdited(layer);
              }
              layer->setActive(true, true);
              if (notified) {
                r->setNotify(true);
                r->notificationQueue()->queueNotificationWithInfo(
                    qv::Dictionary{{kQVChangeTypeStateInfoKey, kQVImageProcessorLayersListDidChange}}, true);
                r->postOnMainThread(kQVImageProcessorLayersListDidChange,
                                    {{kQVImageProcessorAddedLayersIndexes, qv::Value(index)}});
              }
              if (auto crop = r->cropDescription(); crop && !crop->isIdentity()) layer->setTextureScaleMode(1);
            }
            if (completion) completion(layer);
            r->decreaseProcessingCounter();
          });
        });
      },
      false);
}

void QVRovaProcessor::makeNewEraseLayer() {
  auto layer = createLayer();
  if (!layer) return;
  layer->createMask();
  if (auto mask = layer->mask()) mask->clearMaskWithNextDelete(false);
  layer->setName(localizedName("Erase"));
  // setEditedLayer comes before setActiveLayer. setActiveLayer then keeps the edit on this layer
  // only when canEditLayer allows it, and ends it otherwise.
  setEditedLayer(layer);
  setShowMask(true);
  setActiveLayer(layer);
  // The brush controller is made last, after the mask exists and is cleared.
  if (auto mask = layer->mask()) mask->createBrushController();
}

void QVRovaProcessor::clearEraseLayer() {
  // The topmost stack layer is treated as the erase layer. An empty stack does nothing.
  auto list = layers();
  if (list.empty()) return;
  auto top = list.back();
  if (auto mask = top->mask()) mask->clearMaskWithNextDelete(false);
  top->markMaskDidChange();
  setShowMask(true);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Active and edited are set directly under the lock, without a history step or an active-layer
  // notification.
  layerStack_.setActive(top);
  layerStack_.setEdited(top);
}
