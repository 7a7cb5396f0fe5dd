#include "Ombrel/Classes/Business/QVImageProcessingOperation.h"

#include <algorithm>
#include <optional>

#include "Ombrel/Classes/Business/Batch/QVBatchPreset.h"
#include "Ombrel/Classes/Business/Batch/QVBatchTextHelpers.h"
#include "Ombrel/Classes/Business/ExportManager/QVExportManagerBusiness.h"
#include "Ombrel/Classes/Business/Presets/QVPresetHelpers.h"
#include "Ombrel/Classes/Helpers/QVSolvaneHelpers.h"
#include "QVCore/ImageProcessing/Processor/QVRovaProcessor.h"
#include "QVCore/Utils/QVImageUtils.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/ImageIO/ImageIO.h"
#include "QVPlatform/Log.h"
#include "rova/codecs/Codecs.h"

namespace {

bool isZero(CGSize size) { return size.width == 0 && size.height == 0; }

// The engine takes a size to fit into; "no box" (full resolution) is the picture's own size.
CGSize engineFitSize(CGSize fitSize, CGSize imageSize) { return isZero(fitSize) ? imageSize : fitSize; }

NSImageRef platformImage(const std::shared_ptr<QVIPImage>& image, CGSize size) {
  if (!image) return nullptr;
  auto bitmap = image->CGImage();
  return bitmap ? NSImage::imageWithCGImage(bitmap, size) : nullptr;
}

// A screen's rendition (a preview, its source, the lens-corrected picture) as the screen shows it:
// 8-bit sRGB. The render's linear floats at 16 bits were twice the bytes to make, to keep in memory,
// to store and to read back, and every screen showing one drew it through the tone curve to 8 bits
// anyway; an export reads the file again at its own depth.
constexpr int64_t kScreenColorSpace = 1;  // sRGB
NSImageRef screenImage(const std::shared_ptr<QVIPImage>& image, CGSize size) {
  if (!image) return nullptr;
  if (auto bitmap = image->CGImageWithColorspace(kScreenColorSpace, 8)) return NSImage::imageWithCGImage(bitmap, size);
  return platformImage(image, size);
}

// The depth an export task's file is written at: the task's own, else its preset's.
int writtenDepth(const QVImageTaskParams& task) {
  if (task.renderDepth()) return task.renderDepth() >= 16 ? 16 : 8;
  return task.batchPreset() ? QVExportManagerBusiness::colorDepthForPreset(*task.batchPreset()) : 8;
}

// The colour space code a task's render is made in: its preset's, else 0 (the engine's data as held).
int64_t renderColorSpace(const QVImageTaskParams& task) {
  const auto& batch = task.batchPreset();
  return batch && batch->format() ? batch->format()->colorSpace() : 0;
}

}  // namespace

CGSize QVImageProcessingOperation::fitSizeForParams(const QVImageTaskParams& params, CGSize imageSize) {
  CGSize fit = CGSizeMake(0, 0);
  if (const auto& batch = params.batchPreset(); batch && batch->resizing())
    fit = batch->resizing()->evaluateFitSize(imageSize);
  if (isZero(fit)) fit = QVImageUtils::convertSize(imageSize, QVSolvaneHelpers::sizeFromImageType(params.type()));
  return fit;
}

NSImageRef QVImageProcessingOperation::originalImage() const {
  std::lock_guard guard(imagesMutex_);
  return originalImage_;
}
NSImageRef QVImageProcessingOperation::processedImage() const {
  std::lock_guard guard(imagesMutex_);
  return processedImage_;
}
NSImageRef QVImageProcessingOperation::lensCorrectionImage() const {
  std::lock_guard guard(imagesMutex_);
  return lensCorrectionImage_;
}

void QVImageProcessingOperation::logLine(const char* format) {
  QVLog(8, format, qv::lastPathComponent(params()->path()).c_str(), (unsigned long)params()->type());
}

