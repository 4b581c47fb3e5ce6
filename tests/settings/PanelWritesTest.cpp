// Writes from the pane end to end: the bytes the camera receives, the record, the analytics
// event at the stand-in, the configuration file; interlocks, failures and the busy state.
#include "PanelFixture.h"
#include "camera/LiveCameraLink.h"

using namespace settingstest;
using hvb::EnumSettings;
using Events = std::multiset<std::pair<std::string, std::string>>;

namespace {

// Drives settings writes from the pane against a simulated camera and checks each result end to
// end. Each test plugs a camera, shows the pane, picks an option, then compares four things: the
// camera's logged writes, the stored record, the shown text and the collected analytics events.
// word and block build the payloads a write is expected to carry, and wire flattens the camera's
// write log into the same shape for direct comparison. neverFinish and TableWithout set up
// failures: a command that never completes, or a command missing from the link's tables. Later
// tests cover forced pairs of writes, unplugging, a missing UID, busy-state locking and
// hardware-key radios.
std::vector<uint8_t> word(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Pads a time-zone string with zeros to a fixed 32 bytes: "+05:45" gives its 6 characters followed
// by 26 zeros. resize would also cut text longer than 32 characters.
std::vector<uint8_t> block(const std::string& text) {
    std::vector<uint8_t> out(text.begin(), text.end());
    out.resize(32, 0);
    return out;
}

// Keeps the order of the camera's writes, so tests can check which of two forced writes came
// first.
std::vector<std::pair<std::string, std::vector<uint8_t>>> wire(const camtest::SimulatedBodyCamera& camera) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const auto& w : camera.writes()) out.emplace_back(w.name, w.payload);
    return out;
}

using Wire = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The camera takes the command but never reports it done (the link gives up after its minute).
void neverFinish(camtest::SimulatedBodyCamera& camera, const char* command) {
    // The code is looked up in the camera's profile, so the command must exist there. 100000 polls
    // keeps the command pending past the link's limit, so the write ends as a failure.
    camera.session()->setPollsBeforeCompletion(*camera.profile().codeOf(command), 100000);
}

// The live link with commands taken out of every table.
class TableWithout : public hvb::LiveCameraLink {
public:
    // The names are moved in, so the caller's vector is not copied again.
    explicit TableWithout(std::vector<std::string> names) : names_(std::move(names)) {}
    // Used in place of the base lookup so the pane sees every table minus the listed commands;
    // when the base has no table for a name, the empty result is passed through as it is.
    std::optional<hvb::CommandDictionary> commandTable(const std::string& name) const override {
        auto table = LiveCameraLink::commandTable(name);
        if (table)
            for (const auto& n : names_) table->erase(n);
        return table;
    }

private:
    // Commands taken out of each table this link returns.
    std::vector<std::string> names_;
};

}  // namespace

// The shared pane fixture with no additions; the tests below use its plug, choose and query
// helpers directly.
class PanelWrites : public PanelFixture {};

TEST_F(PanelWrites, ANumberSettingGoesOutAsOneWordAndIsKept) {
    // HVBR7 with LED on at the factory option 1, so choosing 0 is a real change that must reach
    // the camera.
    auto camera = plugWithVolume("HVBR7", "1.6.01");
    showPanel();
    ASSERT_TRUE(choose("HVB_LED", 0));
    // Exactly one write: the LED's option number as a four-byte little-endian word.
    EXPECT_EQ(wire(*camera), (Wire{{"HVB_LED", word(0)}}));
    EXPECT_EQ(camera->setting("HVB_LED"), 0);
    EXPECT_EQ(value(camera, EnumSettings::LED), 0);
    EXPECT_EQ(shown("HVB_LED"), "OFF");
    EXPECT_EQ(collected(1), (std::vector<FakeEvent>{{"Settings", "LED Indicator DISABLE", "HVBR7"}}));
    // This model reads no configuration file: none is written.
    EXPECT_FALSE(std::filesystem::exists(iniOf(0)));
    EXPECT_TRUE(dialogsShown.empty());

    // The snapshot button brings the sample rate's row with it, or takes it away.
    ASSERT_TRUE(choose("HVB_VOICE_RECORDING", 0));
    // back() because the earlier LED write is still in the log.
    EXPECT_EQ(wire(*camera).back(), (std::pair<std::string, std::vector<uint8_t>>{"HVB_VOICE_RECORDING", word(0)}));
    // A null cell means the sample-rate row was removed when the rows were rebuilt.
    EXPECT_EQ(cell("HVB_VOICE_SAMPLERATE"), nullptr);
    // The two events collected so far, as a multiset; only the snapshot-button one is checked
    // here.
    EXPECT_EQ(collectedSet(2).count({"Settings", "Snapshot Button IR|HVBR7"}), 1u);
    ASSERT_TRUE(choose("HVB_VOICE_RECORDING", 1));
    EXPECT_EQ(shown("HVB_VOICE_SAMPLERATE"), "44100 Hz");
}

