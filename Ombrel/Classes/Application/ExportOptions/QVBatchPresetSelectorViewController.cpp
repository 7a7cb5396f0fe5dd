/*
 * Builds the preset chooser window: the default and user preset lists on the left, the settings
 * pane on the right, and Continue and Save buttons along the bottom. All of these are placed by
 * hand in layoutViews. Clicks, keys and typed names go to QVBatchPresetSelectorModel, whose
 * callbacks come back here to reload the lists, reapply the selection and reload the pane. Saving
 * opens a line editor over the new last user row, and endNaming removes it only once the model
 * stops refusing the name. applyingSelection_ keeps selections pushed from the model from being
 * sent back to it as clicks.
 */
#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetSelectorViewController.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>

#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"
#include "Ombrel/Classes/Application/Services/QVAppLink.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "QVAppKit/QVCommonUISamples.h"
#include "QVAppKit/QVFonts.h"

namespace {

void placeTopLeft(QWidget* view, const QRectF& rect) { QVBatchPresetSectionViewController::place(view, rect); }

}  // namespace

// Delete and Backspace on the lists; Tab and Escape in the name editor.
class QVBatchPresetSelectorViewController::KeyFilter : public QObject {
 public:
  KeyFilter(QVBatchPresetSelectorViewController* owner, QObject* parent) : QObject(parent), owner_(owner) {}
  // Only key presses are looked at, and returning true swallows the key.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The editor is checked first because it is watched by the same filter. Keys other than Tab,
    // Backtab and Escape reach it as usual.
    if (owner_->nameEditor_ && watched == owner_->nameEditor_) {
      // Tab ends the naming like Return; Escape keeps the editor (the row would otherwise look saved).
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        owner_->endNaming();
        return true;
      }
      return key->key() == Qt::Key_Escape;
    }
    // On either list these keys ask the model to delete, and the key is consumed even when the
    // model refuses, as it does for default rows or while naming.
    if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
      owner_->deleteClicked();
      return true;
    }
    return false;
  }

 private:
  QVBatchPresetSelectorViewController* owner_;
};

QVBatchPresetSelectorViewController::QVBatchPresetSelectorViewController(std::shared_ptr<QVBatchPresetManager> store)
    : model_(std::make_unique<QVBatchPresetSelectorModel>(store ? std::move(store) : QVAppLink::batchPresetManager())) {
  model_->setView(this);
  // The pane is built on the same settings object the model holds.
  settingsVC_ = std::make_unique<QVBatchPresetSettingsViewController>(model_->settings());
}

QVBatchPresetSelectorViewController::~QVBatchPresetSelectorViewController() {
  // The editor's focus may go as the views go: it must not call back into a controller half gone.
  if (nameEditor_) {
    nameEditor_->removeEventFilter(keyFilter_);
    QObject::disconnect(nameEditor_, nullptr, nullptr, nullptr);
  }
  // The model's view pointer is cleared before the pane and views go, so model callbacks no longer
  // reach this controller.
  model_->setView(nullptr);
  settingsVC_.reset();
  // The view is deleted only if it was ever loaded.
  if (isViewLoaded()) delete view();
}

QVSettingsPresetTableView* QVBatchPresetSelectorViewController::tableForType(int64_t type) const {
  // Any type other than default maps to the user list.
  return type == kQVBatchPresetTypeDefault ? defaultViews_.tableView : customViews_.tableView;
}

QVRoundedSpringButton* QVBatchPresetSelectorViewController::okButton() {
  if (!okButton_) {
    okButton_ = QVCommonUISamples::roundedSpringButtonWithTitle(
        QVBatchLocalizedUpper("Continue"), QVFonts::fontWithName("SF Pro Display", 12), QColor(30, 30, 30), Qt::white,
        view(), [this](QObject*, QVTitledButton*) { okClicked(); });
  }
  return okButton_;
}

QVRoundedSpringButton* QVBatchPresetSelectorViewController::saveButton() {
  if (!saveButton_) {
    saveButton_ = QVCommonUISamples::roundedSpringButtonWithTitle(
        QVBatchLocalizedUpper("Save settings..."), QVFonts::fontWithName("SF Pro Display", 12), Qt::white,
        QColor(59, 59, 59), view(), [this](QObject*, QVTitledButton*) { saveClicked(); });
  }
  return saveButton_;
}

