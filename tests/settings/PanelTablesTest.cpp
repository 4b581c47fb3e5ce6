// The tables the pane shows for cameras of each code set, worked out by hand from what each
// camera reports; the pictures a person looks at.
#include <algorithm>

#include "PanelFixture.h"

using namespace settingstest;

namespace {

// Checks that the settings pane builds the expected device, video and stamp tables and
// hardware-key radios for one simulated camera per model and firmware in kCases. For each case, a
// setup callback applies the case's settings and time zone to the camera before the pane reads it.
// The text describeTable gives for each table is then compared, row by row, with the case's
// expected lines. The test then checks the surrounding controls and pop-up widths and saves a
// screenshot of each of the three tabs in turn. caseName and PrintTo give every instantiated case
// a readable name built from its model and firmware.
struct TableCase {
    // Model and firmware together pick the simulated camera's code set, and they also form the
    // test name and the screenshot file names.
    const char* model;
    const char* firmware;
    std::vector<std::pair<const char*, int64_t>> settings;  // set on the camera before it is read
    // Offset given to setTimeZone; only models whose device table opens with a Time Zone row show
    // it, for example "+05:45" becomes "UTC+05:45" for HVBT3A 1.3.0.
    const char* timeZone;
    // Expected describeTable output, one string per row in display order; separator rows ("---")
    // and "(blank)" rows count too, because the vectors are compared whole with ==.
    Lines device, video, stamp;
    int hwKey;  // -1: no hardware-key group; 0 or 1: the radio on
};

// Stamp rows for a camera whose stamp settings were left alone; every case uses it except HVBR4,
// which has no watermark row, and HW7312, which turns the stamp off.
const Lines kStampFactory{"Video Stamp : ON/2", "Date Format : YYYY/MM/DD/3", "Time Format : 24HR/2",
                          "Watermark : OFF/2"};

// Every camera starts with its factory options: resolution, video length, buffer length, sample
// rate and the snapshot button at position 1; stealth, watermark, the formats, stabilisation,
// vibrator and the recording modes at 0; everything else that is a switch on.
const std::vector<TableCase> kCases = {
    {"HVBR4", "1.4.00", {}, "+05:30",
     {"Sync time with PC : [Set]", "---", "---", "Infrared LED : Auto/2"},
     {"Resolution : 720P/2", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---", "Light Frequency : 60 Hz/2",
      "---", "Microphone : ON/2"},
     {"Video Stamp : ON/2", "Date Format : YYYY/MM/DD/3", "Time Format : 24HR/2"},
     -1},
    {"HVBR7", "1.6.01", {}, "+05:30",
     {"Sync time with PC : [Set]", "---", "LED Indicator : ON/2", "Buzzer : ON/2", "---",
      "Snapshot Button : Audio Recording/2", "Audio Sample Rate : 44100 Hz/5"},
     {"Resolution : 720P/2", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---", "Light Frequency : 60 Hz/2",
      "---", "Microphone : ON/2"},
     kStampFactory, -1},
    {"HVBS2A", "1.13.0", {{"HVB_STEALTH", 1}, {"HVB_VOICE_RECORDING", 0}}, "+05:30",
     {"Sync time with PC : [Set]", "---", "Stealth Mode : ON/2", "LED Indicator : OFF/2 !", "Buzzer : OFF/2 !",
      "Vibrator : OFF/2 !", "---", "Snapshot Button : Infrared LED/2", "Infrared LED : Auto/2"},
     {"Resolution : 720P/3", "Video Format : MP4/2", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---",
      "Light Frequency : 60 Hz/2", "Image Stabilization : OFF/2", "---", "Microphone : ON/2",
      "Default Recording Mode : Buffering mode/2", "Buffered Video Length : 60 Seconds/4",
      "Buffering Recording Audio : ON/2"},
     kStampFactory, 1},
    {"HVBT3A", "1.3.0", {{"HVB_MICROPHONE", 0}}, "+05:45",
     {"Time Zone : UTC+05:45/39", "Sync time with PC : [Set]", "---", "Stealth Mode : OFF/2", "LED Indicator : ON/2",
      "Buzzer : ON/2", "Vibrator : OFF/2", "---", "Audio Sample Rate : 44100 Hz/5"},
     {"Resolution : 720P/3", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---", "Light Frequency : 60 Hz/2",
      "---", "Microphone : OFF/2", "Default Recording Mode : Buffering mode/2", "Buffered Video Length : 60 Seconds/4",
      "Buffering Recording Audio : OFF/2 !"},
     kStampFactory, 1},
    {"HVBT3A", "1.0.00", {{"HVB_RECORDINGMODE", 1}, {"HVB_HWKEY_RESET", 0}}, "-03:30",
     {"Time Zone : UTC-03:30/39", "Sync time with PC : [Set]", "---", "Stealth Mode : OFF/2", "---",
      "Audio Sample Rate : 44100 Hz/5"},
     {"Resolution : 720P/3", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---", "Light Frequency : 60 Hz/2",
      "---", "Microphone : ON/2", "Default Recording Mode : Recording mode/2", "(blank)"},
     kStampFactory, 0},
    {"HW7312", "1.0.00", {{"HVB_VOICE_RECORDING", 2}, {"HVB_VIDEOSTAMP", 0}, {"HVB_WATERMARK", 1}}, "+05:30",
     {"Sync time with PC : [Set]", "---", "LED Indicator : ON/2", "Buzzer : ON/2", "---", "Infrared LED : Auto/2",
      "Audio Sample Rate : 44100 Hz/5"},
     {"Resolution : 1080P/30FPS/4", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---",
      "Light Frequency : 60 Hz/2", "---", "Microphone : ON/2"},
     {"Video Stamp : OFF/2", "Date Format : YYYY/MM/DD/3 !", "Time Format : 24HR/2 !", "Watermark : OFF/2 !"}, 1},
    {"HW7333", "1.0.0", {{"HVB_RESOLUTION", 0}, {"HVB_BUFFERLENGTH", 3}}, "+05:30",
     {"Sync time with PC : [Set]", "---", "Stealth Mode : OFF/2", "LED Indicator : ON/2", "Buzzer : ON/2",
      "Vibrator : OFF/2", "---", "Snapshot Button : Audio Recording/2", "Audio Sample Rate : 44100 Hz/5"},
     {"Resolution : 1440P/30FPS/5", "Video Format : MP4/2", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---",
      "Light Frequency : 60 Hz/2", "---", "Microphone : ON/2", "Default Recording Mode : Buffering mode/2",
      "Buffered Video Length : 60 Seconds/2", "Buffering Recording Audio : ON/2"},
     kStampFactory, 1},
    {"HW7334", "1.0.0", {{"HVB_DEFAULT_RECORD_STATUS", 1}}, "+05:30",
     {"Sync time with PC : [Set]", "---", "Stealth Mode : OFF/2", "LED Indicator : ON/2", "Buzzer : ON/2",
      "Vibrator : OFF/2", "---", "Snapshot Button : Audio Recording/2", "Audio Sample Rate : 44100 Hz/5"},
     {"Resolution : 1080P/60FPS/5", "Video Format : MP4/2", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---",
      "Light Frequency : 60 Hz/2", "Image Stabilization : OFF/2", "---", "Microphone : ON/2",
      "Default Recording Mode : Recording mode/2", "(blank)", "(blank)"},
     kStampFactory, 1},
    {"HW7360", "1.0.0", {}, "+09:30",
     {"Time Zone : UTC+09:30/39", "Sync time with PC : [Set]", "---", "Stealth Mode : OFF/2", "LED Indicator : ON/2",
      "Buzzer : ON/2", "Vibrator : OFF/2", "---", "Audio Sample Rate : 44100 Hz/5"},
     {"Resolution : 1080P/4", "Video Format : MP4/2", "Loop Recording : ON/2", "Video Length : 5 mins/3", "---",
      "Light Frequency : 60 Hz/2", "---", "Microphone : ON/2", "Default Recording Mode : Buffering mode/2",
      "Buffered Video Length : 60 Seconds/4", "Buffering Recording Audio : ON/2"},
     kStampFactory, 1},
};

// Found by googletest through argument-dependent lookup in this namespace, so a failing case is
// printed as its model and firmware rather than as raw bytes.
void PrintTo(const TableCase& c, std::ostream* out) { *out << c.model << " " << c.firmware; }

std::string caseName(const ::testing::TestParamInfo<TableCase>& info) {
    // googletest needs a unique name per case; the two HVBT3A cases differ only in firmware, so
    // the firmware is part of the name.
    std::string name = std::string(info.param.model) + "_" + info.param.firmware;
    // Test names may hold only letters, digits and underscores, so "HVBT3A" with "1.3.0" becomes
    // HVBT3A_1_3_0.
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// Joins the shared pane fixture with GetParam so one test body runs once per TableCase.
class PanelTables : public PanelFixture, public ::testing::WithParamInterface<TableCase> {};

}  // namespace

TEST_P(PanelTables, ShowEveryRowTheCameraOffers) {
    const TableCase& c = GetParam();
    // The callback runs on the simulated camera before the pane reads it, so the tables reflect
    // the case's settings rather than factory ones.
    auto camera = plug(c.model, c.firmware, [&](camtest::SimulatedBodyCamera& cam) {
        // Each pair is copied into name and v, then stored on the camera in list order.
        for (auto [name, v] : c.settings) cam.setSetting(name, v);
        cam.setTimeZone(c.timeZone);
    });
    showPanel();
    EXPECT_EQ(describeTable(panel->deviceTableView), c.device);
    EXPECT_EQ(describeTable(panel->videoTableView), c.video);
    EXPECT_EQ(describeTable(panel->stampTableView), c.stamp);
    // isVisibleTo asks whether the group would show inside the pane, so the check holds even while
    // the pane itself is off screen.
    EXPECT_EQ(panel->HWKeyResetBox->isVisibleTo(panel.get()), c.hwKey >= 0);
    // The radios and the stored selection only mean something when the group exists, that is, when
    // hwKey is 0 or 1.
    if (c.hwKey >= 0) {
        EXPECT_EQ(panel->HWKeyResetON->isChecked(), c.hwKey == 1);
        EXPECT_EQ(panel->HWKeyResetOFF->isChecked(), c.hwKey == 0);
        EXPECT_EQ(panel->preButtonResetSelect, c.hwKey);
    }
    EXPECT_FALSE(panel->lockBtn->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->curUID.toStdString(), camera->uid());
    // Only the one camera plugged by this case is present, so the device pop-up lists exactly one
    // entry.
    EXPECT_EQ(panel->deviceComboBox->count(), 1);
    EXPECT_TRUE(panel->deviceComboBox->isEnabled());
    // Pop-ups are at least 160 wide; the clock button is as wide as the device pop-ups.
    EXPECT_GE(panel->deviceTableComboBoxWidth, 160);
    EXPECT_GE(panel->videoTableComboBoxWidth, 160);
    EXPECT_GE(panel->stampTableComboBoxWidth, 160);
    // rfind with position 0 is a prefix test: when the first device row is the time zone (HVBT3A,
    // HW7360) the clock button sits in row 1, otherwise in row 0. Every case has a non-empty
    // device list, so index 0 exists.
    auto* clock = panel->deviceTableView->buttonCell(c.device[0].rfind("Time Zone", 0) == 0 ? 1 : 0);
    // ASSERT ends the test here, so the null cell is never dereferenced below.
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->btnSyncTime->width(), static_cast<int>(panel->deviceTableComboBoxWidth));

