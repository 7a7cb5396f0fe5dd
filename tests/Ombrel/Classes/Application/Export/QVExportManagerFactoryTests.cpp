#include "Ombrel/Classes/Application/Export/QVExportManagerFactory.h"

#include <gtest/gtest.h>

#include "Ombrel/Classes/Business/ExportManager/QVExportManager.h"
#include "Ombrel/Classes/Helpers/QVSPluginModeManager.h"

namespace {

// The export panel knows the plug-in run's manager only by the class name start-up registers: the
// factory makes the registered class where the mode names it (every platform of a plug-in run), and
// its own managers elsewhere; a name never registered falls back to the interactive manager.
TEST(QVExportManagerFactory, MakesARegisteredClassWhereThePlatformAndModeNameIt) {
  auto registered = QVExportManager::make();
  QVExportManagerFactory::registerManagerClass("QVPluginController", [registered] { return registered; });
  struct Case {
    const char* name;
    uint64_t platform;
    bool pluginMode;
    bool registeredOne;
  };
  for (const Case& c : {Case{"plug-in run, preset platform", kQVExportPlatformPreset, true, true},
                        Case{"plug-in run, interactive platform", kQVExportPlatformInteractive, true, true},
                        Case{"desktop run, preset platform", kQVExportPlatformPreset, false, false},
                        Case{"desktop run, interactive platform", kQVExportPlatformInteractive, false, false}}) {
    SCOPED_TRACE(c.name);
    QVSPluginModeManager::shared().setPluginMode(c.pluginMode);
    auto made = QVExportManagerFactory::exportManagerForPlatform(c.platform);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made == registered, c.registeredOne);
  }
  QVExportManagerFactory::registerManagerClass("QVPluginController", nullptr);
  QVSPluginModeManager::shared().setPluginMode(true);
  auto unregistered = QVExportManagerFactory::exportManagerForPlatform(kQVExportPlatformPreset);
  EXPECT_NE(unregistered, registered);
  EXPECT_NE(std::dynamic_pointer_cast<QVExportManager>(unregistered), nullptr) << "no interactive manager stood in";
  QVSPluginModeManager::shared().setPluginMode(false);
}

}  // namespace