QString QVBatchPresetSelectorViewController::namingMessage() const {
  // Returns empty while the message is hidden, even if the label still holds old text.
  return messageLabel_ && messageLabel_->isVisible() ? messageLabel_->text() : QString();
}

QVSettingsPresetViews QVBatchPresetSelectorViewController::createTableViewContainerForPresetType(
    int64_t type, const std::string& title) {
  QVSettingsPresetViews views;
  views.containerView = QVMake<QVView>();
  views.containerView->setBackgroundColor(QColor());
  views.titleLabel = new QLabel(QString::fromStdString(title), views.containerView);
  QFont font = QVFonts::fontWithName("SF Pro Display", 10);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  views.titleLabel->setFont(font);
  QPalette palette = views.titleLabel->palette();
  palette.setColor(QPalette::WindowText, QVUIStyle::batchSettingsStyle()->labelColor);
  views.titleLabel->setPalette(palette);
  views.tableView = new QVSettingsPresetTableView(type, views.containerView);
  // The list model reads through a lambda each time, so reload() is enough to pick up changed
  // lists.
  auto* list = new QVSettingsPresetListModel([this, type] { return model_->presetsWithType(type); }, views.tableView);
  views.tableView->setModel(list);
  views.tableView->setSelectionRule(
      [this, type](bool leavesRowSelected) { return model_->shouldChangeSelection(type, leavesRowSelected); });
  QPointer<QVSettingsPresetTableView> table = views.tableView;
  QObject::connect(views.tableView->selectionModel(), &QItemSelectionModel::selectionChanged, views.tableView,
                   [this, table] {
                     // The guard skips the handler if the table is already gone when the signal
                     // arrives.
                     if (table) onTableSelectionDidChange(table);
                   });
  // This relies on viewDidLoad creating keyFilter_ before building the lists.
  views.tableView->installEventFilter(keyFilter_);
  QVView* container = views.containerView;
  QPointer<QLabel> label = views.titleLabel;
  container->addConstraint([container, label, table] {
    const double w = container->width(), h = container->height();
    if (label) placeTopLeft(label, QRectF(5, 0, w - 5, kListTitleHeight));
    // The table sits below the title and gap and is 24 shorter than the container, clamped at 0.
    if (table) placeTopLeft(table, QRectF(0, kListTitleHeight + kListTitleGap, w, std::max(0.0, h - 24)));
  });
  return views;
}

void QVBatchPresetSelectorViewController::viewDidLoad() {
  QVViewControllerWithoutNib::viewDidLoad();
  QVView* main = mainView();
  main->setBackgroundColor(QColor());
  // The filter is made before the lists are built and is parented to the main view, which deletes
  // it.
  keyFilter_ = new KeyFilter(this, main);
  defaultViews_ =
      createTableViewContainerForPresetType(kQVBatchPresetTypeDefault, QVBatchLocalizedUpper("Default presets"));
  customViews_ = createTableViewContainerForPresetType(kQVBatchPresetTypeUser, QVBatchLocalizedUpper("User presets"));
  // Each list is named by its title (spoken as the words, not the capitals shown).
  for (auto [views, key] : {std::pair{&defaultViews_, "Default presets"}, std::pair{&customViews_, "User presets"}}) {
    views->titleLabel->setBuddy(views->tableView);
    views->tableView->setAccessibleName(QString::fromStdString(QVBatchLocalized(key)));
  }
  main->addSubview(defaultViews_.containerView);
  main->addSubview(customViews_.containerView);
  QWidget* pane = settingsVC_->view();
  pane->setParent(main);
  pane->show();
  main->addSubview(okButton());
  main->addSubview(saveButton());
  messageLabel_ = new QLabel(main);
  messageLabel_->setWordWrap(true);
  messageLabel_->setFont(QVFonts::fontWithName("SF Pro Display", 11));
  QPalette palette = messageLabel_->palette();
  palette.setColor(QPalette::WindowText, QColor(255, 138, 101));
  messageLabel_->setPalette(palette);
  // The message is shown only when endNaming refuses a name.
  messageLabel_->hide();
  main->addConstraint([this] { layoutViews(); });
  // Syncs the Save button with whatever mode the model is already in.
  batchPresetSelectorEditingModeDidChange(model_->editingMode());
}

double QVBatchPresetSelectorViewController::defaultListHeightForCount(size_t count) {
  // At most 6 rows count, so 10 default presets size the list as 6. The result never drops below
  // kDefaultListHeight.
  const double rows = double(std::min<size_t>(count, 6)) * QVSettingsPresetCellDelegate::kRowHeight;
  return std::max(kDefaultListHeight, kListTitleHeight + kListTitleGap + rows + 2);
}

