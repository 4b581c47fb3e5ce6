// The camera selector, the lock, old firmware, the rules across cameras, the tabs and the two
// dialog openers.
#include <QTabBar>

#include "PanelFixture.h"
#include "common/LocalizedString.h"
#include "common/UnlockFlags.h"
#include "common/WindowShells.h"
#include "platform/appkit/Storyboard.h"

using namespace settingstest;
using hvb::EnumSettings;

// Helpers that only read widget state on top of PanelFixture, for checking the selector, the tabs
// and the pop-ups after each camera change.
class PanelSelection : public PanelFixture {
protected:
    // True only when every tab of tabView is enabled. A tab view with no tabs also counts as open.
    bool tabsOpen() {
        for (int i = 0; i < panel->tabView->count(); ++i)
            if (!panel->tabView->isTabEnabled(i)) return false;
        return true;
    }
    // Options for plug() that give the simulated camera the label it is listed under in the
    // selector, and its uid.
    camtest::BodyCameraOptions named(const std::string& label, const std::string& uid = "") {
        camtest::BodyCameraOptions options;
        options.label = label;
        options.uid = uid;
        return options;
    }
    // Selector texts in item order, so a comparison checks both which cameras are listed and their
    // order.
    std::vector<std::string> selectorTexts() {
        std::vector<std::string> texts;
        for (int i = 0; i < panel->deviceComboBox->count(); ++i)
            texts.push_back(panel->deviceComboBox->itemText(i).toStdString());
        return texts;
    }
    // Walks all three tables. A row without a pop-up cell is ignored, so tables with no pop-ups at
    // all also give true.
    bool allPopUpsDisabled() {
        for (auto* table : {panel->deviceTableView.data(), panel->videoTableView.data(), panel->stampTableView.data()})
            for (int row = 0; row < table->settingsModel()->rowCount(); ++row)
                if (auto* c = table->popUpCell(row); c && c->popUpButton->isEnabled()) return false;
        return true;
    }
};

// The pane is shown before any camera exists, then follows one camera plugged in and pulled out.
TEST_F(PanelSelection, ThePaneFollowsCamerasComingAndGoing) {
    // No camera is attached yet, so showPanel is told not to wait for the first rebuild.
    showPanel(nullptr, false);
    // The condition is never true. This just runs the event loop for 50 ms so queued work settles
    // before widgets are read.
    apptest::waitUntil([] { return false; }, 50);
    EXPECT_EQ(panel->deviceComboBox->count(), 0);
    EXPECT_FALSE(panel->deviceComboBox->isEnabled());
    EXPECT_FALSE(panel->lockBtn->isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->HWKeyResetBox->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->deviceTableView->settingsModel()->rowCount(), 0);
    // With no camera the pane refuses to switch to tab 1, and only tab 0 is enabled.
    EXPECT_FALSE(panel->tabViewShouldSelectTabViewItem(1));
    EXPECT_TRUE(panel->tabView->isTabEnabled(0));
    EXPECT_FALSE(panel->tabView->isTabEnabled(1));
    EXPECT_FALSE(panel->tabView->isTabEnabled(2));
    EXPECT_TRUE(sawLine("reloadSettingPage PlugInDeviceCnt = 0"));
    EXPECT_TRUE(apptest::saveScreenshot(panel.get(), "settings-no-camera"));

    // A camera arrives: "statusDidGet" fills the pane.
    const int before = reloads;
    // plug returns only after PlugInDeviceCnt rises, and the arrival's rebuild may already have
    // run by then. That is why `before` is taken ahead of the plug.
    auto camera = plug("HVBR7", "1.6.01", {}, named("Patrol 7"));
    ASSERT_TRUE(waitForReload(before));
    EXPECT_EQ(selectorTexts(), (std::vector<std::string>{"Patrol 7"}));
    EXPECT_TRUE(panel->deviceComboBox->isEnabled());
    EXPECT_TRUE(tabsOpen());
    EXPECT_TRUE(panel->tabViewShouldSelectTabViewItem(1));
    // The only camera listed is selected as entry 0.
    EXPECT_EQ(hvb::DeviceState::shared().selectedDeviceIndex.load(), 0);
    EXPECT_EQ(shown("HVB_LED"), "ON");
    // Tab 1 is made current before the detach. Afterwards tab 1 stays enabled while 0 and 2 close;
    // at the start, with tab 0 current, tab 0 was the one left enabled.
    panel->tabView->setCurrentIndex(1);

    // It leaves: the pane empties and the other tabs close.
    camera->detach();
    // The wait is on the row count rather than on reloads, because the emptied pane is what this
    // step checks.
    ASSERT_TRUE(apptest::waitUntil([&] { return panel->deviceTableView->settingsModel()->rowCount() == 0; }, 30000));
    EXPECT_EQ(panel->deviceComboBox->count(), 0);
    EXPECT_FALSE(panel->deviceComboBox->isEnabled());
    // -1 is the selection once no camera is left.
    EXPECT_EQ(hvb::DeviceState::shared().selectedDeviceIndex.load(), -1);
    EXPECT_TRUE(panel->tabView->isTabEnabled(1));
    EXPECT_FALSE(panel->tabView->isTabEnabled(0));
    EXPECT_FALSE(panel->tabView->isTabEnabled(2));
}

