#include "Ombrel/Classes/Application/Export/QVExportEndView.h"

#include <QPointer>
#include <QString>

#include "Ombrel/Classes/Application/Common/QVWindowText.h"
#include "Ombrel/Classes/Application/Services/QVTextAdditions.h"
#include "QVAppKit/QVFileNames.h"
#include "QVAppKit/QVFonts.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/Log.h"

namespace {
constexpr double kDetailGap = 8;
constexpr double kDetailHeight = 16;
}  // namespace

void QVExportEndView::initialize() {
  QPointer<QVExportEndView> weak(this);
  revealButton_ = makeButton(this, L("REVEAL IN FINDER"), [weak] {
    if (weak) weak->revealButtonDidClick();
  });
  revealButton_->hoverParams()->setScale(1.0);
  detailLabel_ = QVMake<QVLabel>();
  // It names the folder the photos went to.
  detailLabel_->setDrawnAsTyped(true);
  detailLabel_->setBackgroundColor(QColor());
  detailLabel_->setTitleColor(Qt::white);
  detailLabel_->setFont(QVFonts::systemFontOfSize(12));
  detailLabel_->setAlignment(QVTextAlignmentCenter);
  detailLabel_->setUserInteractionEnabled(false);
  detailLabel_->setHidden(true);
  QVExportLabeledView::initialize();
  actionButton()->hoverParams()->setScale(1.0);
  actionButton()->setTitle(upper(L("Done")));
  titleLabel()->setTitle(L("EXPORT COMPLETE"));
  revealButton_->setHidden(!isShowRevealInFinderButton());
}

void QVExportEndView::addSubviews() {
  QVExportLabeledView::addSubviews();
  addSubview(revealButton_);
  addSubview(detailLabel_);
}

void QVExportEndView::setDelegate(QVExportEndViewDelegate* delegate) {
  delegate_ = delegate;
  setActionDelegate(delegate);
}

bool QVExportEndView::isShowRevealInFinderButton() const {
  return delegate_ && delegate_->shouldShowRevealInFinderForExportEndView(const_cast<QVExportEndView*>(this));
}

void QVExportEndView::setupLayoutConstraints() {
  QVExportLabeledView::setupLayoutConstraints();
  revealButton_->setHidden(!isShowRevealInFinderButton());
}

void QVExportEndView::layout() {
  QVExportLabeledView::layout();
  const CGRect title = titleLabel()->frame();
  revealButton_->setFrame(CGRectMake(std::round((bounds().size.width - kRevealWidth) / 2),
                                     title.origin.y - kRevealGap - kRevealHeight, kRevealWidth, kRevealHeight));
  detailLabel_->setFrame(CGRectMake(8, title.origin.y + title.size.height + kDetailGap,
                                    std::max(0.0, bounds().size.width - 16), kDetailHeight));
}

std::string QVExportEndView::cancelledLine(uint64_t written, const std::string& folder) {
  const std::string shown = QVDisplayText(folder).toStdString();
  return written == 1
             ? QVLocalizedFormat("Export cancelled: 1 photo was written to %@", {shown})
             : QVLocalizedFormat("Export cancelled: %lu photos were written to %@", {std::to_string(written), shown});
}

void QVExportEndView::setCancelledCount(uint64_t written, uint64_t total, const std::string& folder) {
  titleLabel()->setTitle(
      QVLocalizedFormat("%lu OF %lu EXPORTED", {std::to_string(written), std::to_string(std::max(written, total))}));
  const std::string line = cancelledLine(written, folder);
  detailLabel_->setTitle(line);
  QVLog(1, "export end view says: %s", line.c_str());
  detailLabel_->setHidden(false);
  setNeedsLayout();
}

void QVExportEndView::setExportedCount(uint64_t written, uint64_t total) {
  detailLabel_->setHidden(true);
  titleLabel()->setTitle(written >= total ? L("EXPORT COMPLETE")
                                          : QVLocalizedFormat("%lu OF %lu EXPORTED",
                                                              {std::to_string(written), std::to_string(total)}));
  setNeedsLayout();
}

void QVExportEndView::revealButtonDidClick() {
  if (delegate_) delegate_->exportEndViewDidClickReveal(this);
}