TEST_F(PanelWrites, TheTimeZoneGoesOutAsTextAndTheConfigurationFileFollows) {
    auto camera = plugWithVolume("HW7360", "1.0.0");
    showPanel();
    // Option 23 of the zone list is sent as the offset text "+05:45", not as a number.
    ASSERT_TRUE(choose("HVB_TIME_ZONE", 23));
    EXPECT_EQ(wire(*camera), (Wire{{"HVB_TIME_ZONE", block("+05:45")}}));
    EXPECT_EQ(camera->timeZone(), "+05:45");
    EXPECT_EQ(value(camera, EnumSettings::TIME_ZONE), 23);
    EXPECT_EQ(shown("HVB_TIME_ZONE"), "UTC+05:45");
    EXPECT_EQ(collected(1), (std::vector<FakeEvent>{{"Settings", "Time Zone P_05_45", "HW7360"}}));
    // Stealth, LED, buzzer, vibrator.
    EXPECT_EQ(TempDir::read(iniOf(0)), "0110\n");

    ASSERT_TRUE(choose("HVB_STEALTH", 1));
    EXPECT_EQ(wire(*camera).back(), (std::pair<std::string, std::vector<uint8_t>>{"HVB_STEALTH", word(1)}));
    // Only the stealth digit changes, to 1110; the LED stays 1 in the file, as in the record.
    EXPECT_EQ(TempDir::read(iniOf(0)), "1110\n");
    // Stealth mode shows the indicators off without writing them.
    EXPECT_EQ(shown("HVB_LED"), "OFF");
    EXPECT_FALSE(cell("HVB_LED")->popUpButton->isEnabled());
    EXPECT_EQ(value(camera, EnumSettings::LED), 1);
    // Two writes, time zone and stealth; the LEDs shown off added none.
    EXPECT_EQ(wire(*camera).size(), 2u);

    // A zone past the list cannot be sent: the failure box, nothing on the wire.
    panel->applySetting(39, "HVB_TIME_ZONE", "");
    // Waits for both the box and the end of the busy state, so the checks below see the finished
    // failure.
    ASSERT_TRUE(apptest::waitUntil([&] { return !dialogsShown.empty() && !panel->isBusy(); }, 30000));
    EXPECT_EQ(wire(*camera).size(), 2u);
    // A failed zone's event has an empty option text before the model, so its label reads "Time
    // Zone |HW7360".
    EXPECT_EQ(collectedSet(3).count({"Settings_Failed", "Time Zone |HW7360"}), 1u);
    EXPECT_EQ(value(camera, EnumSettings::TIME_ZONE), 23);
}

// By the keyboard alone: an arrow key on a focused pop-up writes at once, and the focus stays on
// that setting's new control; a setting whose row a write elsewhere takes away leaves it on the
// nearest control.
TEST_F(PanelWrites, TheFocusStaysOnTheSettingAcrossTheWriteAndTheRebuild) {
    auto camera = plug("HVBR7", "1.6.01");
    showPanel();
    QWidget* buzzer = tabTo("HVB_BUZZERSWITCH");
    ASSERT_NE(buzzer, nullptr);
    // reloads counts pane rebuilds; waitForReload returns once it passes the value taken here.
    int before = reloads;
    // From the factory option 1, Up moves the buzzer pop-up to option 0 and writes it without any
    // confirm step.
    QTest::keyClick(buzzer, Qt::Key_Up);
    ASSERT_TRUE(waitForReload(before));
    EXPECT_EQ(camera->setting("HVB_BUZZERSWITCH"), 0);
    EXPECT_EQ(QApplication::focusWidget(), cell("HVB_BUZZERSWITCH")->popUpButton);
    // A different widget than before proves the rows were rebuilt, not just the pop-up updated in
    // place.
    EXPECT_NE(cell("HVB_BUZZERSWITCH")->popUpButton, buzzer);

    ASSERT_NE(tabTo("HVB_VOICE_SAMPLERATE"), nullptr);
    before = reloads;
    // Option 0 of the snapshot button removes the sample-rate row that held the focus.
    panel->applySetting(0, "HVB_VOICE_RECORDING", "IR");
    ASSERT_TRUE(waitForReload(before));
    ASSERT_EQ(cell("HVB_VOICE_SAMPLERATE"), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), cell("HVB_VOICE_RECORDING")->popUpButton);
}