// An entry with no record is placed between two real cameras. Each selector item keeps its entry
// index, so writes still reach the camera the user picked.
TEST_F(PanelSelection, ItemsCarryTheirEntrySoASkippedEntryMisleadsNoWrite) {
    auto first = plug("HVBR7", "1.6.01", {}, named("Patrol 7"));
    auto second = plug("HW7334", "1.0.0", {}, named("Unit 34"));
    // A camera counted but without a record yet, between the two.
    auto& state = hvb::DeviceState::shared();
    // The ghost entry goes in at position 1, pushing "Unit 34" to entry 2.
    state.withLists([](hvb::DeviceState::Lists& lists) {
        lists.deviceEntryList.insert(lists.deviceEntryList.begin() + 1, hvb::DeviceEntry{"GHOST0001", "disk9", 9});
    });
    // The count is raised to 3 to match the three entries, so the ghost counts as plugged in.
    state.PlugInDeviceCnt = 3;
    showPanel();
    EXPECT_EQ(selectorTexts(), (std::vector<std::string>{"Patrol 7", "Unit 34"}));
    // Item 1 carries entry index 2, not its own position, because the ghost at entry 1 has no
    // item.
    EXPECT_EQ(panel->deviceComboBox->itemData(1).toLongLong(), 2);
    EXPECT_EQ(panel->curUID.toStdString(), first->uid());

    ASSERT_TRUE(chooseCamera("Unit 34"));
    // Choosing the second item stores its entry index 2 as the selection, not the combo position
    // 1.
    EXPECT_EQ(state.selectedDeviceIndex.load(), 2);
    EXPECT_EQ(panel->curUID.toStdString(), second->uid());
    EXPECT_NE(cell("HVB_EIS"), nullptr);
    // Option 0 of HVB_LED reaches only the second camera. The first records no write and keeps LED
    // at 1.
    ASSERT_TRUE(choose("HVB_LED", 0));
    EXPECT_EQ(second->setting("HVB_LED"), 0);
    EXPECT_EQ(value(second, EnumSettings::LED), 0);
    EXPECT_TRUE(first->writes().empty());
    EXPECT_EQ(value(first, EnumSettings::LED), 1);

    // The selection is clamped; an entry without an item gives the first camera listed.
    state.selectedDeviceIndex = 7;
    // An index of 7 is past the three entries (0 to 2). The reload clamps it to 2, the last entry,
    // which shows "Unit 34".
    int before = reloads;
    panel->reloadSettingPage();
    ASSERT_TRUE(waitForReload(before));
    EXPECT_EQ(panel->deviceComboBox->currentText(), "Unit 34");
    EXPECT_EQ(state.selectedDeviceIndex.load(), 2);
    // Entry 1 is the ghost with no item, so the reload falls back to the first listed camera,
    // entry 0, and curUID follows it.
    state.selectedDeviceIndex = 1;
    before = reloads;
    panel->reloadSettingPage();
    ASSERT_TRUE(waitForReload(before));
    EXPECT_EQ(panel->deviceComboBox->currentText(), "Patrol 7");
    EXPECT_EQ(state.selectedDeviceIndex.load(), 0);
    EXPECT_EQ(panel->curUID.toStdString(), first->uid());
    // The ghost entry and the count are put back so the changed lists do not remain in the shared
    // state after this test.
    state.withLists([](hvb::DeviceState::Lists& lists) { lists.deviceEntryList.erase(lists.deviceEntryList.begin() + 1); });
    state.PlugInDeviceCnt = 2;
}

