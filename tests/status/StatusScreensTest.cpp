// Renders the Status panel and the release-notes window into build/screenshots/ so a person can
// look at them: the demo's two cameras, a locked camera, an SD-card error, a webcam-mode camera,
// no camera, and one model's version history.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "StatusFixture.h"
#include "app/MainSplitView.h"
#include "app/MainWindow.h"
#include "app/RightSplitViewController.h"
#include "platform/appkit/Window.h"
#include "status/BatteryIndicator.h"
#include "status/ReleaseNotesViewController.h"

namespace {

using namespace statustest;

class StatusScreens : public StatusFixture {
protected:
    // Until every row has shown its battery (and its storage, where the camera has a volume).
    bool waitForTicks(bool storage = true) {
        // The predicate fails as soon as one row still shows an empty battery label, or an empty
        // volume label when storage is asked for. Rows in webcam mode are skipped, so a panel made
        // only of such rows passes at once.
        return wait([&] {
            for (int i = 0; i < panel->numberOfRows(); ++i) {
                auto* r = row(i);
                if (r->shownState().webcamMode) continue;
                if (r->batteryCapacityLabel()->text().isEmpty()) return false;
                // Passing false drops the volume check. The locked-camera test uses this, since it
                // does not wait for that row's storage.
                if (storage && r->volumeCapacityLabel()->text().isEmpty()) return false;
            }
            return true;
        });
    }
    void save(const std::string& name) {
        // A predicate that never holds makes waitUntil run to its limit of 50, so this call is
        // only a pause before the capture.
        apptest::waitUntil([] { return false; }, 50);
        // The result is checked with EXPECT rather than ASSERT, so a screenshot that fails to save
        // is reported but the test still finishes.
        EXPECT_TRUE(apptest::saveScreenshot(panel.get(), name));
    }
};

TEST_F(StatusScreens, TheDemoCameras) {
    // HW7334 is the second camera attached, and it is row 1 whose upgrade button the test waits
    // for below.
    setOutdated("HW7334");
    BodyCameraOptions r7;
    r7.label = "Patrol 7";
    r7.volumeFolder = volumeFolder("HVBR7");
    auto first = attach("HVBR7", "1.6.01", r7);
    // A 1% charging battery beside a 72% one puts two different battery states into the same shot.
    first->setBattery(1);
    first->setCharging(true);
    BodyCameraOptions hw;
    hw.label = "Unit 34";
    hw.volumeFolder = volumeFolder("HW7334");
    auto second = attach("HW7334", "1.0.0", hw);
    second->setBattery(72);
    showPanel();
    ASSERT_EQ(panel->numberOfRows(), 2);
    ASSERT_TRUE(waitForTicks());
    // The battery and storage ticks can arrive before the upgrade button shows, so the shot waits
    // for both.
    ASSERT_TRUE(wait([&] { return row(1)->upgradeButton()->isVisible(); }));
    save("status-demo-cameras");
    // Each pair names a control and the screenshot taken when it has focus. An empty list is the
    // passing result.
    EXPECT_EQ(apptest::keyboardFaults(panel.get(), {{"fwReleaseNoteButton", "status-demo-cameras-focus-version-history"},
                                                    {"upgradeButton", "status-demo-cameras-focus-firmware-upgrade"}}),
              QStringList());
}

TEST_F(StatusScreens, ALockedCamera) {
    BodyCameraOptions options;
    options.label = "Locked unit";
    options.volumeFolder = volumeFolder("locked");
    // The camera is hidden before it is attached, and the watcher starts only after that, instead
    // of going through the attach() helper.
    auto camera = makeCamera(profile("HVBS2A", "1.13.0"), options);
    camera->setHidden(true);
    ASSERT_TRUE(camera->attach(bus));
    startWatcher();
    // Waiting until PlugInDeviceCnt is 1 makes sure the watcher has counted the camera before the
    // panel is built.
    ASSERT_TRUE(wait([] { return hvb::DeviceState::shared().PlugInDeviceCnt.load() == 1; }));
    showPanel();
    // The locked state is checked through the row's folder image name, before any wait.
    ASSERT_EQ(row(0)->folderImageName(), "lockIconStatus");
    ASSERT_TRUE(waitForTicks(false));
    save("status-locked-camera");
}

TEST_F(StatusScreens, AnSDCardError) {
    BodyCameraOptions options;
    options.label = "Unit 34";
    options.volumeFolder = volumeFolder("card");
    auto camera = makeCamera(profile("HW7334", "1.0.0"), options);
    // The SD-card status is set before attach, so the camera already reports the error when it
    // first appears.
    camera->setSDCardStatus(1);
    ASSERT_TRUE(camera->attach(bus));
    startWatcher();
    ASSERT_TRUE(wait([] { return hvb::DeviceState::shared().PlugInDeviceCnt.load() == 1; }));
    showPanel();
    ASSERT_TRUE(row(0)->cardErrorMsgLabel()->isVisible());
    ASSERT_TRUE(waitForTicks());
    save("status-sd-card-error");
}

TEST_F(StatusScreens, AWebcamModeCamera) {
    BodyCameraOptions options;
    options.label = "Desk cam";
    options.volumeFolder = volumeFolder("webcam");
    auto camera = attach("HVBS2A", "1.13.0", options);
    camera->setRebootDownTime(50);
    showPanel();
    QTest::mouseClick(row(0)->webcamButton(), Qt::LeftButton);
    // The row count must still be 1 after switching to webcam mode, and that row must show its
    // webcam stack.
    ASSERT_TRUE(wait([&] { return panel->numberOfRows() == 1 && row(0)->webcamStackView()->isVisible(); }));
    save("status-webcam-mode");
}

TEST_F(StatusScreens, NoCamera) {
    showPanel();
    save("status-empty");
}

TEST_F(StatusScreens, TheMainWindowWithOneCamera) {
    BodyCameraOptions options;
    options.label = "Patrol 7";
    options.volumeFolder = volumeFolder("main");
    auto camera = attach("HVBR7", "1.6.01", options);
    camera->setBattery(0);
    // The full main window is used here instead of the bare panel, and it is sized before the wait
    // so the capture has a fixed size.
    hvb::MainWindow window{hvb::LaunchEnvironment{}};
    window.showWindow();
    window.resize(1040, 680);
    ASSERT_TRUE(wait([&] {
        auto* view = window.splitView()->rightController()->currentView();
        // While the right controller has no view, or the view has no status cell yet, the
        // predicate returns false instead of dereferencing null.
        auto* status = view ? view->findChild<hvb::StatusTableViewCell*>() : nullptr;
        return status && !status->batteryCapacityLabel()->text().isEmpty() &&
               !status->volumeCapacityLabel()->text().isEmpty();
    }));
    apptest::waitUntil([] { return false; }, 50);
    EXPECT_TRUE(apptest::saveScreenshot(&window, "status-main-window-one-camera"));
    EXPECT_EQ(apptest::keyboardFaults(&window), QStringList());
}

TEST_F(StatusScreens, TheReleaseNotesWindow) {
    auto* controller = new hvb::ReleaseNotesViewController("HW7334");
    appkit::Window window(controller);
    // aboutToShow, show and didShow are called in this order around making the window visible.
    window.aboutToShow();
    window.show();
    window.didShow();
    // HW7334 must have at least one release-notes row, so the shot is never of an empty table.
    ASSERT_GT(controller->numberOfRows(), 0);
    apptest::waitUntil([] { return false; }, 50);
    EXPECT_TRUE(apptest::saveScreenshot(&window, "release-notes-window"));
    EXPECT_EQ(apptest::keyboardFaults(&window), QStringList());
    // The window is closed explicitly before the local object goes out of scope.
    window.performClose();
}

}  // namespace
