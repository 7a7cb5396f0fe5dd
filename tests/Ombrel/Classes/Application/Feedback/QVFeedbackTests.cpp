/*
 * Tests the feedback window by driving its form through its fields and buttons, then checking the
 * alerts shown, the sheets handed to the sender and the state of the widgets. A fake sender
 * records each sheet and holds its completion, so each test decides when a send finishes and
 * whether it fails. The fixture installs scripted alert and panel presenters and a silent sound
 * player before it builds the controller, and it resets the controller before it clears those
 * globals. The last test swaps the fake for the real network path and a loopback HTTP server, then
 * checks the multipart body that arrives.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Ombrel/Classes/Application/Alerts/QVModalAlerts.h"
#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "Ombrel/Classes/Application/Controllers/QVSolvaneWindowController.h"
#include "Ombrel/Classes/Application/Feedback/QVFeedbackWindowController.h"
#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "Ombrel/Classes/Application/SoundManager/QVSoundManager.h"
#include "QVAppKit/QVAccessibility.h"
#include "tests/Ombrel/Classes/Application/RingCheck.h"
#include "Ombrel/Classes/Business/NetworkManager/LoopbackHTTPServer.h"
#include "Ombrel/Classes/Business/NetworkManager/QVSolvaneURL.h"
#include "QVPlatform/MainExecutor.h"
#include "QVPlatform/NotificationCenter.h"

namespace {

namespace fs = std::filesystem;

// Records each sheet and keeps its completion until the test answers.
class FakeSender : public QVFeedbackSender {
 public:
  // Every sheet passed to sendFeedback, in call order; tests read the count and serialize() them.
  std::vector<QVFeedbackSheet> sheets;
  // Completions not yet answered, oldest first; sendFeedback never calls one itself, so the form
  // stays in its sending state until answer() runs or a test moves a completion out.
  std::vector<Completion> pending;
  void sendFeedback(const QVFeedbackSheet& sheet, Completion completion) override {
    sheets.push_back(sheet);
    pending.push_back(std::move(completion));
  }
  // Completes the oldest pending send: no error reads as success, an error as failure. Must not be
  // called with nothing pending, since front() on an empty vector is undefined.
  void answer(std::optional<qv::Error> error = std::nullopt) {
    // The completion is moved out and erased before it runs, so a completion that starts another
    // send and pushes onto pending cannot disturb the entry being answered.
    auto completion = std::move(pending.front());
    pending.erase(pending.begin());
    completion(error);
  }
};

class QVFeedbackTest : public ::testing::Test {
 protected:
  // The scripted runner and presenters are in place before the controller exists, so no alert or
  // panel it raises can reach a real dialog.
  void SetUp() override {
    alerts = std::make_shared<app_test::ScriptedAlertRunner>();
    QVModalAlerts::setRunner(alerts);
    QVSolvaneAlerts::setPresenter(std::make_shared<QVModalAlerts>());
    panels = std::make_shared<app_test::ScriptedPanelPresenter>();
    QVSolvanePanels::setPresenter(panels);
    // A no-op player, so sound cues produce nothing during tests.
    QVSoundManager::setPlayer([](QVSoundCue) {});
    sender = std::make_shared<FakeSender>();
    controller = std::make_unique<QVFeedbackWindowController>(sender);
    // Owned by the controller and valid only while it lives; tests that reset the controller do
    // not touch vc afterwards.
    vc = controller->feedbackViewController();
  }
  void TearDown() override {
    // The controller goes first, while the presenters are still installed; the globals are then
    // cleared so the next test starts with none.
    controller.reset();
    QVSolvaneAlerts::setPresenter(nullptr);
    QVModalAlerts::setRunner(nullptr);
    QVSolvanePanels::setPresenter(nullptr);
    QVSoundManager::setPlayer(nullptr);
  }
  void fill(const std::string& name, const std::string& email, const std::string& message) {
    vc->nameField()->setText(QString::fromStdString(name));
    vc->emailField()->setText(QString::fromStdString(email));
    vc->feedbackField()->setPlainText(QString::fromStdString(message));
  }
  // Scripts the next open panel to answer OK with this path selected, then clicks attach, so the
  // path becomes the form's attachment.
  void attach(const std::string& path) {
    panels->script.push_back({QVModalResponseOK, {path}, path, {}});
    vc->form().attachClicked();
  }
  // Runs the main executor until idle so deferred showing has finished before the assert. A failed
  // ASSERT here only returns from this helper, not from the test.
  void showWindow() {
    controller->show();
    qv::MainExecutor::shared().runUntilIdle();
    ASSERT_TRUE(controller->isShown());
  }
  // The send button as a click delivers it (on a later turn of the main loop).
  void clickSend() {
    // The action is posted rather than run at once; posted events, pending Qt events and the main
    // executor are all drained so validation, any alert and the sender call have happened before
    // clickSend returns.
    vc->sendButton()->sendActionToTarget();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    qv::MainExecutor::shared().runUntilIdle();
  }
  // The idle send state needs both: the button visible and the spinner hidden.
  bool sendButtonShown() const { return !vc->sendButton()->isHidden() && vc->spinnerView()->isHidden(); }

  std::shared_ptr<app_test::ScriptedAlertRunner> alerts;
  std::shared_ptr<app_test::ScriptedPanelPresenter> panels;
  std::shared_ptr<FakeSender> sender;
  std::unique_ptr<QVFeedbackWindowController> controller;
  QVFeedbackViewController* vc = nullptr;
};

TEST_F(QVFeedbackTest, WindowIsTheFixedSizeWithAnUntitledTopBar) {
  EXPECT_EQ(controller->window()->size(), QSize(557, 577));
  // Equal minimum and maximum sizes make the window unresizable.
  EXPECT_EQ(controller->window()->minimumSize(), controller->window()->maximumSize());
  ASSERT_NE(controller->topBar(), nullptr);
  EXPECT_EQ(controller->topBar()->parentWidget(), controller->window());
  EXPECT_EQ(controller->topBar()->geometry(), QRect(0, 0, 557, 38));
  // Fields keep below the bar.
  EXPECT_GE(vc->nameField()->geometry().top(), 38);
  EXPECT_EQ(vc->nameField()->textInsets(), (QVEdgeInsets{5, 20, 0, 20}));
  EXPECT_FALSE(vc->attachButton()->isHidden());
  EXPECT_TRUE(vc->removeAttachmentView()->isHidden());
  EXPECT_TRUE(vc->spinnerView()->isHidden());
  EXPECT_FALSE(vc->spinnerView()->animating());
  EXPECT_EQ(vc->sendButton()->title(), std::optional<std::string>("SEND FEEDBACK"));
}

// The window opens over the middle of the window it was asked from (the main window), kept whole on
// the screen; without one, over the screen's middle. Under Wayland the same place is asked as the
// main window's popup (the Wayland walk sees it land there; weston put a window of its own half off
// the main window's left).
TEST_F(QVFeedbackTest, OpensOverTheMiddleOfTheMainWindowKeptOnTheScreen) {
  // Expected top-left for case one: x = 300 + 643/2 = 621, y = 200 + 223/2 = 311. In case two
  // centring would put x at 0 + (400 - 557)/2 = -78, so x is held at the screen edge 0, while y =
  // 300 + (-177)/2 = 212.
  struct Case {
    QRect main;
    QPoint at;  // where the window's top-left lands
  } cases[] = {{QRect(300, 200, 1200, 800), QPoint(300 + (1200 - 557) / 2, 200 + (800 - 577) / 2)},
               // Near the screen's left edge, larger than the main window: whole on the screen.
               {QRect(0, 300, 400, 400), QPoint(0, 300 + (400 - 577) / 2)}};
  for (const auto& c : cases) {
    // Labels each failure with the main window's x, 300 or 0, to tell the cases apart.
    SCOPED_TRACE(c.main.x());
    QWidget main;
    main.setGeometry(c.main);
    main.show();
    // A fresh controller per case, placed over this case's main window before it is shown.
    controller = std::make_unique<QVFeedbackWindowController>(sender);
    controller->setOverWindow(&main);
    showWindow();
    EXPECT_EQ(controller->window()->geometry().topLeft(), c.at);
    // Destroyed before main leaves scope at the end of the iteration, so the controller never
    // outlives the widget it was placed over.
    controller.reset();
  }
}

TEST_F(QVFeedbackTest, ValidationTable) {
  struct Case {
    const char* name;
    const char* email;
    const char* message;
    // 101 for any empty field, 100 for a malformed address.
    int64_t code;  // 0: valid
  };
  const Case cases[] = {
      {"", "", "", 101},
      {"Ann", "ann@example.org", "", 101},
      {"", "ann@example.org", "Hello", 101},
      {"Ann", "", "Hello", 101},
      // An empty field is reported before a bad address.
      {"Ann", "abc", "", 101},
      {"Ann", "abc", "Hello", 100},
      {"Ann", "ann @example.org", "Hello", 100},
      {"Ann", "ann@example", "Hello", 100},
      {"Ann", "ann@example.org", "Hello", 0},
  };
  for (const Case& c : cases) {
    qv::Error error;
    // No attachment (nullopt); the error is written through the out pointer.
    auto sheet = QVFeedbackForm::validateData(c.name, c.email, c.message, std::nullopt, &error);
    EXPECT_EQ(error.code, c.code) << c.name << " / " << c.email << " / " << c.message;
    if (c.code) {
      EXPECT_EQ(error.domain, "QVNetworkErrorDomain");
    }
    // A sheet comes back even for invalid data, carrying the e-mail as typed; validity is reported
    // only through the error.
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->email(), std::optional<std::string>(c.email));
  }
}

TEST_F(QVFeedbackTest, InvalidFormsShowTheirAlertAndSendNothing) {
  struct Case {
    const char* name;
    const char* email;
    const char* message;
    const char* alert;
  };
  const Case cases[] = {
      {"", "", "", "Please, complete all fields of the feedback sheet"},
      {"Ann", "ann@example.org", "", "Please, complete all fields of the feedback sheet"},
      {"Ann", "abc", "Hello", "Please, enter a correct email"},
  };
  // Cases run in turn on one form; fill overwrites every field, and shown.back() is this case's
  // alert.
  for (const Case& c : cases) {
    fill(c.name, c.email, c.message);
    clickSend();
    ASSERT_FALSE(alerts->shown.empty());
    EXPECT_EQ(alerts->shown.back().messageText, "Error");
    EXPECT_EQ(alerts->shown.back().informativeText, c.alert);
    EXPECT_TRUE(sendButtonShown());
    // The form is left as it was.
    EXPECT_EQ(vc->emailField()->text().toStdString(), c.email);
  }
  // Across all three invalid forms the sender was never called.
  EXPECT_TRUE(sender->sheets.empty());
}

TEST_F(QVFeedbackTest, AValidFormSendsOneSheetBehindTheSpinner) {
  fill("Ann", "ann@example.org", "Lovely colours");
  clickSend();
  ASSERT_EQ(sender->sheets.size(), 1u);
  EXPECT_EQ(sender->sheets[0].serialize(),
            (qv::Dictionary{{"name", "Ann"}, {"email", "ann@example.org"}, {"text", "Lovely colours"}}));
  EXPECT_TRUE(alerts->shown.empty());
  EXPECT_FALSE(vc->spinnerView()->isHidden());
  EXPECT_TRUE(vc->spinnerView()->animating());
  EXPECT_TRUE(vc->sendButton()->isHidden());
  // The attach button stays visible but takes no input while sending.
  EXPECT_FALSE(vc->attachButton()->userInteractionEnabled());
  // A second click while sending does not send again.
  vc->form().sendFeedback();
  EXPECT_EQ(sender->sheets.size(), 1u);
}

TEST_F(QVFeedbackTest, AttachingShowsTheFileNameAndRemovingBringsTheButtonBack) {
  // The directory and file name contain spaces; the label shows only the last path component.
  attach("/photos/Trip 2024/beach.jpg");
  ASSERT_EQ(panels->shown.size(), 1u);
  EXPECT_FALSE(panels->shown[0].allowsMultipleSelection);
  EXPECT_EQ(vc->form().attachedImagePath(), std::optional<std::string>("/photos/Trip 2024/beach.jpg"));
  EXPECT_EQ(vc->removeAttachmentView()->attachmentFilename(), "beach.jpg");
  EXPECT_EQ(vc->removeAttachmentView()->filenameLabel()->title(), std::optional<std::string>("beach.jpg"));
  EXPECT_TRUE(vc->attachButton()->isHidden());
  EXPECT_FALSE(vc->removeAttachmentView()->isHidden());

  fill("Ann", "ann@example.org", "See the picture");
  clickSend();
  ASSERT_EQ(sender->sheets.size(), 1u);
  // The image entry carries the path and the multipart part name the server expects.
  EXPECT_EQ(sender->sheets[0].serialize().value()["image"],
            qv::Value(qv::Dictionary{{"imagePath", "/photos/Trip 2024/beach.jpg"}, {"name", "FeedBack[file]"}}));
  // Failing the send takes the form out of its sending state before the attachment is removed.
  sender->answer(qv::Error("QVNetworkErrorDomain", 1, "offline"));

  vc->removeAttachmentView()->removeClicked();
  EXPECT_FALSE(vc->form().attachedImagePath());
  EXPECT_FALSE(vc->attachButton()->isHidden());
  EXPECT_TRUE(vc->removeAttachmentView()->isHidden());

  // Cancelling the panel changes nothing.
  panels->script.push_back({});
  vc->form().attachClicked();
  EXPECT_FALSE(vc->form().attachedImagePath());
  EXPECT_FALSE(vc->attachButton()->isHidden());
}

TEST_F(QVFeedbackTest, SendMoreClearsTheMessageAndAttachmentButKeepsTheSender) {
  showWindow();
  attach("/photos/beach.jpg");
  fill("Ann", "ann@example.org", "First note");
  clickSend();
  // Scripts the next alert's answer as button index 1; the buttons asserted below put "Send more"
  // there and "OK" at 0.
  alerts->script.push_back({1, false});  // "Send more"
  sender->answer();
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0].informativeText, "Your feedback has been sent.");
  EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"OK", "Send more"}));
  // After "Send more" the sender's name and address stay, the message and attachment are cleared,
  // and the window stays open.
  EXPECT_EQ(vc->nameField()->text(), "Ann");
  EXPECT_EQ(vc->emailField()->text(), "ann@example.org");
  EXPECT_TRUE(vc->feedbackField()->toPlainText().isEmpty());
  EXPECT_FALSE(vc->form().attachedImagePath());
  EXPECT_FALSE(vc->attachButton()->isHidden());
  EXPECT_TRUE(sendButtonShown());
  EXPECT_TRUE(controller->isShown());
}

TEST_F(QVFeedbackTest, OkClosesTheWindow) {
  showWindow();
  fill("Ann", "ann@example.org", "Thanks");
  clickSend();
  alerts->script.push_back({0, false});  // "OK"
  sender->answer();
  EXPECT_FALSE(controller->isShown());
  EXPECT_FALSE(controller->window()->isVisible());
}

// By keys: Tab goes from the window's buttons to the fields, each named by what it asks, then to
// the buttons; Escape closes the window as its close button does.
TEST_F(QVFeedbackTest, TabWalksTheNamedFieldsInOrderAndEscapeCloses) {
  // Installed before the window is shown, so the window and its controls get their accessible
  // names and roles.
  QVAccessibility::install();
  showWindow();
  QWidget* window = controller->window();
  // To a screen reader the window is a dialog named by its title.
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->role(), QAccessible::Dialog);
  EXPECT_EQ(dialog->text(QAccessible::Name), "Feedback");
  // Key clicks reach focus only in the active window.
  QApplication::setActiveWindow(window);
  // Round from the close button, the first control as the window reads.
  controller->topBar()->closeButton()->setFocus(Qt::TabFocusReason);
  // Presses Tab up to 12 times and stops when focus returns to the first stop, so stops holds one
  // full round, or at most 13 entries if the round never closes.
  std::vector<QWidget*> stops{QApplication::focusWidget()};
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (QApplication::focusWidget() == stops.front()) break;
    stops.push_back(QApplication::focusWidget());
  }
  // Gives a control's index in the round, or stops.size() when Tab never reached it, which the
  // check below catches.
  auto at = [&](QWidget* control) { return int(std::find(stops.begin(), stops.end(), control) - stops.begin()); };
  const int order[] = {at(controller->topBar()->closeButton()), at(vc->nameField()), at(vc->emailField()),
                       at(vc->feedbackField()), at(vc->sendButton())};
  EXPECT_EQ(order[0], 0);
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_LT(order[i], int(stops.size())) << i << " is reached";
    // Each control must come strictly after the one before it in the round.
    if (i > 0) EXPECT_GT(order[i], order[i - 1]) << i << " comes after " << i - 1;
  }
  EXPECT_EQ(vc->nameField()->accessibleName(), "Your name");
  EXPECT_EQ(vc->emailField()->accessibleName(), "Your e-mail address");
  EXPECT_EQ(vc->feedbackField()->accessibleName(), "Tell us what you think");
  vc->nameField()->setFocus(Qt::TabFocusReason);
  // Escape in a field closes the window just as the close button does.
  QTest::keyClick(vc->nameField(), Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(controller->isShown());
}

// Every Tab stop shows its ring, as the window renders: whole round the focused control, and on
// no other control.
TEST_F(QVFeedbackTest, EveryTabStopDrawsAWholeRingOnItsControlAlone) {
  showWindow();
  // Each stop carries a fault text that is empty when its ring was drawn whole and only on its
  // control.
  const auto stops = ring_check::tabRound(controller->window());
  EXPECT_GE(stops.size(), 6u) << "the window buttons, three fields, attaching and sending";
  for (const auto& stop : stops) EXPECT_TRUE(stop.fault.empty()) << ring_check::describe(stop);

  // The message field's ring is as wide as the one-line fields' (it showed a 1-point edge): counted
  // across its left side, at its middle, in the ring's colour where the unfocused window had none.
  QWidget* window = controller->window();
  // A reference render with nothing focused; ringPixel counts a pixel only where the focused
  // render differs from it in the ring's colour.
  QApplication::focusWidget()->clearFocus();
  ring_check::settle();
  const QImage unfocused = ring_check::render(window);
  auto leftSideWidth = [&](QWidget* field) {
    field->setFocus(Qt::TabFocusReason);
    ring_check::settle();
    const QImage shown = ring_check::render(window);
    const double dpr = shown.devicePixelRatio();
    // Samples the row at the field's vertical middle, in device pixels.
    const QPoint at = field->mapTo(window, QPoint(0, field->height() / 2)) * dpr;
    int width = 0;
    // Scans from 4 points left of the field's edge to 6 points right; at a ratio of 1 that is x-4
    // to x+5, ten pixels, at 2 twenty.
    for (int x = std::max(0, at.x() - int(4 * dpr)); x < at.x() + int(6 * dpr); ++x)
      if (ring_check::ringPixel(shown, unfocused, x, at.y())) ++width;
    return width;
  };
  const int line = leftSideWidth(vc->emailField()), message = leftSideWidth(vc->feedbackField());
  EXPECT_GE(line, 2);
  EXPECT_GE(message, 2);
  // The multi-line field's ring may differ from the one-line field's by at most one pixel.
  EXPECT_NEAR(message, line, 1) << "antialiasing aside";
}

TEST_F(QVFeedbackTest, ANetworkErrorKeepsTheFieldsAndShowsTheSendButtonAgain) {
  showWindow();
  attach("/photos/beach.jpg");
  fill("Ann", "ann@example.org", "Does this arrive?");
  clickSend();
  // The error's message becomes the alert's informative text.
  sender->answer(qv::Error("QVNetworkErrorDomain", 102, "The server did not answer"));
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0].messageText, "Network error occurred");
  EXPECT_EQ(alerts->shown[0].informativeText, "The server did not answer");
  EXPECT_EQ(vc->feedbackField()->toPlainText(), "Does this arrive?");
  EXPECT_EQ(vc->form().attachedImagePath(), std::optional<std::string>("/photos/beach.jpg"));
  EXPECT_TRUE(sendButtonShown());
  EXPECT_FALSE(vc->spinnerView()->animating());
  // The attach button stays hidden because the attachment was kept.
  EXPECT_TRUE(vc->attachButton()->isHidden());
  EXPECT_TRUE(controller->isShown());
  // The same form can go again.
  clickSend();
  EXPECT_EQ(sender->sheets.size(), 2u);
}

TEST_F(QVFeedbackTest, AnAnswerAfterTheWindowClosedIsDropped) {
  showWindow();
  fill("Ann", "ann@example.org", "Closing before the answer");
  clickSend();
  // Closing mid-send returns the form to its send state even though the completion is still
  // pending.
  controller->window()->close();
  EXPECT_FALSE(controller->isShown());
  EXPECT_TRUE(sendButtonShown());
  // The late success shows no alert and clears no field.
  sender->answer();
  EXPECT_TRUE(alerts->shown.empty());
  EXPECT_EQ(vc->feedbackField()->toPlainText(), "Closing before the answer");

  // And one whose window is gone altogether.
  showWindow();
  clickSend();
  // The completion is taken out and the controller destroyed before it runs; running it then shows
  // nothing.
  auto late = std::move(sender->pending.front());
  controller.reset();
  late(std::nullopt);
  EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(QVFeedbackTest, EachFeedbackCommandOpensAFreshWindowInPlaceOfTheKeptOne) {
  // The main controller holds no feedback controller until the first feedback notification is
  // handled on the main executor.
  auto main = QVSolvaneWindowController::make();
  EXPECT_EQ(main->feedbackWindowController(), nullptr);
  qv::NotificationCenter::defaultCenter().post(kQVShowFeedbackWindowClicked);
  qv::MainExecutor::shared().runUntilIdle();
  QVFeedbackWindowController* first = main->feedbackWindowController();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isShown());
  first->hide();
  qv::NotificationCenter::defaultCenter().post(kQVShowFeedbackWindowClicked);
  qv::MainExecutor::shared().runUntilIdle();
  // Read anew from the main controller rather than through first.
  QVFeedbackWindowController* second = main->feedbackWindowController();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isShown());
  second->hide();
}

// The whole road: the window's form through the facade and the network client to a server on
// this machine, which receives the multipart body with the file part.
TEST(QVFeedbackIntegration, AFilledFormWithAnAttachmentReachesTheServer) {
  // Every request is answered 200 with a success body.
  solvane::test::LoopbackHTTPServer server([](const solvane::test::RecordedRequest&) {
    return solvane::test::CannedResponse{200, R"({"success": true})"};
  });
  // The service address is the server's URL with its scheme prefix removed.
  QVSolvaneURL::setServiceAddress("http", server.url("").substr(std::strlen("http://")));
  auto alerts = std::make_shared<app_test::ScriptedAlertRunner>();
  QVModalAlerts::setRunner(alerts);
  QVSolvaneAlerts::setPresenter(std::make_shared<QVModalAlerts>());
  auto panels = std::make_shared<app_test::ScriptedPanelPresenter>();
  QVSolvanePanels::setPresenter(panels);

  const fs::path file = fs::path(::testing::TempDir()) / "feedback-attachment.png";
  // The attachment's exact bytes, which must appear verbatim in the request body.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "attached picture bytes";
  std::ofstream(file, std::ios::binary) << bytes;

  {
    QVFeedbackWindowController controller;
    auto* vc = controller.feedbackViewController();
    vc->nameField()->setText("Ann Example");
    vc->emailField()->setText("ann@example.org");
    vc->feedbackField()->setPlainText("The colours are lovely.\nThanks!");
    panels->script.push_back({QVModalResponseOK, {file.string()}, file.string(), {}});
    vc->form().attachClicked();
    vc->form().sendFeedback();
    EXPECT_TRUE(vc->form().isSending());
    // One 20-second deadline covers both waits; the loop runs the main executor every 2 ms until
    // the form stops sending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (vc->form().isSending() && std::chrono::steady_clock::now() < deadline) {
      qv::MainExecutor::shared().runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Fatal on timeout, so the later checks never read a form that is still sending.
    ASSERT_FALSE(vc->form().isSending());
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].messageText, "Success");

    // An attachment that has gone fails in the network client; its text reaches the network-error
    // alert and the form stays as it was.
    vc->form().attachImageWithPath(file.string() + ".gone");
    vc->form().sendFeedback();
    while (vc->form().isSending() && std::chrono::steady_clock::now() < deadline) {
      qv::MainExecutor::shared().runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1].messageText, "Network error occurred");
    EXPECT_FALSE(alerts->shown[1].informativeText.empty());
    EXPECT_EQ(vc->nameField()->text(), "Ann Example");
    // Checked against the view because the window itself was never shown.
    EXPECT_TRUE(vc->sendButton()->isVisibleTo(vc->view()));
  }

  const auto requests = server.requests();
  // Only the first send reached the server.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  // rfind from position 0 matches only a prefix, so the target must start with the feedback path
  // and a query.
  EXPECT_EQ(request.target.rfind("/views/feedback?", 0), 0u) << request.target;
  EXPECT_NE(request.headers.at("content-type").find("multipart/form-data"), std::string::npos);
  const std::string& body = request.body;
  // The file part carries only the file's last component as its file name.
  EXPECT_NE(body.find("name=\"FeedBack[file]\"; filename=\"feedback-attachment.png\""), std::string::npos) << body;
  EXPECT_NE(body.find(bytes), std::string::npos);
  // Each text field is its own part, ended by CRLF; the message keeps its inner LF as typed.
  EXPECT_NE(body.find("name=\"name\"\r\n\r\nAnn Example\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"email\"\r\n\r\nann@example.org\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"text\"\r\n\r\nThe colours are lovely.\nThanks!\r\n"), std::string::npos);

  // Restores the global address, presenters and runner, and removes the temporary file.
  QVSolvaneURL::setServiceAddress("", "");
  QVSolvaneAlerts::setPresenter(nullptr);
  QVModalAlerts::setRunner(nullptr);
  QVSolvanePanels::setPresenter(nullptr);
  fs::remove(file);
}

}  // namespace