// A camera both encrypted and hidden is plugged first, so it is the one selected when the pane
// appears; it shows the locked state.
TEST_F(PanelSelection, ALockedCameraThenOneWithoutEncryption) {
    auto locked = plug("HW7334", "1.0.0", [](auto& c) {
        c.setEncrypted(true);
        c.setHidden(true);
    }, named("Unit 34"));
    auto plain = plug("HVBS2A", "1.13.0", {}, named("Desk 2"));
    showPanel();
    EXPECT_TRUE(panel->lockFlag);
    EXPECT_TRUE(panel->lockBtn->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->lockBtn->isEnabled());
    EXPECT_FALSE(panel->lockBtn->icon().isNull());
    // A picture only: its name and tooltip say what a press does.
    EXPECT_EQ(panel->lockBtn->accessibleName(), hvb::LocalizedString::Msg::unlockCameraButton());
    EXPECT_EQ(panel->lockBtn->toolTip(), hvb::LocalizedString::Msg::unlockToChangeSettingsTip());
    EXPECT_FALSE(panel->HWKeyResetON->isEnabled());
    EXPECT_FALSE(panel->HWKeyResetOFF->isEnabled());
    // While locked, every pop-up, the sync-time button and both reset radios are disabled.
    EXPECT_TRUE(allPopUpsDisabled());
    EXPECT_FALSE(panel->deviceTableView->buttonCell(0)->btnSyncTime->isEnabled());
    EXPECT_TRUE(apptest::saveScreenshot(panel.get(), "settings-locked-HW7334"));
    // An empty list means the keyboard check found no faults on the locked pane.
    EXPECT_EQ(apptest::keyboardFaults(panel.get()), QStringList());

    // The lock button asks for the unlock dialog, which the Tool panel brings; nothing is rebuilt.
    hvb::isUnlockOnly = false;
    // isUnlockOnly is cleared just above, so the check after the click proves the press set it.
    const int before = reloads;
    QTest::mouseClick(panel->lockBtn, Qt::LeftButton);
    apptest::waitUntil([] { return false; }, 50);
    EXPECT_TRUE(hvb::isUnlockOnly.load());
    EXPECT_TRUE(sawLine("openUnlockWindow"));
    // Pressing the lock only asks for the unlock dialog; the reload count is unchanged, so no
    // rebuild ran.
    EXPECT_EQ(reloads, before);

    // Switching to a camera without encryption hides the lock and enables the reset radios and the
    // pop-ups again.
    ASSERT_TRUE(chooseCamera("Desk 2"));
    EXPECT_FALSE(panel->lockFlag);
    EXPECT_FALSE(panel->lockBtn->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->HWKeyResetON->isEnabled());
    EXPECT_TRUE(panel->HWKeyResetOFF->isEnabled());
    EXPECT_TRUE(cell("HVB_LED")->popUpButton->isEnabled());

    // Encrypted but unlocked: the button shows, disabled, with the open lock.
    auto open = plug("HVBT3A", "1.3.0", [](auto& c) { c.setEncrypted(true); }, named("Open 3"));
    // This camera is encrypted but not hidden. The lock shows, disabled, with the unlocked name
    // and tooltip.
    ASSERT_TRUE(chooseCamera("Open 3"));
    EXPECT_TRUE(panel->lockBtn->isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->lockBtn->isEnabled());
    EXPECT_EQ(panel->lockBtn->accessibleName(), hvb::LocalizedString::Msg::cameraUnlocked());
    EXPECT_EQ(panel->lockBtn->toolTip(), hvb::LocalizedString::Msg::cameraUnlockedTip());
    EXPECT_TRUE(panel->HWKeyResetON->isEnabled());
}

