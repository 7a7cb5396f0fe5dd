// Shows the batch settings editors and the export dialog's options view, for looking at them and
// for screenshots:
//   solvane-export-options --editors FILE.png     the four editors for a JPEG and a TIFF preset
//   solvane-export-options --dialog FILE.png [--type public.tiff]
//                                                 the export dialog carrying the options view
//   solvane-export-options --window FILE.png [--naming] [PHOTO...]
//                                                 the export options window over the main window
//                                                 (with --naming: a user preset being named;
//                                                 --refused: a name refused)
// Without a file the window stays open. Run under QT_SCALE_FACTOR=2 for 2x pictures.
#include <QApplication>
#include <QFileDialog>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Ombrel/Classes/Application/ExportOptions/QVBatchFormatViewController.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchNamingViewController.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchResizeViewController.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchSavingViewController.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchSettingsWindowController.h"
#include "Ombrel/Classes/Application/ExportOptions/QVExportOptionsView.h"
#include "Ombrel/Classes/Application/Services/QVAppLink.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Business/Batch/QVBatchNamingUIDatasource.h"
#include "Ombrel/Classes/Business/Batch/QVBatchPreset.h"
#include "Ombrel/Classes/Business/Batch/QVBatchPresetManager.h"
#include "Ombrel/Classes/Business/QVAppSettings.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVMainExecutorBridge.h"
#include "QVPlatform/Bundle.h"
#include "QVPlatform/UserDefaults.h"
#include "tools/common/ToolMainWindow.h"
#include "rova/codecs/SafeFile.h"

namespace {

// A settings pane: a dark card holding the four editors under their section titles.
class Pane : public QWidget {
 public:
  // The title is kept to be painted at the pane's top; the sections below it are placed by
  // layoutSections.
  explicit Pane(const std::string& title, QWidget* parent) : QWidget(parent), title_(title) {}
  // The pane keeps only a pointer to the controller and reparents its view here, so the controller
  // must outlive the pane's painting and layout.
  void addSection(const std::string& title, QVBatchPresetSectionViewController* editor) {
    sections_.push_back({title, editor});
    editor->view()->setParent(this);
    editor->view()->show();
  }
  // Each section takes 22 px for its title, the editor's preferred height, then a 22 px gap,
  // starting at 48 below the pane title. With editors of 100 and 60 px the tops are 48 and 192, y
  // ends at 296 and the fixed height is 300; each editor sits 22 px under its title, 24 px in from
  // each side.
  void layoutSections() {
    // The height first: toolkit views keep their place from the bottom of their superview.
    int y = 48;
    for (auto& section : sections_) {
      section.top = y;
      y += 22 + section.editor->preferredSize().height() + 22;
    }
    setFixedHeight(y + 4);
    for (auto& section : sections_)
      QVBatchPresetSectionViewController::place(
          section.editor->view(), QRectF(24, section.top + 22, width() - 48, section.editor->preferredSize().height()));
  }

 protected:
  // Paints the card, the pane title and each section's title; the section tops used here are those
  // set by the last layoutSections call.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Inset by half a pixel so the 1 px outline falls on pixel centres and is not clipped at the
    // widget's edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(card, QVUIStyle::darkColor());
    painter.setPen(QPen(QColor(255, 255, 255, 20), 1));
    painter.drawPath(card);
    const auto style = QVUIStyle::batchSettingsStyle();
    QFont heading = QVFonts::fontWithName("SFProDisplay-Semibold", 14);
    painter.setFont(heading);
    painter.setPen(QColor(236, 237, 240));
    painter.drawText(QRectF(24, 14, width() - 48, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(title_));
    painter.setFont(QVFonts::fontWithName("SF Pro Display", 10));
    painter.setPen(style->labelColor);
    for (const auto& section : sections_) {
      painter.drawText(QRectF(24, section.top, width() - 48, 16), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromStdString(QVBatchLocalizedUpper(section.title)));
      // The first section has no divider; the others get one 10.5 px above their title, inside the
      // 22 px gap, and the pen goes back to the label colour for the next title.
      if (&section != &sections_.front()) {
        painter.setPen(QColor(255, 255, 255, 14));
        painter.drawLine(QPointF(24, section.top - 10.5), QPointF(width() - 24, section.top - 10.5));
        painter.setPen(style->labelColor);
      }
    }
  }

