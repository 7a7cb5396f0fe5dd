#pragma once
// One photo exported by the application's own export code, for solvane-render and the benchmarks:
// the export task the export manager runs (QVImageProcessingOperation over an export preset, at full
// strength) and the writer it hands the result to (QVImageSaver::saveImage).
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "Ombrel/Classes/Basic/QVRecordedOperationQueue.h"
#include "Ombrel/Classes/Business/Batch/QVBatchPreset.h"
#include "Ombrel/Classes/Business/Batch/QVBatchSettingsFormat.h"
#include "Ombrel/Classes/Business/Batch/QVBatchSettingsResizing.h"
#include "Ombrel/Classes/Business/Batch/QVExportFileTypes.h"
#include "Ombrel/Classes/Business/ExportManager/QVImageSaver.h"
#include "Ombrel/Classes/Business/QVImageProcessingOperation.h"
#include "Ombrel/Classes/Business/QVImageTaskParams.h"
#include "QVCore/ImageProcessing/Processor/QVRovaProcessor.h"

namespace solvane::tools {

// The export preset of a user's export to `type` (a type identifier) in sRGB, fitted into box x box
// (never enlarged), at quality 0.9 where the type has a quality to choose; a TIFF is LZW-compressed
// at `tiffDepth` bits.
inline std::shared_ptr<QVBatchPreset> exportPreset(const std::string& type, double box, int64_t tiffDepth = 8) {
  auto format = std::make_shared<QVBatchSettingsFormat>();
  format->setExportType(type);
  if (QVExportFileTypes::isLossyType(type)) format->setQuality(0.9);
  format->setColorSpace(1);
  auto tiff = std::make_shared<QVBatchTiffImageProperties>();
  tiff->setCompressionType("LZW", 5);
  tiff->setDepth(std::to_string(tiffDepth) + " bit", tiffDepth);
  format->setTiffImageProperties(std::move(tiff));
  auto resizing = std::make_shared<QVBatchSettingsResizing>();
  resizing->setType(3);
  char side[32];
  const std::string text(side, std::to_chars(side, side + sizeof side, box).ptr);
  resizing->setValue(text + "x" + text);
  auto preset = std::make_shared<QVBatchPreset>();
  preset->setFormat(std::move(format));
  preset->setResizing(std::move(resizing));
  return preset;
}

// Runs `task` as the application runs an export task, waiting for it; its processed image (nullptr
// when it failed). `processor`, when given, keeps the task's processor to look inside afterwards.
inline NSImageRef runTask(const std::shared_ptr<QVImageTaskParams>& task,
                          std::shared_ptr<QVRovaProcessor>* processor = nullptr) {
  auto operation = QVImageProcessingOperation::initWithTaskParams(task);
  if (processor) *processor = operation->processor();
  auto queue = QVRecordedOperationQueue::serialQueueWithName("export task");
  queue->setObject(operation, task->cacheKey());
  queue->waitUntilAllOperationsAreFinished();
  return operation->processedImage();
}

// Writes a task's processed image to `output` as the export manager writes it (over a file there).
inline std::optional<qv::Error> writeExport(const NSImageRef& image, const QVImageTaskParams& task,
                                            const std::string& output) {
  const auto& format = *task.batchPreset()->format();
  const auto options = QVImageSaver::formatOptionsFromBatchFormat(format);
  return QVImageSaver::saveImage(image, task.path(), output, options.exportType, true, &options, nullptr);
}

}  // namespace solvane::tools