TEST_F(PanelWrites, TheSameOptionAgainWritesNothingButRebuildsAndRewritesTheFile) {
    auto camera = plugWithVolume("HW7334", "1.0.0");
    showPanel();
    // HW7334 reads a configuration file, so showing the pane already wrote one; removing it shows
    // whether it is written again.
    ASSERT_TRUE(std::filesystem::exists(iniOf(0)));  // written when the camera was read
    std::filesystem::remove(iniOf(0));
    // LED 1 is already the camera's value, so nothing goes out, yet the file comes back with the
    // factory digits 0110.
    ASSERT_TRUE(choose("HVB_LED", 1));
    EXPECT_TRUE(camera->writes().empty());
    EXPECT_EQ(TempDir::read(iniOf(0)), "0110\n");

    // No option chosen: nothing to write either.
    const int before = reloads;
    // Index -1 stands for no option chosen: the pane still rebuilds, but writes nothing.
    panel->applySetting(-1, "HVB_LED", "");
    ASSERT_TRUE(waitForReload(before));
    EXPECT_TRUE(camera->writes().empty());

    ASSERT_TRUE(choose("HVB_LED", 0));
    EXPECT_EQ(TempDir::read(iniOf(0)), "0010\n");
    // One event only, from the LED change; the two earlier actions sent no write, so they logged
    // none.
    EXPECT_EQ(collected(1), (std::vector<FakeEvent>{{"Settings", "LED Indicator DISABLE", "HW7334"}}));
    EXPECT_EQ(camera->writes().size(), 1u);
}

TEST_F(PanelWrites, ABufferLengthLoweredForShowIsStillWrittenWhenChosen) {
    // Resolution 0 with buffer option 3 is a pair the pane shows lowered: the row reads 60 Seconds
    // while the record keeps 3.
    auto camera = plug("HW7334", "1.0.0", [](auto& c) {
        c.setSetting("HVB_RESOLUTION", 0);
        c.setSetting("HVB_BUFFERLENGTH", 3);
    });
    showPanel();
    EXPECT_EQ(shown("HVB_BUFFERLENGTH"), "60 Seconds");
    EXPECT_EQ(value(camera, EnumSettings::BUFFERLENGTH), 3);
    ASSERT_TRUE(choose("HVB_BUFFERLENGTH", 1));
    // The chosen option 1 differs from the stored 3, so it is written even though the shown text
    // was already 60 Seconds.
    EXPECT_EQ(wire(*camera), (Wire{{"HVB_BUFFERLENGTH", word(1)}}));
    EXPECT_EQ(value(camera, EnumSettings::BUFFERLENGTH), 1);
    EXPECT_EQ(collected(1), (std::vector<FakeEvent>{{"Settings", "Buffered Video Length Seconds_60", "HW7334"}}));

    // A resolution with the long list shows the full choice again.
    ASSERT_TRUE(choose("HVB_RESOLUTION", 1));
    // Four options once resolution 1 is chosen.
    EXPECT_EQ(cell("HVB_BUFFERLENGTH")->popUpButton->count(), 4);
}