TEST_F(PanelSelection, AnOldFirmwareCameraShowsNoSettings) {
    auto current = plug("HVBT3A", "1.3.0", [](auto& c) { c.setEncrypted(true); }, named("Open 3"));
    auto old = plug("HVBR4", "1.3.05");
    showPanel();
    ASSERT_TRUE(panel->lockBtn->isVisibleTo(panel.get()));
    // The old camera got no label, so it is chosen by the text "PS-0042" that it is listed under.
    ASSERT_TRUE(chooseCamera("PS-0042"));
    EXPECT_EQ(panel->deviceTableView->settingsModel()->rowCount(), 0);
    EXPECT_EQ(panel->videoTableView->settingsModel()->rowCount(), 0);
    EXPECT_EQ(panel->stampTableView->settingsModel()->rowCount(), 0);
    EXPECT_FALSE(panel->HWKeyResetBox->isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->lockBtn->isVisibleTo(panel.get()));
    // Choosing the old-firmware camera leaves curUID on the camera shown before it.
    EXPECT_EQ(panel->curUID.toStdString(), current->uid());
    EXPECT_TRUE(apptest::saveScreenshot(panel.get(), "settings-HVBR4-1.3.05-old-firmware"));

    // Going back to the current camera brings the reset box, the lock and the rows back.
    ASSERT_TRUE(chooseCamera("Open 3"));
    EXPECT_TRUE(panel->HWKeyResetBox->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->lockBtn->isVisibleTo(panel.get()));
    EXPECT_NE(cell("HVB_LED"), nullptr);
}

// Alpha holds values for four settings that govern others; Bravo has -1 for each of them. After
// switching, nothing disabled or hidden for Alpha may carry over.
TEST_F(PanelSelection, RulesComeFromTheCameraShownNotFromTheOneBefore) {
    auto governed = plug("HVBS2A", "1.13.0", [](auto& c) {
        c.setSetting("HVB_STEALTH", 1);
        c.setSetting("HVB_MICROPHONE", 0);
        c.setSetting("HVB_RECORDINGMODE", 1);
        c.setSetting("HVB_VIDEOSTAMP", 0);
    }, named("Alpha", "HVBS2A00000A0001"));
    auto free = plug("HVBS2A", "1.13.0", [](auto& c) {
        for (const char* name : {"HVB_STEALTH", "HVB_MICROPHONE", "HVB_RECORDINGMODE", "HVB_VIDEOSTAMP"})
            c.setSetting(name, -1);
    }, named("Bravo", "HVBS2A00000B0002"));
    showPanel();
    // On Alpha, HVB_LED and HVB_WATERMARK are disabled and the HVB_BUFFERLENGTH row is absent.
    EXPECT_FALSE(cell("HVB_LED")->popUpButton->isEnabled());
    EXPECT_EQ(cell("HVB_BUFFERLENGTH"), nullptr);
    EXPECT_FALSE(cell("HVB_WATERMARK")->popUpButton->isEnabled());

    ASSERT_TRUE(chooseCamera("Bravo"));
    EXPECT_EQ(shown("HVB_LED"), "ON");
    EXPECT_TRUE(cell("HVB_LED")->popUpButton->isEnabled());
    EXPECT_EQ(shown("HVB_BUFFERLENGTH"), "60 Seconds");
    EXPECT_EQ(shown("HVB_BUFFERAUDIO"), "ON");
    EXPECT_TRUE(cell("HVB_BUFFERAUDIO")->popUpButton->isEnabled());
    EXPECT_TRUE(cell("HVB_WATERMARK")->popUpButton->isEnabled());
    EXPECT_TRUE(cell("HVB_DATEFORMAT")->popUpButton->isEnabled());
    // Both indexes are -1 on Bravo, so nothing kept from Alpha remains.
    EXPECT_EQ(panel->stealthIndex, -1);
    EXPECT_EQ(panel->defaultRecordingModeIndex, -1);
    // describeTable marks a row with an empty title and no control as "(blank)"; none may be left
    // over from Alpha's layout.
    const Lines video = describeTable(panel->videoTableView);
    EXPECT_EQ(std::count(video.begin(), video.end(), "(blank)"), 0);
}