 private:
  // top stays 0 until layoutSections runs, so the titles must not be painted before then.
  struct Section {
    std::string title;
    QVBatchPresetSectionViewController* editor;
    int top = 0;
  };
  std::string title_;
  std::vector<Section> sections_;
};

// One set of the four editors for each pane; it is kept by value in runEditors, so it lives as
// long as the panes it fills.
struct Editors {
  QVBatchSavingViewController saving;
  QVBatchNamingViewController naming;
  QVBatchFormatViewController format;
  QVBatchResizeViewController resize;
};

// Loads a preset from the BatchPresets resources; on a missing preset it prints a line and returns
// null, and callers go on with empty editors.
std::shared_ptr<QVBatchPreset> shippedPreset(const std::string& name) {
  const std::string path = qv::Bundle::mainBundle().pathForResource(name, "plist", "BatchPresets");
  auto preset = QVBatchPresetManager::loadBatchPresetAtPath(path);
  if (!preset) std::fprintf(stderr, "no preset \"%s\" in the resources\n", name.c_str());
  return preset;
}

// The four sections are added even without a preset, so the pane keeps the same layout; only the
// settings are skipped. The naming segment is selected before the naming setting is applied.
void show(Editors& editors, Pane* pane, const std::shared_ptr<QVBatchPreset>& preset, int segment) {
  pane->addSection("Saving", &editors.saving);
  pane->addSection("Naming", &editors.naming);
  pane->addSection("Format", &editors.format);
  pane->addSection("Resize", &editors.resize);
  if (!preset) return;
  editors.saving.setPresetSetting(preset->saving());
  editors.naming.namingSegmentedControl()->setSelectedSegment(segment);
  editors.naming.setPresetSetting(preset->naming());
  editors.format.setPresetSetting(preset->format());
  editors.resize.setPresetSetting(preset->resizing());
}

// Pending events are processed first so layout and painting are done before the grab; the printed
// ratio is the pixmap's device pixel ratio, 2 under QT_SCALE_FACTOR=2.
bool save(QWidget* widget, const char* file) {
  QApplication::processEvents();
  const QPixmap picture = widget->grab();
  if (!picture.save(QString::fromUtf8(file))) {
    std::fprintf(stderr, "could not write %s\n", file);
    return false;
  }
  std::printf("%s: %dx%d px (ratio %.0f)\n", file, picture.width(), picture.height(), picture.devicePixelRatio());
  return true;
}

// Two 408 px panes with 24 px margins make the window 888 px wide. The panes start 100 px high;
// layoutSections sets their real height, and the window takes the taller one plus 48.
int runEditors(QApplication& app, const char* file) {
  auto* window = new QWidget();
  window->setWindowTitle("Batch settings");
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, QVUIStyle::themeBGColor());
  window->setPalette(palette);
  window->setAutoFillBackground(true);

  // The shipped presets are changed in memory only, to fill the editors with values worth looking
  // at.
  auto jpeg = shippedPreset("JPEG Long Edge 2048");
  if (jpeg) {
    // A naming that shows a value editor and the sample at work.
    jpeg->naming()->setPrefix(std::make_shared<QVBatchName>(kQVBatchNameTypeCustomText, "trip"));
    jpeg->naming()->setSuffix(std::make_shared<QVBatchName>(kQVBatchNameTypeCounter, "1"));
    jpeg->naming()->setCapitalization(std::make_shared<QVBatchName>(kQVBatchCapitalizationUpper, ""));
    jpeg->saving()->setPath(std::string("/home/me/Pictures/Exports"));
  }
  auto tiff = shippedPreset("TIFF 16-bit LZW");
  if (tiff) {
    tiff->naming()->setSuffix(std::make_shared<QVBatchName>(kQVBatchNameTypeTimestamp, "dd_MM_yyyy"));
    tiff->resizing()->setType(3);
    tiff->resizing()->setValue(std::string("1920x1080"));
  }
  Editors left, right;  // they take their views along when this returns
  auto* leftPane = new Pane("JPEG Long Edge 2048", window);
  auto* rightPane = new Pane("TIFF 16-bit LZW", window);
  leftPane->setGeometry(24, 24, 408, 100);
  rightPane->setGeometry(24 + 408 + 24, 24, 408, 100);
  show(left, leftPane, jpeg, 0);
  show(right, rightPane, tiff, 2);
  leftPane->layoutSections();
  rightPane->layoutSections();
  window->resize(24 + 408 + 24 + 408 + 24, std::max(leftPane->height(), rightPane->height()) + 48);
  window->show();
  // With a file the window is grabbed once and deleted without running the event loop; otherwise
  // the loop runs until it is closed.
  const int status = file ? (save(window, file) ? 0 : 1) : app.exec();
  delete window;
  return status;
}

// The type, when given, is written to the user defaults before the options view is made.
int runDialog(QApplication& app, const char* file, const std::string& type) {
  if (!type.empty()) qv::UserDefaults::standardUserDefaults().setObject(qv::Value(type), kQVPreviousExportImageTypeKey);
  // Static, so the settings live until the program ends.
  static QVAppSettings settings;
  auto options = QVExportOptionsView::exportOptionsViewWithMetadata(qv::Value(), 2, 8, &settings);
  QVPanelSpec spec;
  spec.kind = QVPanelSpec::Kind::Save;
  spec.canCreateDirectories = true;
  spec.nameFieldStringValue = "Lake at dawn";
  spec.accessoryView = options->view();
  QVFileDialogPanelPresenter presenter;
  // The sheet's completion ends the loop only once no modal widget is left open.
  presenter.beginSheet(spec, nullptr, [&app](const QVPanelResult&) {
    if (!QApplication::activeModalWidget()) app.quit();
  });
  // The sheet's dialog is found among the top-level widgets, the last QFileDialog found being
  // kept; without one the tool returns 1.
  QFileDialog* dialog = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* found = qobject_cast<QFileDialog*>(top)) dialog = found;
  if (!dialog) return 1;
  dialog->resize(860, 620);
  if (!file) return app.exec();
  // Several rounds of events let the dialog lay out and paint its options view before the grab.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  return save(dialog, file) ? 0 : 1;
}