    // For example "settings-HVBR4-1.4.00"; the video and stamp captures add "-video" and "-stamp".
    const std::string name = std::string("settings-") + c.model + "-" + c.firmware;
    EXPECT_TRUE(apptest::saveScreenshot(panel.get(), name));
    // An empty list means the keyboard walk over the pane reported no fault; the map entry pairs
    // the sync-time setting with a capture name of its own.
    EXPECT_EQ(apptest::keyboardFaults(panel.get(), {{"HVB_SYNCTIME", name + "-focus-clock"}}), QStringList());
    panel->tabView->setCurrentIndex(1);
    // The predicate never returns true, so the call always waits out its full limit of 20, giving
    // the video tab time to appear before the capture.
    apptest::waitUntil([] { return false; }, 20);
    EXPECT_TRUE(apptest::saveScreenshot(panel.get(), name + "-video"));
    panel->tabView->setCurrentIndex(2);
    // Same fixed wait, here for the stamp tab.
    apptest::waitUntil([] { return false; }, 20);
    EXPECT_TRUE(apptest::saveScreenshot(panel.get(), name + "-stamp"));
}

// Creates one test per kCases entry, named CodeSets/PanelTables.ShowEveryRowTheCameraOffers/
// followed by caseName.
INSTANTIATE_TEST_SUITE_P(CodeSets, PanelTables, ::testing::ValuesIn(kCases), caseName);