// The clock button works in three ways: with no dialog registered, with one clicked open, and
// through the keyboard.
TEST_F(PanelSelection, TheClockButtonOpensTheClockDialogAndRebuildsAfterIt) {
    plug("HVBS2A", "1.13.0");
    showPanel();
    // Without the dialog (it comes with the Tool panel) the click is logged and changes nothing.
    int before = reloads;
    // Row 0 of the device table holds the sync-time button cell.
    QTest::mouseClick(panel->deviceTableView->buttonCell(0)->btnSyncTime, Qt::LeftButton);
    apptest::waitUntil([] { return false; }, 50);
    EXPECT_TRUE(sawLine("openSyncTimeWindow"));
    EXPECT_EQ(reloads, before);

    // With a dialog: it runs modally, and the page is rebuilt once it closes.
    auto& storyboard = appkit::Storyboard::main();
    // Registering a factory lets the storyboard build a real clock dialog for the next click.
    storyboard.registerController("SyncTimeWindowController", [] { return new hvb::SyncTimeWindowController(); });
    QTest::mouseClick(panel->deviceTableView->buttonCell(0)->btnSyncTime, Qt::LeftButton);
    // The fixture's modal hook closes the dialog with OK; `before` still holds the count from
    // before the first click.
    EXPECT_TRUE(waitForReload(before));

    // By the keyboard: Space on "Set", Escape on the dialog; the rebuilt row's "Set" has the focus.
    {
        // Only within this block, each modal window gets Escape in place of the fixture's answer.
        appkit_test::ModalHookScope escape([](appkit::Window* window) { QTest::keyClick(window, Qt::Key_Escape); });
        // tabTo presses Tab up to 40 times until the HVB_SYNCTIME control has the focus.
        QWidget* set = tabTo("HVB_SYNCTIME");
        ASSERT_NE(set, nullptr);
        before = reloads;
        QTest::keyClick(set, Qt::Key_Space);
        EXPECT_TRUE(waitForReload(before));
        // The rebuild makes a new row, so the focus lands on the new button rather than on the old
        // widget `set`.
        EXPECT_EQ(QApplication::focusWidget(), panel->deviceTableView->buttonCell(0)->btnSyncTime);
        EXPECT_NE(QApplication::focusWidget(), set);
    }
    // The factory now yields nullptr, which brings back the no-dialog case for later clicks.
    storyboard.registerController("SyncTimeWindowController", [] { return nullptr; });

    // The unlock dialog likewise, without a rebuild afterwards.
    storyboard.registerController("PasswordEnterWindowController", [] { return new appkit::WindowController(); });
    int sessions = 0;
    // Each modal session is counted and aborted at once, so openUnlockWindow returns.
    appkit_test::ModalHookScope hook([&](appkit::Window*) {
        ++sessions;
        appkit::abortModal();
    });
    before = reloads;
    panel->openUnlockWindow();
    apptest::waitUntil([] { return false; }, 50);
    // Exactly one modal session ran, and no rebuild followed it.
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(reloads, before);
    storyboard.registerController("PasswordEnterWindowController", [] { return nullptr; });
}