void QVBatchPresetSelectorViewController::layoutViews() {
  QVView* main = mainView();
  const double w = main->width(), h = main->height();
  const double listHeight =
      defaultListHeightForCount(model_ ? model_->presetsWithType(kQVBatchPresetTypeDefault).size() : 0);
  placeTopLeft(defaultViews_.containerView, QRectF(kListLeft, kTop, kListWidth, listHeight));
  const double userTop = kTop + listHeight + kListGap;
  const double buttonsTop = h - kMargin - kButtonHeight;
  // The user list ends where the buttons' row begins; the refusal message sits in that row.
  placeTopLeft(customViews_.containerView,
               QRectF(kListLeft, userTop, kListWidth, std::max(0.0, buttonsTop - 8 - userTop)));
  // The message overlaps the buttons' row at the left: it starts 4 above it, is 8 taller and is 40
  // wider than the lists.
  placeTopLeft(messageLabel_, QRectF(kListLeft + 5, buttonsTop - 4, kListWidth + 40, kButtonHeight + 8));
  const double paneLeft = kListLeft + kListWidth + kMargin;
  placeTopLeft(settingsVC_->view(), QRectF(paneLeft, kTop, std::max(0.0, w - kMargin - paneLeft),
                                           std::max(0.0, buttonsTop - kMargin - kTop)));
  placeTopLeft(okButton(), QRectF(w - kMargin - kOKWidth, buttonsTop, kOKWidth, kButtonHeight));
  // Continue is flush right, and Save sits to its left with kButtonGap between them.
  placeTopLeft(saveButton(),
               QRectF(w - kMargin - kOKWidth - kButtonGap - kSaveWidth, buttonsTop, kSaveWidth, kButtonHeight));
  // Keeps an open name editor over its row when sizes change.
  placeNameEditor();
}

void QVBatchPresetSelectorViewController::viewWillAppear() {
  view();
  // Only the first appearance restores the selection from the store.
  if (appeared_) return;
  appeared_ = true;
  model_->open();
  // Run after open so both tables match the model's selection even when no change was reported.
  applySelection();
  settingsVC_->reloadEditors();
}

// ---- Lists ----

void QVBatchPresetSelectorViewController::onTableSelectionDidChange(QVSettingsPresetTableView* table) {
  // Selections applied from the model are ignored here, so they are not sent back to it.
  if (applyingSelection_) return;
  const int row = table->selectedRow();
  // A cleared table selection is not reported to the model.
  if (row < 0) return;
  // The table's tag is its preset type.
  model_->selectRow({table->tag(), row});
}

void QVBatchPresetSelectorViewController::applySelection() {
  if (!isViewLoaded()) return;
  applyingSelection_ = true;
  const auto selection = model_->selection();
  for (int64_t type : {kQVBatchPresetTypeDefault, kQVBatchPresetTypeUser}) {
    if (auto* table = tableForType(type))
      table->selectRowSilently(selection && selection->type == type ? int(selection->row) : -1);
  }
  applyingSelection_ = false;
}

void QVBatchPresetSelectorViewController::batchPresetSelectorRowsDidChange() {
  if (!isViewLoaded()) return;
  applyingSelection_ = true;
  // Reloads run under the guard, then the model's selection is applied again.
  for (int64_t type : {kQVBatchPresetTypeDefault, kQVBatchPresetTypeUser})
    if (auto* table = tableForType(type)) table->presetModel()->reload();
  applyingSelection_ = false;
  applySelection();
}

void QVBatchPresetSelectorViewController::batchPresetSelectorSelectionDidChange() { applySelection(); }

void QVBatchPresetSelectorViewController::batchPresetSelectorEditingModeDidChange(bool editingMode) {
  if (!isViewLoaded()) return;
  saveButton()->setVisible(model_->saveButtonVisible());
  // Entering editing mode clears the model's selection, so both lists lose their highlight.
  if (editingMode) applySelection();
}

void QVBatchPresetSelectorViewController::batchPresetSelectorShownPresetDidChange() {
  // Skipped until the pane's view is loaded.
  if (settingsVC_ && settingsVC_->isViewLoaded()) settingsVC_->reloadEditors();
}

// ---- Buttons and keys ----

