/*
 * Builds export panels through a replaceable factory kept in a function-local static; with no
 * factory set, make falls back to the adapter for the owner.
 */
#include "Ombrel/Classes/Application/Gallery/QVGalleryExportPanel.h"

#include "Ombrel/Classes/Application/Gallery/QVGalleryExportPanelAdapter.h"

namespace {
QVGalleryExportPanel::Factory& exportPanelFactory() {
  static QVGalleryExportPanel::Factory factory;
  return factory;
}
}  // namespace

std::unique_ptr<QVGalleryExportPanel> QVGalleryExportPanel::make(QVGalleryExportPanelOwner* owner) {
  if (exportPanelFactory()) return exportPanelFactory()(owner);
  return std::make_unique<QVGalleryExportPanelAdapter>(owner);
}

void QVGalleryExportPanel::setFactory(Factory factory) { exportPanelFactory() = std::move(factory); }