TEST_F(PanelWrites, StabilisationAndResolutionForceEachOther) {
    auto camera = plugWithVolume("HW7334", "1.0.0", [](auto& c) {
        c.setSetting("HVB_EIS", 1);
        c.setSetting("HVB_RESOLUTION", 1);
    });
    showPanel();
    ASSERT_TRUE(choose("HVB_RESOLUTION", 0));
    // Resolution 0 with stabilisation on forces stabilisation off, written right after the
    // resolution.
    EXPECT_EQ(wire(*camera), (Wire{{"HVB_RESOLUTION", word(0)}, {"HVB_EIS", word(0)}}));
    EXPECT_EQ(value(camera, EnumSettings::RESOLUTION), 0);
    EXPECT_EQ(value(camera, EnumSettings::EIS), 0);
    EXPECT_EQ(shown("HVB_EIS"), "OFF");
    // Each forced write logs its own event, so one choice yields two.
    EXPECT_EQ(collectedSet(2), (Events{{"Settings", "Resolution 1440P/30FPS|HW7334"},
                                       {"Settings", "Image Stabilization DISABLE|HW7334"}}));

    // Empties the write log so the next comparison sees only this choice's writes.
    camera->clearWrites();
    ASSERT_TRUE(choose("HVB_EIS", 1));
    // The reverse: turning stabilisation on forces resolution 1, again written second.
    EXPECT_EQ(wire(*camera), (Wire{{"HVB_EIS", word(1)}, {"HVB_RESOLUTION", word(1)}}));
    EXPECT_EQ(shown("HVB_RESOLUTION"), "1080P/60FPS");
    // collectedSet holds every event of the test so far, so the first pair is still in it.
    EXPECT_EQ(collectedSet(4), (Events{{"Settings", "Resolution 1440P/30FPS|HW7334"},
                                       {"Settings", "Image Stabilization DISABLE|HW7334"},
                                       {"Settings", "Image Stabilization ENABLE|HW7334"},
                                       {"Settings", "Resolution eis2res_1080p60fps|HW7334"}}));

    // Position 1 with stabilisation on forces nothing.
    camera->clearWrites();
    ASSERT_TRUE(choose("HVB_RESOLUTION", 1));
    EXPECT_TRUE(camera->writes().empty());
    EXPECT_TRUE(dialogsShown.empty());
}

TEST_F(PanelWrites, AForcedWriteThatFailsLeavesTheFirstInPlace) {
    // Resolution 0 makes stabilisation force a resolution write, and that write is the one set
    // never to finish.
    auto camera = plug("HW7334", "1.0.0", [](auto& c) { c.setSetting("HVB_RESOLUTION", 0); });
    neverFinish(*camera, "HVB_RESOLUTION");
    showPanel();
    ASSERT_TRUE(choose("HVB_EIS", 1));
    // The stabilisation write had already finished, so the failed forced write does not take it
    // back.
    EXPECT_EQ(value(camera, EnumSettings::EIS), 1);
    EXPECT_EQ(value(camera, EnumSettings::RESOLUTION), 0);
    EXPECT_EQ(shown("HVB_RESOLUTION"), "1440P/30FPS");
    // One failure box, for the forced resolution write.
    EXPECT_EQ(dialogsShown, (std::vector<ShownDialog>{{"Fail", "", "failIcon"}}));
    EXPECT_EQ(collectedSet(2), (Events{{"Settings", "Image Stabilization ENABLE|HW7334"},
                                       {"Settings_Failed", "Resolution eis2res_1080p60fps|HW7334"}}));
}

TEST_F(PanelWrites, ACameraUnpluggedDuringTheWriteIsAFailure) {
    auto camera = plug("HVBS2A", "1.13.0");
    showPanel();
    // The record is held from before the write, so the checks below see what it kept.
    auto record = recordOf(camera->serialNumber());
    // The box is still expected with an empty text (next lines), so this earlier text must not
    // carry over into it.
    hvb::msgDialogText = "Label changed.";  // an earlier message's text
    dialogScreenshot = "settings-write-failed";
    // The camera is gone at its first status poll, after the command was sent.
    camera->session()->vanishAtPoll(1);
    ASSERT_TRUE(choose("HVB_LED", 0));
    EXPECT_EQ(dialogsShown, (std::vector<ShownDialog>{{"Fail", "", "failIcon"}}));
    // The record held from before the unplug still shows LED 1: a failed write is not stored.
    EXPECT_EQ(record->DeviceParam->LED(), 1);
    EXPECT_EQ(collected(1), (std::vector<FakeEvent>{{"Settings_Failed", "LED Indicator DISABLE", "HVBS2A"}}));
    // With the camera gone the pane empties.
    ASSERT_TRUE(apptest::waitUntil([&] { return hvb::DeviceState::shared().PlugInDeviceCnt.load() == 0; }, 30000));
    ASSERT_TRUE(apptest::waitUntil([&] { return panel->deviceTableView->settingsModel()->rowCount() == 0; }, 30000));
    EXPECT_EQ(panel->deviceComboBox->count(), 0);
    EXPECT_FALSE(panel->HWKeyResetBox->isVisibleTo(panel.get()));
}

