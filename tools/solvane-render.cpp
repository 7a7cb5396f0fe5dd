// solvane-render INPUT OUTPUT [--size N] [--preset NAME_OR_PATH] [--plain]
//
// Enhances one photo exactly as the application's export does: an export task (the processing
// operation the export manager runs, with an export preset of OUTPUT's type in sRGB, fitted into
// N x N, at full strength) loads the picture, installs the layers of the shipped default preset
// ("DefaultJpegPreset", or "DefaultRAWPreset" for camera RAW and TIFF files) and renders it; the
// export's writer then writes it to OUTPUT (.jpg, .png, .tif, .webp or .jp2) with the input's
// metadata. --plain writes the picture without the preset's layers.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Ombrel/Classes/Business/Presets/QVEffectsPresetManager.h"
#include "QVCore/ImageProcessing/Layers/QVIPLayer.h"
#include "QVCore/ImageProcessing/Processor/QVRovaProcessor.h"
#include "QVCore/ImageProcessing/Processor/QVRovaProcessorConfigManager.h"
#include "QVCore/ImageProcessing/RovaBridge/QVRovaService.h"
#include "QVCore/Model/Entities/QVPreset.h"
#include "QVPlatform/Bundle.h"
#include "QVPlatform/ImageIO/ImageIO.h"
#include "QVPlatform/Places.h"
#include "QVPlatform/PropertyList.h"
#include "rova/Heap.h"
#include "rova/ImageData.h"
#include "rova/codecs/SafeFile.h"
#include "tools/ExportTask.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: solvane-render INPUT OUTPUT [--size N] [--preset NAME_OR_PATH] [--plain]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  rova::configureHeap();  // before any thread: freed memory is taken again, not faulted in afresh
  rova::codecs::reportFileSizeLimitAsError();  // EFBIG reported in a line, not a silent SIGXFSZ
  if (argc < 3) return usage();
  std::string input = argv[1], output = argv[2], preset;
  double size = 2000;
  bool plain = false;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
      const char* text = argv[++i];
      if (std::from_chars(text, text + std::strlen(text), size).ec != std::errc()) return usage();
    } else if (!std::strcmp(argv[i], "--preset") && i + 1 < argc)
      preset = argv[++i];
    else if (!std::strcmp(argv[i], "--plain"))
      plain = true;
    else
      return usage();
  }
  if (!(size >= 16) || size > rova::kMaxImageSide) return usage();

  // Everything that would make the result unwritable is known before the render starts.
  const std::string type = CGImageDestinationTypeForPath(output);
  if (type.empty()) {
    std::fprintf(stderr,
                 "solvane-render: cannot write %s: no writer for that extension (use .jpg, .png, .tif or .webp)\n",
                 output.c_str());
    return 1;
  }
  std::string error;
  if (!rova::codecs::checkWritable(output, &error)) {
    std::fprintf(stderr, "solvane-render: %s\n", error.c_str());
    return 1;
  }

  QVRovaService::rovaInit();
  // The engine configuration the application ships (RAW development, denoising, fast RAW previews).
  qv::Error configError;
  QVRovaProcessorConfigManager::loadFromFile(
      qv::Bundle::mainBundle().pathForResource(kQVRovaConfigResourceName, kQVRovaConfigResourceType), &configError);
  if (!configError.description.empty())
    std::fprintf(stderr, "solvane-render: engine configuration: %s\n", configError.description.c_str());
  auto started = std::chrono::steady_clock::now();

  auto task = QVImageTaskParams::imageTaskParamsWithImagePath(input, 2, 4, solvane::tools::exportPreset(type, size));
  task->setKeepsOriginal(false);  // at full strength: the render is the result
  if (!plain) {
    // The application's own preset choice (by kind of file).
    std::shared_ptr<QVPreset> chosen;
    if (preset.empty())
      chosen = QVEffectsPresetManager("Presets", "AdditionalPresets").defaultPresetForImagePath(input);
    else if (preset.find('/') != std::string::npos)
      chosen = QVPreset::initWithPath(preset);
    else
      chosen = QVEffectsPresetManager("Presets", "AdditionalPresets").presetWithName(preset, "Presets");
    qv::Error why;
    std::error_code ec;
    if (!chosen && preset.find('/') != std::string::npos && !std::filesystem::is_directory(preset, ec) &&
        !qv::readFileBytes(preset, &why)) {
      std::fprintf(stderr, "solvane-render: cannot read the preset: %s\n", why.description.c_str());
      return 1;
    }
    if (!chosen || !chosen->layersInfo()["AdjustmentLayers"].array()) {
      std::fprintf(stderr, "solvane-render: no preset layers in %s\n",
                   preset.empty() ? "the default preset" : preset.c_str());
      return 1;
    }
    task->effectsPresets().push_back(std::move(chosen));
  }
  std::shared_ptr<QVRovaProcessor> processor;  // kept past the task, to say what it rendered
  const NSImageRef result = solvane::tools::runTask(task, &processor);
  if (!result || !result->CGImage()) {
    const std::string reason = processor ? processor->lastLoadError() : std::string();
    if (!reason.empty())
      std::fprintf(stderr, "solvane-render: cannot read %s: %s\n", input.c_str(), reason.c_str());
    else
      std::fprintf(stderr, "solvane-render: the render failed\n");
    return 1;
  }
  size_t built = 0;
  if (auto first = processor->initialLayer()) {
    for (const auto& layer : first->subLayers())
      std::printf("layer %s (%zu effects)\n", layer->name().c_str(), layer->effects().size());
    built = first->subLayers().size();
  }
  const bool raw = processor->exifInfo() && processor->exifInfo()->isRaw;
  processor.reset();  // let go before the write, as the task does
  // Written as the export writes it: the input's metadata (camera, lens, date, place, keywords,
  // maker notes) merged in, the output upright with its own size and no thumbnail of the input.
  if (auto failed = solvane::tools::writeExport(result, *task, output)) {
    const std::string reason = failed->userInfo.count("reason") ? failed->userInfo.at("reason").asString() : "";
    std::fprintf(stderr, "solvane-render: %s\n", reason.empty() ? failed->description.c_str() : reason.c_str());
    return 1;
  }
  const CGImageRef written = result->CGImage();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s: %zu x %zu, %s, %zu preset layers, %.2f s\n", output.c_str(), written->width, written->height,
              raw ? "RAW" : "not RAW", built, seconds);
  return 0;
}