// Three timers are counted from the start of app.exec: the window opens at 1200 ms, the naming
// starts at 1800 ms and the screenshot is taken at 2800 ms. Their lambdas capture locals by
// reference, which holds because app.exec runs inside this function.
int runWindow(QApplication& app, const char* file, bool naming, bool refused, const std::vector<std::string>& photos) {
  auto main = solvane_tools::showMainWindow(photos);
  // A user preset of the user's own beside the shipped ones.
  auto store = QVAppLink::batchPresetManager();
  // A user preset is added only when the store has none of that type, so repeated runs do not pile
  // up copies.
  if (store && store->presetsWithType(kQVBatchPresetTypeUser).empty()) {
    if (auto jpeg = shippedPreset("JPEG Long Edge 2048")) {
      auto web = jpeg->copy();
      web->setName("Web Gallery");
      store->savePreset(web);
    }
  }
  // With no preset selected and no interim preset, the window opens without a selection.
  if (store) {
    store->setSelectedPresetUUID(std::nullopt);
    store->setInterimPreset(nullptr);
  }
  std::shared_ptr<QVBatchSettingsWindowController> window;
  QTimer::singleShot(1200, [&] {
    window = QVBatchSettingsWindowController::make();
    window->showWithCompletion([&app](std::shared_ptr<QVBatchPreset>) {
      if (!QApplication::activeModalWidget()) app.quit();
    });
  });
  if (naming) {
    QTimer::singleShot(1800, [&] {
      // This relies on the window made by the 1200 ms timer, which fires first.
      auto* selector = window->selectorViewController();
      selector->saveClicked();
      if (auto* editor = selector->nameEditor()) {
        editor->setText(refused ? "Web Gallery" : "Holiday prints");
        // A name another user preset has: refused, the reason below the lists.
        if (refused) selector->endNaming();
      }
    });
  }
  // status stays 0 without a file; the screenshot timer sets it and passes it to app.exit.
  int status = 0;
  if (file) {
    QTimer::singleShot(2800, [&] {
      // The screenshot takes in the area round both the main window and the export options window.
      status = solvane_tools::saveScreenAround({main->window(), window->window()}, file) ? 0 : 1;
      app.exit(status);
    });
  }
  app.exec();
  // The options window is dropped before the main window, then the executor bridge is uninstalled.
  window.reset();
  main.reset();
  QVMainExecutorBridge::uninstall();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  rova::codecs::reportFileSizeLimitAsError();  // EFBIG reported in a line, not a silent SIGXFSZ
  QApplication app(argc, argv);
  QVFonts::loadOnce();
  QVUIStyle::applyToApplication(app);
  // A flag's file is taken only when the next argument does not start with '-': "--dialog --type
  // public.tiff" leaves the dialog open with no file.
  const char* editors = nullptr;
  const char* dialog = nullptr;
  const char* windowFile = nullptr;
  bool showEditors = false, showDialog = false, showWindow = false, naming = false, refused = false;
  std::string type;
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--editors")) {
      showEditors = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') editors = argv[++i];
    } else if (!std::strcmp(argv[i], "--dialog")) {
      showDialog = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') dialog = argv[++i];
    } else if (!std::strcmp(argv[i], "--type") && i + 1 < argc) {
      type = argv[++i];
    } else if (!std::strcmp(argv[i], "--window")) {
      showWindow = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') windowFile = argv[++i];
    } else if (!std::strcmp(argv[i], "--naming")) {
      naming = true;
    } else if (!std::strcmp(argv[i], "--refused")) {
      // --refused implies --naming.
      naming = refused = true;
    } else if (argv[i][0] != '-') {
      photos.push_back(argv[i]);
    }
  }
  // --window wins over --dialog, which wins over --editors; with no arguments at all the editors
  // are shown and stay open.
  if (showWindow) return runWindow(app, windowFile, naming, refused, photos);
  if (showDialog) return runDialog(app, dialog, type);
  if (showEditors || argc == 1) return runEditors(app, editors);
  // Reached when arguments were given but none chose a mode, as with photos alone.
  std::fprintf(stderr,
               "usage: %s [--editors [FILE.png]] [--dialog [FILE.png] [--type UTI]] [--window [FILE.png] [--naming] "
               "[PHOTO...]]\n",
               argv[0]);
  return 2;
}