TEST_F(PanelWrites, ARecordWithoutAUIDAddressesNoCamera) {
    auto camera = plug("HVBS2A", "1.13.0");
    // The stored record loses its UID before the pane reads it, so the pane has no camera to
    // address.
    hvb::DeviceState::shared().updateRecord(camera->serialNumber(), [](hvb::DiskDriver_Parameter& r) { r.UID = ""; });
    showPanel();
    EXPECT_EQ(panel->curUID, "");
    ASSERT_TRUE(choose("HVB_LED", 0));
    // Fails before any command is sent: the log stays empty and the record keeps LED 1.
    EXPECT_TRUE(camera->writes().empty());
    EXPECT_EQ(dialogsShown, (std::vector<ShownDialog>{{"Fail", "", "failIcon"}}));
    EXPECT_EQ(value(camera, EnumSettings::LED), 1);
    EXPECT_EQ(collected(1), (std::vector<FakeEvent>{{"Settings_Failed", "LED Indicator DISABLE", "HVBS2A"}}));
}

TEST_F(PanelWrites, ACameraReadAgainWhileTheFailureBoxIsOpenKeepsItsFreshValues) {
    auto camera = plugWithVolume("HW7334", "1.0.0");
    showPanel();
    // The LED command is taken and applied by the camera but never reported done, so the write
    // fails and the box opens.
    neverFinish(*camera, "HVB_LED");
    auto stale = recordOf(camera->serialNumber());
    // Runs while the failure box is open, before the user would close it.
    whileOpen = [&] {
        // The camera changes on its own and is read again before the user closes the box.
        camera->setSetting("HVB_BUZZERSWITCH", 0);
        camera->setSetting("HVB_VIBRATOR", 1);
        // The reboot makes the camera be read again, which gives it a new record; the wait below
        // ends once the record differs from stale and exactly one camera is plugged.
        camera->reboot(20);
        // An ASSERT failing inside this lambda returns from the lambda only, not from the whole
        // test.
        ASSERT_TRUE(apptest::waitUntil(
            [&] {
                auto now = recordOf(camera->serialNumber());
                return now && now != stale && hvb::DeviceState::shared().PlugInDeviceCnt.load() == 1;
            },
            30000));
    };
    ASSERT_TRUE(choose("HVB_LED", 0));
    ASSERT_EQ(dialogsShown.size(), 1u);
    // What the camera holds now, the LED it took without confirming included; nothing from
    // before the box is put back.
    EXPECT_EQ(value(camera, EnumSettings::BUZZERSWITCH), 0);
    EXPECT_EQ(value(camera, EnumSettings::VIBRATOR), 1);
    // The LED shows 0 even though the write failed, because the camera applied it before the link
    // gave up.
    EXPECT_EQ(value(camera, EnumSettings::LED), 0);
    ASSERT_TRUE(apptest::waitUntil([&] { return !panel->isBusy(); }));
    // Stealth 0, LED 0, buzzer 0, vibrator 1: the file follows the fresh read, not the values from
    // before the box opened.
    EXPECT_EQ(TempDir::read(iniOf(0)), "0001\n");
    ASSERT_TRUE(apptest::waitUntil([&] { return shown("HVB_BUZZERSWITCH") == "OFF"; }));
    EXPECT_EQ(shown("HVB_VIBRATOR"), "ON");
}

TEST_F(PanelWrites, MissingCommandsFailWithoutTouchingTheCamera) {
    auto camera = plug("HVBS2A", "1.13.0");
    // The pane gets a link whose tables lack these three commands, so each write fails before
    // reaching the camera.
    showPanel(std::make_shared<TableWithout>(std::vector<std::string>{"HVB_LED", "HVB_RECORDINGMODE", "HVB_HWKEY_RESET"}));
    ASSERT_TRUE(choose("HVB_LED", 0));
    ASSERT_TRUE(choose("HVB_RECORDINGMODE", 1));
    EXPECT_TRUE(camera->writes().empty());
    EXPECT_EQ(dialogsShown.size(), 2u);
    // The LED failure logs "|", with both the label and the model empty, while the recording-mode
    // failure keeps its label and model.
    EXPECT_EQ(collectedSet(2), (Events{{"Settings_Failed", "|"}, {"Settings_Failed", "Default Recording Mode |HVBS2A"}}));
    // The failed choice is not kept: the row shows the camera's ON again.
    EXPECT_EQ(shown("HVB_LED"), "ON");

    const int before = reloads;
    QTest::mouseClick(panel->HWKeyResetOFF, Qt::LeftButton);
    ASSERT_TRUE(waitForReload(before));
    EXPECT_EQ(dialogsShown.size(), 3u);
    EXPECT_TRUE(camera->writes().empty());
    // The failed click leaves ON checked, because the radios are reset to the camera's value.
    EXPECT_TRUE(panel->HWKeyResetON->isChecked());
}