void QVBatchPresetSelectorViewController::okClicked() {
  // A name being typed is taken first, so the row that looks saved is saved.
  endNaming();
  if (delegate_) delegate_->batchPresetSelectorOKDidClick(this);
}

void QVBatchPresetSelectorViewController::saveClicked() {
  // nullopt comes back while a name is being typed or when there is no amended preset, and then no
  // editor opens.
  if (!model_->saveClicked()) return;
  openNameEditor();
}

void QVBatchPresetSelectorViewController::deleteClicked() { model_->deleteSelectedPreset(); }

// ---- Naming ----

void QVBatchPresetSelectorViewController::openNameEditor() {
  if (nameEditor_) return;
  auto* table = customViews_.tableView.data();
  // Made a child of the user list's viewport so it scrolls and clips with the rows.
  nameEditor_ = new QLineEdit(table->viewport());
  // Starts with the copy's current name, all selected, so typing replaces it.
  nameEditor_->setText(QString::fromStdString(model_->namingPreset()->name()));
  nameEditor_->setFont(QVFonts::fontWithName("SF Pro Display", 12));
  nameEditor_->setFrame(false);
  nameEditor_->setAttribute(Qt::WA_MacShowFocusRect, false);
  const QColor theme = QVUIStyle::themeColor();
  // The border and selection colour use the theme colour's red, green and blue.
  nameEditor_->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(40, 40, 40); color: white; border: 1px solid "
                                            "rgb(%1, %2, %3); border-radius: 3px; padding: 0 3px; "
                                            "selection-background-color: rgb(%1, %2, %3); }")
                                 .arg(theme.red())
                                 .arg(theme.green())
                                 .arg(theme.blue()));
  nameEditor_->installEventFilter(keyFilter_);
  // editingFinished tries to take the name; if the name is refused the editor stays open.
  QObject::connect(nameEditor_, &QLineEdit::editingFinished, nameEditor_, [this] { endNaming(); });
  QObject::connect(nameEditor_, &QLineEdit::textEdited, nameEditor_, [this] {
    // The refusal message goes away as soon as the name is edited.
    if (messageLabel_) messageLabel_->hide();
  });
  placeNameEditor();
  nameEditor_->show();
  nameEditor_->selectAll();
  nameEditor_->setFocus(Qt::OtherFocusReason);
}

void QVBatchPresetSelectorViewController::placeNameEditor() {
  if (!nameEditor_) return;
  auto row = model_->namingRow();
  auto* table = customViews_.tableView.data();
  // There is no row unless a preset is being named.
  if (!row || !table) return;
  const QRect rowRect = table->visualRect(table->model()->index(int(row->row), 0));
  QRect title = QVSettingsPresetCellDelegate::titleRect(rowRect);
  // The editor covers the row's title area, widened 4 to the left and 2 up and down.
  title.adjust(-4, -2, 0, 2);
  nameEditor_->setGeometry(title);
}

bool QVBatchPresetSelectorViewController::endNaming() {
  // Returns true only when nothing waits for a name. A pending name gives false when there is no
  // editor or a call is already running. endingNaming_ stops re-entry through editingFinished
  // while finishNaming reloads the lists.
  if (!model_->namingPreset() || !nameEditor_ || endingNaming_) return !model_->namingPreset();
  endingNaming_ = true;
  const std::string typed = nameEditor_->text().toStdString();
  const auto result = model_->finishNaming(typed);
  endingNaming_ = false;
  // A refused name keeps the editor, and the reason is raised above the buttons' row it overlaps.
  if (result == QVBatchPresetSelectorModel::NamingResult::Refused) {
    if (messageLabel_) {
      messageLabel_->setText(QString::fromStdString(model_->lastMessage()));
      messageLabel_->show();
      messageLabel_->raise();
    }
    return false;
  }
  // Saved and write-failed names both close the editor.
  if (messageLabel_) messageLabel_->hide();
  QPointer<QLineEdit> editor = nameEditor_;
  // The member is cleared first, so signals the editor sends from now on find no editor.
  nameEditor_ = nullptr;
  if (editor) {
    editor->removeEventFilter(keyFilter_);
    QObject::disconnect(editor, nullptr, nullptr, nullptr);
    editor->hide();
    // deleteLater is used because this may run inside the editor's own editingFinished signal.
    editor->deleteLater();
  }
  // Focus returns to the user list, so its Delete and Backspace keys act again.
  if (auto* table = customViews_.tableView.data()) table->setFocus(Qt::OtherFocusReason);
  return true;
}
