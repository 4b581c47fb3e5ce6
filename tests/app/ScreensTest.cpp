// Renders the shell's screens into build/screenshots/ so a person can look at each of them.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/About.h"
#include "app/AppStartup.h"
#include "app/LeftSplitViewController.h"
#include "app/MainSplitView.h"
#include "app/MainWindow.h"
#include "app/RightSplitViewController.h"
#include "app/UserPermissionViewController.h"
#include "app/WarningPageViewController.h"
#include "camera/FakeCameraLink.h"
#include "common/MsgDialog.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using namespace hvb;

// Shows the window in the same four steps each dialog test below uses: the before-show hook, the
// show, the after-show hook, then a resize to fit the content, so every screenshot is taken of a
// window that has gone through the full sequence.
void showIn(appkit::Window& window) {
    window.aboutToShow();
    window.show();
    window.didShow();
    window.adjustSize();
}

TEST(Screens, MainWindowInEachState) {
    registerAppControllers();
    auto link = std::make_shared<hvbtest::FakeCameraLink>();
    setCameraLink(link);
    MainWindow window{LaunchEnvironment{}};
    // The window is shown before it is resized, and its first screenshot is taken while the fake
    // link still lists whatever models it started with.
    window.showWindow();
    window.resize(1040, 680);
    EXPECT_TRUE(apptest::saveScreenshot(&window, "main-window-no-camera"));
    // The driver known to be stopped, then being started: said beside the insertion hint.
    EXPECT_EQ(apptest::showEachDriverHostState(
                  &window, "", [&](QLabel*) { EXPECT_EQ(apptest::keyboardFaults(&window), QStringList()); }),
              QStringList());
    int pictureButtons = 0;
    // pictureButtons is passed by non-const reference, and the "en" argument is also passed to
    // showEachCameraRow below.
    EXPECT_EQ(apptest::unnamedPictureButtons(&window, pictureButtons, "en"), QStringList());
    // The Status row's picture buttons say what they do, of a locked camera too.
    EXPECT_EQ(apptest::showEachCameraRow(&window, link->models, "", "en"), QStringList());
    // Replaces the fake's list with exactly one model, SN1; posting kStatusDidGet on the default
    // center is what lets observers of that notification pick up the new list.
    link->models.clear();
    link->models.push_back(std::make_shared<HVBModel>("SN1"));
    foundation::NotificationCenter::defaultCenter().post(kStatusDidGet);
    // Moves the left list's selection from item 0 to item 1, so the next screenshot is taken with
    // that item selected, as its name, one-camera-settings, records.
    window.splitView()->leftController()->didDeselectItems({0});
    window.splitView()->leftController()->didSelectItems({1});
    EXPECT_TRUE(apptest::saveScreenshot(&window, "main-window-one-camera-settings"));
    EXPECT_EQ(apptest::keyboardFaults(&window), QStringList());
    // Adds SN2 without touching the selection, so the two-camera screenshot keeps item 1 selected.
    link->models.push_back(std::make_shared<HVBModel>("SN2"));
    foundation::NotificationCenter::defaultCenter().post(kStatusDidGet);
    EXPECT_TRUE(apptest::saveScreenshot(&window, "main-window-two-cameras"));
    setCameraLink(nullptr);
}

TEST(Screens, WarningPage) {
    WarningPageViewController page;
    page.resize(860, 680);
    // The page is never put in a window: view() is called first, and the two appearance calls
    // follow, so that the appearance runs on it before it is captured.
    page.view();
    page.beginAppearance();
    page.endAppearance();
    EXPECT_TRUE(apptest::saveScreenshot(&page, "warning-page"));
}

TEST(Screens, MessageDialogs) {
    for (bool success : {true, false}) {
        // The dialog controller is given its outcome, title and text through these three
        // variables, which are set before each controller is constructed; one pass uses the
        // success values and the other the failure values.
        msgDialogIsSuccess = success;
        msgDialogTitle = success ? "Success" : "Fail";
        msgDialogText = success ? "The settings were written to the camera."
                                : "The camera did not answer. Check the cable and try again.";
        appkit::Window window(new MsgDialogViewController());
        showIn(window);
        EXPECT_TRUE(apptest::saveScreenshot(&window, success ? "message-dialog-success" : "message-dialog-failure"));
        EXPECT_EQ(apptest::keyboardFaults(&window), QStringList());
        // Each dialog window is closed before the next pass builds its own.
        window.performClose();
    }
}

TEST(Screens, AboutAndAdminPermission) {
    // It opens with its button focused, the focus seen at once, in either appearance.
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? apptest::darkPalette() : light);
        const std::string name = dark ? "about-dark" : "about";
        // about is kept as a raw pointer only to reach okBtn after the window has been built
        // around it.
        auto* about = new About();
        appkit::Window window(about);
        showIn(window);
        window.activateWindow();
        // Waits up to 2000 for the OK button to take focus before any screenshot is saved, so both
        // the screenshot and the focus-frame check see it focused.
        EXPECT_TRUE(apptest::waitUntil([&] { return QApplication::focusWidget() == about->okBtn; }, 2000));
        EXPECT_TRUE(apptest::saveScreenshot(&window, name));
        EXPECT_TRUE(apptest::showsThickFocusFrame(about->okBtn, about->okBtn->grab().toImage()));
        // The extra pair ties statementLink to a name that includes the pass's name, so the dark
        // and light passes get different names.
        EXPECT_EQ(apptest::keyboardFaults(&window, {{"statementLink", name + "-focus-statement"}}), QStringList());
        window.performClose();
    }
    // Restores the light palette so the permission window and any later test do not render dark.
    QApplication::setPalette(light);
    {
        appkit::Window window(new UserPermissionViewController());
        showIn(window);
        EXPECT_TRUE(apptest::saveScreenshot(&window, "admin-permission"));
        EXPECT_EQ(apptest::keyboardFaults(&window), QStringList());
        window.performClose();
    }
}

}  // namespace