std::shared_ptr<QVIPImage> QVImageProcessingOperation::render(QVRovaProcessor& processor, CGRect rect, CGSize fitSize) {
  if (isCancelled()) return nullptr;
  const auto& task = *params();
  auto request = QVIPProcessParams::defaultParams();
  request->setRect(rect);
  request->setFitSize(fitSize);
  if (const auto& batch = task.batchPreset()) {
    const auto& format = batch->format();
    if (format) request->setColorspace(renderColorSpace(task));
    // The depth the file is written at: an 8-bit file from a 16-bit render would cost a second
    // conversion of every sample (and the render's 16-bit curve) for nothing.
    request->setDepth(writtenDepth(task));
    // An export to a JPEG at full strength: a render in bands has the file's strips encoded as its
    // rows are final, beside the render, and the save takes those still its rows'.
    if (task.type() == 2 && !task.keepsOriginal() && format && format->exportType() &&
        QVBatchTextHelpers::caseInsensitiveEquals(*format->exportType(), kUTTypeJPEG) && request->depth() == 8)
      request->setJpegQualityAhead(format->quality());
  }
  // Each render of a task shows a different layer stack; a cached result would be the former one.
  request->setDisableCache(true);
  request->setIsAsync(true);
  // This thread waits for the render; a completion sent to the main thread could wait on it.
  request->setRunCallbackInBackground(true);
  // A cancelled operation stops waiting at once, so the completion may come after this frame.
  auto result = std::make_shared<std::shared_ptr<QVIPImage>>();
  std::weak_ptr<QVImageProcessingOperation> weakSelf =
      std::static_pointer_cast<QVImageProcessingOperation>(shared_from_this());
  processor.processImageWithParams(request,
                                   [weakSelf, result](QVIPImagePtr image, QVIPImagePtr, QVIPImagePtr, CGSize, CGRect) {
                                     *result = image;
                                     if (auto self = weakSelf.lock()) self->unlock();
                                   });
  lock();
  return isCancelled() ? nullptr : *result;
}

