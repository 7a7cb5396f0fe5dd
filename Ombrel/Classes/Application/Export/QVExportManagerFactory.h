#pragma once
// Makes the export panel's managers, both through one place: platform 0 is the interactive
// manager, platform 3 the preset-driven one (the class names of
// QVSolvaneAppHelpers::exportManagerClassForPlatform). Tests install a maker of fakes. A manager of
// a layer above the export panel (the plug-in controller) is registered by name at start-up, so
// the panel never includes its maker.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Ombrel/Classes/Business/ExportManager/QVExportManagable.h"

inline constexpr uint64_t kQVExportPlatformInteractive = 0;
inline constexpr uint64_t kQVExportPlatformPreset = 3;

class QVExportManagerFactory {
 public:
  using Maker = std::function<std::shared_ptr<QVExportManagable>(uint64_t platform)>;
  using ClassMaker = std::function<std::shared_ptr<QVExportManagable>()>;
  static std::shared_ptr<QVExportManagable> exportManagerForPlatform(uint64_t platform);
  // nullptr restores the application's managers.
  static void setMaker(Maker maker);
  // Makes the managers of the class name with `make` from now on (nullptr forgets the name).
  static void registerManagerClass(const std::string& className, ClassMaker make);
};