TEST_F(PanelWrites, TheHardwareKeyRadiosWriteTheirTag) {
    auto camera = plugWithVolume("HW7333", "1.0.0");
    showPanel();
    ASSERT_TRUE(panel->HWKeyResetON->isChecked());
    // The radio already on: nothing at all.
    QTest::mouseClick(panel->HWKeyResetON, Qt::LeftButton);
    // The predicate never holds, so this only lets the click be processed for 50 before checking
    // that nothing started.
    apptest::waitUntil([] { return false; }, 50);
    EXPECT_FALSE(panel->isBusy());
    EXPECT_TRUE(camera->writes().empty());

    const int before = reloads;
    QTest::mouseClick(panel->HWKeyResetOFF, Qt::LeftButton);
    ASSERT_TRUE(waitForReload(before));
    EXPECT_EQ(wire(*camera), (Wire{{"HVB_HWKEY_RESET", word(0)}}));
    EXPECT_EQ(value(camera, EnumSettings::HWKEY_RESET), 0);
    EXPECT_EQ(panel->preButtonResetSelect, 0);
    EXPECT_TRUE(panel->HWKeyResetOFF->isChecked());
    EXPECT_EQ(collected(1),
              (std::vector<FakeEvent>{{"Settings", "Reset Using Function Buttons DISABLE", "HW7333"}}));
    // The hardware-key setting is not one of the file's four digits, so the file keeps 0110.
    EXPECT_EQ(TempDir::read(iniOf(0)), "0110\n");

    // Refused: the failure box, and the radios show the camera's value again.
    neverFinish(*camera, "HVB_HWKEY_RESET");
    const int again = reloads;
    QTest::mouseClick(panel->HWKeyResetON, Qt::LeftButton);
    ASSERT_TRUE(waitForReload(again));
    // One box in total: the earlier successful write showed none.
    EXPECT_EQ(dialogsShown, (std::vector<ShownDialog>{{"Fail", "", "failIcon"}}));
    EXPECT_TRUE(panel->HWKeyResetOFF->isChecked());
    // The stored selection stays at the camera's 0, not at the refused 1.
    EXPECT_EQ(panel->preButtonResetSelect, 0);
    EXPECT_EQ(value(camera, EnumSettings::HWKEY_RESET), 0);
    EXPECT_EQ(collectedSet(2).count({"Settings_Failed", "Reset Using Function Buttons ENABLE|HW7333"}), 1u);
}

TEST_F(PanelWrites, WhileAWriteRunsThePaneIsBusyAndTakesNoInput) {
    auto camera = plug("HVBT3A", "1.3.0");
    showPanel();
    const uint8_t led = *camera->profile().codeOf("HVB_LED");
    // Holds the LED write pending for 60 polls, long enough to watch the busy state before it
    // ends.
    camera->session()->setPollsBeforeCompletion(led, 60);
    auto* ledCell = cell("HVB_LED");
    ASSERT_NE(ledCell, nullptr);
    const int before = reloads;
    ledCell->popUpButton->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, so the signal is sent by hand the way a user's
    // choice would send it.
    emit ledCell->popUpButton->activated(0);
    EXPECT_TRUE(panel->isBusy());
    EXPECT_TRUE(panel->busyIndicator->isVisible());
    EXPECT_FALSE(cell("HVB_BUZZERSWITCH")->popUpButton->isEnabled());
    EXPECT_FALSE(panel->deviceComboBox->isEnabled());
    EXPECT_FALSE(panel->HWKeyResetOFF->isEnabled());
    // When the write finishes and the rows rebuild, the indicator hides and the controls take
    // input again.
    ASSERT_TRUE(waitForReload(before));
    EXPECT_FALSE(panel->busyIndicator->isVisible());
    EXPECT_TRUE(cell("HVB_BUZZERSWITCH")->popUpButton->isEnabled());
    EXPECT_EQ(value(camera, EnumSettings::LED), 0);
}