void QVImageProcessingOperation::main() {
  auto task = params();
  if (!task || isCancelled()) return performFinishedCallback();
  const std::string path = task->path();
  // The size asked here and the load share one read of the file (opens of the unchanged file share
  // the bytes someone holds); let go once the picture is loaded. An export's processed image keeps
  // what the writer reads of them: the header and metadata.
  std::optional<rova::codecs::Bytes> source(std::in_place);
  source->open(path, nullptr);
  const std::shared_ptr<const void> sourceForWriter = task->type() == 2 ? source->holdMetadata() : nullptr;
  const CGSize imageSize = QVImageUtils::imageSizeForPath(path);
  CGSize fitSize = fitSizeForParams(*task, imageSize);
  if (isCancelled()) return performFinishedCallback();
  auto processor = this->processor();
  if (!processor || isCancelled()) return performFinishedCallback();

  logLine("Image will load before processing: %s, type: %lu");
  // The loaded picture fitted into the box is only wanted as the original to blend in.
  processor->setLoadFitsImage(task->keepsOriginal());
  // A lens pass renders the lens correction alone first, as the original of a blend; a task that
  // keeps no original gets the lens correction with the effects in one render.
  std::shared_ptr<QVPreset> lens = task->keepsOriginal() ? task->lensCorrectionPreset() : nullptr;
  // An export renders its picture once (a lens pass renders twice) and lets the processor go: its
  // render may work in the decoded picture's own buffer. Said before the load, which reads an export
  // that renders once at the picture's size and hands back no original packed, to render it in bands.
  processor->setExportMode(task->type() == 2);
  processor->setSingleRender(task->type() == 2 && !lens);
  std::weak_ptr<QVImageProcessingOperation> weakSelf =
      std::static_pointer_cast<QVImageProcessingOperation>(shared_from_this());
  auto load = [&](CGSize box) {
    auto loadedSlot = std::make_shared<std::shared_ptr<QVIPImage>>();
    processor->loadImageAtURL(path, box, [weakSelf, loadedSlot](QVIPImagePtr image) {
      *loadedSlot = image;
      if (auto self = weakSelf.lock()) self->unlock();
    });
    lock();
    return std::move(*loadedSlot);
  };
  auto loaded = load(engineFitSize(fitSize, imageSize));
  source.reset();
  if (isCancelled()) return performFinishedCallback();
  // The size a header states is a hint (a HEIF's declared size may not be its picture's): the
  // picture read decides the task's size, and a read made smaller for the header's box is made again
  // for the picture's own.
  if (const CGSize picture = processor->pictureSize();
      loaded && !isZero(picture) && (picture.width != imageSize.width || picture.height != imageSize.height)) {
    QVLog(1, "%s: the picture is %gx%g, its header says %gx%g", qv::lastPathComponent(path).c_str(), picture.width,
          picture.height, imageSize.width, imageSize.height);
    fitSize = fitSizeForParams(*task, picture);
    const CGSize box = engineFitSize(fitSize, picture), canvas = processor->canvasSize();
    if (canvas.width + 1 < std::min(box.width, picture.width) ||
        canvas.height + 1 < std::min(box.height, picture.height))
      loaded = load(box);
    if (isCancelled()) return performFinishedCallback();
  }
  if (loaded) {
    auto size = loaded->size();
    QVLog(8, "Image did load before processing: %s, type: %lu, size {%g, %g}", qv::lastPathComponent(path).c_str(),
          (unsigned long)task->type(), size.width, size.height);
  }
  // An export's original is only blended into the render, so it is made as the render will be: in
  // the colour space the render is asked for (the blend mixes the two pictures' samples as they
  // stand, and the result is tagged with the render's space) and at the depth the file is written
  // at (an 8-bit file: half the bytes, and no 16-bit pass over every sample). An export at full
  // strength takes none.
  NSImageRef original;
  if (task->keepsOriginal()) {
    if (task->batchPreset() && loaded)
      if (auto bitmap = loaded->CGImageWithColorspace(renderColorSpace(*task), uint64_t(writtenDepth(*task))))
        original = NSImage::imageWithCGImage(bitmap, fitSize);
    if (!original) original = task->type() == 2 ? platformImage(loaded, fitSize) : screenImage(loaded, fitSize);
  }
  {
    std::lock_guard guard(imagesMutex_);
    originalImage_ = std::move(original);
  }
  // A file the engine cannot read has nothing to render: the task ends with nil images.
  if (!loaded || isCancelled()) return QVImageTaskOperation::main();
  // A lens the database does not know is left as it is: the lens-corrected picture would be the
  // source again, a render (and its conversions) for nothing. The lens preset then goes into the
  // one render with the effects, and the task hands back no lens-corrected picture of its own.
  if (lens && !processor->lensCorrectionKnowsPicture()) lens = nullptr;
  // A screen's rendition rendered once may be rendered in the decoded picture's own buffer: its
  // source is already kept (as the bitmap above), and the processor is let go after this render.
  if (task->type() != 2) processor->setSingleRender(!lens);
  // The decoded picture is let go before the render: while this task still holds it, an export's
  // single render cannot take its pixels as the result buffer and copies them into fresh memory.
  loaded.reset();

  // The processor may have decoded the file at a reduced scale: regions are in its canvas's pixels.
  const CGSize canvas = processor->canvasSize();
  const CGRect imageRect = CGRectMake(0, 0, canvas.width, canvas.height);
  const CGSize renderSize = engineFitSize(fitSize, canvas);
  logLine("Began processing %s, type: %lu");
  std::vector<std::shared_ptr<QVPreset>> presets = task->effectsPresets();
  if (!lens && task->lensCorrectionPreset()) presets.insert(presets.begin(), task->lensCorrectionPreset());
  QVPresetHelpers::installLayersCreatedWithPresets(lens ? std::vector{lens} : presets, *processor);
  auto first = render(*processor, imageRect, renderSize);
  if (isCancelled()) return performFinishedCallback();
  std::shared_ptr<QVIPImage> second = first, lensImage;
  if (lens) {
    lensImage = first;
    std::vector<std::shared_ptr<QVPreset>> all{lens};
    all.insert(all.end(), task->effectsPresets().begin(), task->effectsPresets().end());
    QVPresetHelpers::installLayersCreatedWithPresets(all, *processor);
    second = render(*processor, imageRect, renderSize);
    if (isCancelled()) return performFinishedCallback();
  }
  {
    std::lock_guard guard(imagesMutex_);
    if (task->type() == 2) {
      lensCorrectionImage_ = platformImage(lensImage, fitSize);
      processedImage_ = NSImage::imageKeeping(platformImage(second, fitSize), sourceForWriter);
    } else {
      lensCorrectionImage_ = screenImage(lensImage, fitSize);
      processedImage_ = screenImage(second, fitSize);
    }
  }
  // The renders' floats are not held through the callbacks (the stores, the thumbnails): the
  // bitmaps above are what is handed on.
  const bool rendered = second != nullptr;
  first.reset();
  second.reset();
  lensImage.reset();
  // Not cancelled, yet nothing rendered: callers get the source without a processed image (an export
  // fails on it), and the log says so rather than that processing finished.
  // A preview a screen shows next, by the main thread, is readied for the screen here, on this
  // thread. The lens-corrected source is what the screen shows as the original: readied too, or its
  // conversion held the main thread (and the animations it draws) for a fifth to two thirds of a
  // second, on a busy machine the longer. A screen may have joined while this ran.
  if (rendered && task->type() == 1 && isShownOnScreen()) {
    NSImage::prepareForDisplay(originalImage());
    NSImage::prepareForDisplay(processedImage());
    NSImage::prepareForDisplay(lensCorrectionImage());
  }
  if (rendered)
    logLine("Finished processing %s, type: %lu");
  else
    QVLogError("Processing %s made no image, type: %lu", qv::lastPathComponent(task->path()).c_str(),
               (unsigned long)task->type());
  QVImageTaskOperation::main();
}

void QVImageProcessingOperation::cancel() {
  QVImageTaskOperation::cancel();
  logLine("Cancelled processing %s, type: %lu");
}
