/*
 * Runs the settings pane: a camera selector, three settings tables in tabs, a lock button and a
 * reset-by-buttons choice. reloadSettingPage refills the selector from the camera link and reports
 * the selection. comboBoxSelectionDidChange then posts loadDeviceSettings, which turns the
 * camera's data into a SettingsBuild, copies it into fields and posts a table rebuild. Writes run
 * on a background queue and end in finishWrite, which reloads the page and writes the config file.
 * A busy counter disables the pane meanwhile, and the focused setting is put back after rebuilds
 * and busy spells.
 */
#include "settings/SettingsViewController.h"

#include <utility>

#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "camera/CameraLink.h"
#include "camera/DeviceState.h"
#include "common/CameraSelectorModel.h"
#include "common/LocalizedString.h"
#include "common/MsgDialog.h"
#include "common/UnlockFlags.h"
#include "common/WindowShells.h"
#include "online/UsageReports.h"
#include "platform/appkit/Assets.h"
#include "platform/appkit/StoryboardWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "settings/HWKeyReset.h"
#include "settings/SettingWrite.h"
#include "settings/SettingsTableBuilder.h"
#include "settings/SettingsTableView.h"

namespace hvb {

namespace {

// Button group ids; they equal the hwKeyReset values that showBuild checks, and applyHWKeyReset
// compares the clicked id with preButtonResetSelect.
constexpr int kRadioOff = 0;
constexpr int kRadioOn = 1;

// The metrics are built once, on first use, and give the text's advance in pixels; growWidth calls
// this to measure pop-up entries.
double popUpTextWidth(const QString& text) {
    static const QFontMetrics metrics(QFont(QStringLiteral("Arial"), 14));
    return metrics.horizontalAdvance(text);
}

// Wraps a table in a margin-free page so it fills its tab.
QWidget* tablePage(SettingsTableView* table, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table);
    return page;
}

}  // namespace

// With no link given, the controller uses the one cameraLink returns.
SettingsViewController::SettingsViewController(std::shared_ptr<CameraLink> link, QWidget* parent)
    : appkit::ViewController(parent), link_(link ? std::move(link) : cameraLink()) {
    setObjectName("SettingsViewController");
}

// The token is zero once viewWillDisappear has removed the observer, so it is removed at most
// once.
SettingsViewController::~SettingsViewController() {
    if (statusToken_) foundation::NotificationCenter::defaultCenter().removeObserver(statusToken_);
}

void SettingsViewController::loadView() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(28, 20, 28, 20);
    layout->setSpacing(14);

    // As tall as the lock button, so the tables do not move when it comes and goes.
    auto* topBar = new QWidget(content_);
    topBar->setFixedHeight(36);
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(12);
    deviceLabel = new QLabel(content_);
    deviceLabel->setTextFormat(Qt::PlainText);
    QFont labelFont = deviceLabel->font();
    labelFont.setBold(true);
    deviceLabel->setFont(labelFont);
    deviceComboBox = new QComboBox(content_);
    deviceComboBox->setEditable(false);
    deviceComboBox->setMinimumWidth(260);
    deviceComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The selector model is owned by the combo box, and the box shows its rows.
    selector_ = new CameraSelectorModel(UnnamedCamera::serial, deviceComboBox);
    deviceComboBox->setModel(selector_);
    lockBtn = new QPushButton(content_);
    lockBtn->setFlat(true);
    lockBtn->setFixedSize(36, 36);
    lockBtn->setIconSize(QSize(26, 26));
    busyIndicator = new QProgressBar(content_);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator rather than a progress
    // count.
    busyIndicator->setRange(0, 0);
    busyIndicator->setTextVisible(false);
    busyIndicator->setFixedWidth(140);
    busyIndicator->hide();
    top->addWidget(deviceLabel);
    top->addWidget(deviceComboBox);
    top->addWidget(lockBtn);
    top->addStretch(1);
    top->addWidget(busyIndicator);
    layout->addWidget(topBar);

    tabView = new QTabWidget(content_);
    tabView->setDocumentMode(false);
    // The controller serves as both the pop-up and the button delegate of every table. No parent
    // is passed; tablePage's layout reparents each table into its page.
    deviceTableView = new SettingsTableView(this, this);
    videoTableView = new SettingsTableView(this, this);
    stampTableView = new SettingsTableView(this, this);
    deviceTabViewItem = tablePage(deviceTableView, tabView);
    videoTabViewItem = tablePage(videoTableView, tabView);
    stampTabViewItem = tablePage(stampTableView, tabView);
    // Tab texts are set in viewDidLoad by position, so the pages must be added in this order:
    // device, video, stamp.
    tabView->addTab(deviceTabViewItem, QString());
    tabView->addTab(videoTabViewItem, QString());
    tabView->addTab(stampTabViewItem, QString());
    layout->addWidget(tabView, 1);

    HWKeyResetBox = new QFrame(content_);
    HWKeyResetBox->setObjectName("HWKeyResetBox");
    HWKeyResetBox->setFrameShape(QFrame::StyledPanel);
    auto* box = new QVBoxLayout(HWKeyResetBox);
    box->setContentsMargins(16, 12, 16, 12);
    box->setSpacing(6);
    HWKeyResetText = new QLabel(HWKeyResetBox);
    HWKeyResetText->setTextFormat(Qt::PlainText);
    HWKeyResetText->setFont(labelFont);
    HWKeyResetMsg = new QLabel(HWKeyResetBox);
    HWKeyResetMsg->setTextFormat(Qt::PlainText);
    HWKeyResetMsg->setWordWrap(true);
    auto* choice = new QHBoxLayout();
    choice->setSpacing(24);
    HWKeyResetON = new QRadioButton(HWKeyResetBox);
    HWKeyResetOFF = new QRadioButton(HWKeyResetBox);
    // The group reports clicks by id, which radioButtonChange passes on as the tag.
    radios_ = new QButtonGroup(this);
    radios_->addButton(HWKeyResetOFF, kRadioOff);
    radios_->addButton(HWKeyResetON, kRadioOn);
    choice->addWidget(HWKeyResetON);
    choice->addWidget(HWKeyResetOFF);
    choice->addStretch(1);
    box->addWidget(HWKeyResetText);
    box->addWidget(HWKeyResetMsg);
    box->addLayout(choice);
    layout->addWidget(HWKeyResetBox);

    // User choices only: a refill or a rebuild selects without reporting.
    connect(deviceComboBox, &QComboBox::activated, this, [this](int) { comboBoxSelectionDidChange(); });
    connect(radios_, &QButtonGroup::idClicked, this, [this](int id) { radioButtonChange(id); });
    connect(lockBtn, &QPushButton::clicked, this, [this] { lockBtn_Click(); });
    // Switching tabs reapplies updateTabs, so the tab now shown stays enabled even when tabs are
    // not otherwise selectable.
    connect(tabView, &QTabWidget::currentChanged, this, [this] { updateTabs(link_->plugInDeviceCount()); });
}

void SettingsViewController::viewDidLoad() {
    deviceLabel->setText(localizedCommonString("Device"));
    tabView->setTabText(0, localizedCommonString("Device Settings"));
    tabView->setTabText(1, localizedCommonString("Video Settings"));
    tabView->setTabText(2, localizedCommonString("Video Stamp"));
    HWKeyResetText->setText(localizedCommonString("Reset Using Function Buttons") + QStringLiteral(" :"));
    HWKeyResetMsg->setText(
        localizedMessage("Press the Power and Snapshot buttons at the same time for 5 seconds to format and reset the device."));
    HWKeyResetON->setText(localizedCommonString("ON"));
    HWKeyResetOFF->setText(localizedCommonString("OFF"));
    // Starts with an empty, disabled selector and no lock button or reset box until a page reload
    // fills them.
    resetDeviceSelector();
}

void SettingsViewController::viewWillAppear() {
    usageReports()->logScreen("Settings", "SettingsViewController");
    reloadSettingPage();
    // Registered once per appearance; each status notification reloads the page through
    // fillOutDataSource. The QPointer turns a call after the controller is destroyed into nothing.
    if (!statusToken_) {
        QPointer<SettingsViewController> self(this);
        statusToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
            kStatusDidGet, [self](const foundation::Notification&) {
                if (self) self->fillOutDataSource();
            });
    }
}

void SettingsViewController::viewWillDisappear() {
    if (statusToken_) foundation::NotificationCenter::defaultCenter().removeObserver(statusToken_);
    statusToken_ = 0;
}

void SettingsViewController::fillOutDataSource() { reloadSettingPage(); }

void SettingsViewController::resetDeviceSelector() {
    {
        // The selector is emptied with the combo box's signals blocked, so the clear reports
        // nothing.
        const QSignalBlocker blocker(deviceComboBox);
        selector_->clear();
    }
    deviceComboBox->setEnabled(false);
    HWKeyResetBox->hide();
    lockBtn->hide();
    updateTabs(link_->plugInDeviceCount());
}

void SettingsViewController::reloadSettingPage() {
    view();
    // Read before the clear, which leaves the box without a current item.
    const bool hadSelection = deviceComboBox->currentIndex() != -1;
    {
        const QSignalBlocker blocker(deviceComboBox);
        selector_->clear();
    }
    const int64_t count = link_->plugInDeviceCount();
    foundation::print("reloadSettingPage PlugInDeviceCnt = " + std::to_string(count));
    updateTabs(count);
    // Emptying a selector that showed a camera reports the lost selection, as the platform's
    // combo box does; with no camera left that clears the tables.
    if (hadSelection) comboBoxSelectionDidChange();
    if (count == 0) return;

    {
        const QSignalBlocker blocker(deviceComboBox);
        selector_->reload(*link_);
    }
    // The link's selection, passed through clampedIndex with the device count, is written back so
    // the link and the selector refer to the same camera.
    const int64_t selected = CameraSelectorModel::clampedIndex(link_->selectedDeviceIndex(), count);
    link_->setSelectedDeviceIndex(selected);
    deviceComboBox->setEnabled(true);
    // The item of that camera; when it has none, the first camera listed.
    int position = selector_->rowOfEntry(selected);
    // Example: if the selected entry has no row, and the selector lists two cameras, position
    // becomes 0.
    if (position < 0 && selector_->rowCount() > 0) position = 0;
    {
        const QSignalBlocker blocker(deviceComboBox);
        deviceComboBox->setCurrentIndex(position);
    }
    // The selection was set with signals blocked, so it is reported here in their place.
    comboBoxSelectionDidChange();
}

void SettingsViewController::comboBoxSelectionDidChange() {
    const int position = deviceComboBox->currentIndex();
    // Nothing happens when actsOnSelection refuses this device count and position.
    if (!CameraSelectorModel::actsOnSelection(link_->plugInDeviceCount(), position)) return;
    const int64_t entry = selector_->entryIndexAt(position);
    link_->setSelectedDeviceIndex(entry);
    QPointer<SettingsViewController> self(this);
    // The load is posted, and it reads the box's current index again when it runs, so a later
    // selection made before then is the one loaded.
    dispatch::mainQueue().async([self] {
        if (!self) return;
        const int now = self->deviceComboBox->currentIndex();
        self->loadDeviceSettings(self->selector_->entryIndexAt(now));
    });
}

bool SettingsViewController::tabViewShouldSelectTabViewItem(int) const {
    return tabsSelectable(link_->plugInDeviceCount());
}

// The tab shown stays; the others can be chosen only while a camera is brought up.
void SettingsViewController::updateTabs(int64_t count) {
    // updateTabs can be called before loadView has made the tab widget.
    if (!tabView) return;
    for (int i = 0; i < tabView->count(); ++i)
        tabView->setTabEnabled(i, i == tabView->currentIndex() || tabsSelectable(count));
}

void SettingsViewController::lockBtn_Click() { openUnlockWindow(); }

void SettingsViewController::radioButtonChange(int tag) { applyHWKeyReset(tag); }

void SettingsViewController::clearTables() {
    deviceDataSource.clear();
    videoDataSource.clear();
    stampDataSource.clear();
    deviceCells_.clear();
    videoCells_.clear();
    stampCells_.clear();
    // -1 marks each of these rows as absent until a build sets them.
    stealthIndex = micIndex = defaultRecordingModeIndex = videoStampIndex = -1;
}

void SettingsViewController::loadDeviceSettings(int64_t index) {
    QPointer<SettingsViewController> self(this);
    // -1 means no camera: the selector is emptied and disabled, the tables cleared, and an empty
    // rebuild is posted.
    if (index == -1) {
        {
            const QSignalBlocker blocker(deviceComboBox);
            deviceComboBox->setCurrentIndex(-1);
        }
        deviceComboBox->setEnabled(false);
        lockBtn->hide();
        HWKeyResetBox->hide();
        clearTables();
        dispatch::mainQueue().async([self] {
            if (self) self->reloadSettingTables();
        });
        return;
    }
    const auto camera = link_->camera(index);
    if (!camera) return;
    // For old firmware no build is made: the tables are emptied, the lock hidden, and the rebuild
    // hides the reset box too.
    if (camera->record.isOldFirmware) {
        clearTables();
        lockBtn->hide();
        dispatch::mainQueue().async([self] {
            if (self) self->reloadSettingTablesHidingKeyReset();
        });
        return;
    }
    showBuild(SettingsTableBuilder::build(camera->record, camera->table));
    dispatch::mainQueue().async([self] {
        if (self) self->reloadSettingTables();
    });
}

void SettingsViewController::showBuild(const SettingsBuild& build) {
    curUID = build.curUID;
    lockFlag = build.lockFlag;
    cmdDic = build.cmdDic;
    // Locked shows an enabled button that opens the unlock dialog; unlocked shows it disabled, as
    // a status.
    switch (build.lockButton) {
        case SettingsBuild::LockButton::hidden: lockBtn->hide(); break;
        case SettingsBuild::LockButton::locked:
            lockBtn->show();
            lockBtn->setEnabled(true);
            lockBtn->setIcon(appkit::Assets::icon("lockIconStatus"));
            lockBtn->setAccessibleName(LocalizedString::Msg::unlockCameraButton());
            lockBtn->setToolTip(LocalizedString::Msg::unlockToChangeSettingsTip());
            break;
        case SettingsBuild::LockButton::unlocked:
            lockBtn->show();
            lockBtn->setEnabled(false);
            lockBtn->setIcon(appkit::Assets::icon("unlockIconStatus"));
            lockBtn->setAccessibleName(LocalizedString::Msg::cameraUnlocked());
            lockBtn->setToolTip(LocalizedString::Msg::cameraUnlockedTip());
            break;
    }
    HWKeyResetON->setEnabled(build.radiosEnabled);
    HWKeyResetOFF->setEnabled(build.radiosEnabled);

    deviceDataSource = build.deviceRows;
    videoDataSource = build.videoRows;
    stampDataSource = build.stampRows;
    deviceCells_ = build.deviceCells;
    videoCells_ = build.videoCells;
    stampCells_ = build.stampCells;
    stealthIndex = build.rules.stealthIndex;
    micIndex = build.rules.micIndex;
    defaultRecordingModeIndex = build.rules.defaultRecordingModeIndex;
    videoStampIndex = build.rules.videoStampIndex;

    // preButtonResetSelect takes the value even when it is neither 0 nor 1; then neither radio is
    // checked here.
    if (build.showsHWKeyReset) {
        HWKeyResetBox->show();
        preButtonResetSelect = build.hwKeyReset;
        if (build.hwKeyReset == 1) HWKeyResetON->setChecked(true);
        else if (build.hwKeyReset == 0) HWKeyResetOFF->setChecked(true);
    } else {
        HWKeyResetBox->hide();
    }

    // Each table's pop-up width is passed with its minimum, and the data source's texts are
    // measured with popUpTextWidth.
    SettingsTableBuilder::growWidth(deviceTableComboBoxWidth, deviceDataSource, popUpTextWidth,
                                    minDeviceTableComboBoxWidth);
    SettingsTableBuilder::growWidth(videoTableComboBoxWidth, videoDataSource, popUpTextWidth,
                                    minVideoTableComboBoxWidth);
    SettingsTableBuilder::growWidth(stampTableComboBoxWidth, stampDataSource, popUpTextWidth,
                                    minStampTableComboBoxWidth);
}

// Only a focus inside a control cell of one of the three tables is remembered, keyed by the
// control's object name, table and row. Returns whether one was.
bool SettingsViewController::rememberFocusedSetting() {
    QWidget* focus = window()->focusWidget();
    if (!focus) return false;
    for (SettingsTableView* table : {deviceTableView.data(), videoTableView.data(), stampTableView.data()}) {
        const int row = table->rowOfControl(focus);
        if (row >= 0) {
            focusedSetting_ = FocusedSetting{focus->objectName(), table, row};
            return true;
        }
    }
    return false;
}

// Onto the same setting's control, or the nearest one left in its table; as Tab would, so that
// its focus frame shows. Not while the pane is busy (its controls take no focus then), and,
// unless the focus was taken away by the rebuild itself, not when it is outside the pane now:
// the user put it there meanwhile.
void SettingsViewController::restoreFocusedSetting(bool evenIfElsewhere) {
    if (!focusedSetting_ || isBusy()) return;
    // Taken out of focusedSetting_, so each remembered setting is restored at most once.
    const FocusedSetting focused = *std::exchange(focusedSetting_, std::nullopt);
    QWidget* now = window()->focusWidget();
    // Example: if the user moved the focus to another pane meanwhile and evenIfElsewhere is false,
    // nothing is restored.
    if (!evenIfElsewhere && now && !content_->isAncestorOf(now)) return;
    QWidget* control = focused.table->controlOf(focused.key);
    if (!control) control = focused.table->controlNear(focused.row);
    if (control) control->setFocus(Qt::TabFocusReason);
}

void SettingsViewController::reloadTables(bool hidingKeyReset) {
    // Hiding the old controls moves the focus on, perhaps out of the pane.
    const bool focusHere = rememberFocusedSetting();
    // The device table's pop-up width also serves as the button width of all three tables.
    deviceTableView->reloadData(deviceDataSource, deviceCells_, deviceTableComboBoxWidth, deviceTableComboBoxWidth);
    if (hidingKeyReset) HWKeyResetBox->hide();
    videoTableView->reloadData(videoDataSource, videoCells_, videoTableComboBoxWidth, deviceTableComboBoxWidth);
    stampTableView->reloadData(stampDataSource, stampCells_, stampTableComboBoxWidth, deviceTableComboBoxWidth);
    // The cells' controls are made anew at the end of the Tab order; the key-reset choice below
    // the tables follows them, as it stands.
    for (SettingsTableView* table : {stampTableView, videoTableView, deviceTableView}) {
        if (QWidget* last = table->lastControl()) {
            QWidget::setTabOrder(last, HWKeyResetON);
            QWidget::setTabOrder(HWKeyResetON, HWKeyResetOFF);
            break;
        }
    }
    restoreFocusedSetting(focusHere);
    emit settingTablesReloaded();
}

void SettingsViewController::reloadSettingTables() { reloadTables(false); }

void SettingsViewController::reloadSettingTablesHidingKeyReset() { reloadTables(true); }

// ---- writes ----

void SettingsViewController::beginBusy() {
    // Nested writes share one busy spell: only the first call remembers the focus and disables the
    // pane.
    if (busy_++ > 0) return;
    rememberFocusedSetting();
    content_->setEnabled(false);
    busyIndicator->show();
    setCursor(Qt::BusyCursor);
    emit busyChanged(true);
}

void SettingsViewController::endBusy() {
    // A call at zero does nothing; only the call that brings the count back to zero enables the
    // pane and restores the focus.
    if (busy_ == 0 || --busy_ > 0) return;
    content_->setEnabled(true);
    busyIndicator->hide();
    unsetCursor();
    restoreFocusedSetting(false);
    emit busyChanged(false);
}

void SettingsViewController::showFailure() {
    // The failure's own title and icon, and no text left from an earlier message.
    showMessageDialog(false, LocalizedString::Str::fail(), QString());
}

// A user's write with no follow-up.
void SettingsViewController::applySetting(int index, const QString& identifier, const QString& title) {
    writeSetting(index, identifier, title, {});
}

// The request is snapshotted on the main thread before the background work. An interlock result
// starts a forced write whose completion is this write's finish. Trace: outer begin gives busy 1,
// nested begin 2; nested finishWrite ends busy at 1, then calls the outer finish, which reloads
// again and ends busy at 0.
void SettingsViewController::writeSetting(int index, const QString& identifier, const QString& title,
                                          std::function<void()> done) {
    SettingWriteRequest request;
    request.selectedDeviceIndex = link_->selectedDeviceIndex();
    request.uid = curUID.toStdString();
    request.cmdDic = cmdDic;
    request.index = index;
    request.identifier = identifier.toStdString();
    request.title = title.toStdString();
    beginBusy();
    QPointer<SettingsViewController> self(this);
    auto link = link_;
    auto reports = usageReports();
    // The link and reports are captured as shared pointers, so they live on even if the controller
    // goes. self is checked only back on the main queue.
    dispatch::globalQueue(dispatch::QoS::userInitiated).async([self, link, reports, request, done = std::move(done)] {
        SettingWriteResult result = SettingWrite::perform(*link, *reports, request);
        dispatch::mainQueue().async([self, result, done] {
            if (!self) return;
            // With no camera, the busy spell ends and the completion runs, but no reload or config
            // write follows.
            if (result.kind == SettingWriteResult::Kind::noCamera) {
                self->endBusy();
                if (done) done();
                return;
            }
            const std::string key = result.key;
            auto finish = [self, key, done] {
                if (self) self->finishWrite(key, done);
            };
            if (result.kind == SettingWriteResult::Kind::failed) {
                self->showFailure();
                // A failure still reloads the page and writes the config file, after the dialog.
                finish();
            } else if (result.interlock) {
                const SettingInterlock& forced = *result.interlock;
                self->writeSetting(forced.index, QString::fromStdString(forced.identifier),
                                   QString::fromStdString(forced.title), finish);
            } else {
                finish();
            }
        });
    });
}

// The page is reloaded on the main thread first. The config write for key runs in the background,
// and only after it do the busy spell and completion end.
void SettingsViewController::finishWrite(const std::string& key, std::function<void()> done) {
    reloadSettingPage();
    QPointer<SettingsViewController> self(this);
    auto link = link_;
    dispatch::globalQueue(dispatch::QoS::userInitiated).async([self, link, key, done] {
        link->writeBVConfigIni(key);
        dispatch::mainQueue().async([self, done] {
            if (!self) return;
            self->endBusy();
            if (done) done();
        });
    });
}

void SettingsViewController::applyHWKeyReset(int tag) {
    // Clicking the choice already in effect writes nothing; for example ON when
    // preButtonResetSelect is 1.
    if (tag == preButtonResetSelect) return;
    HWKeyResetRequest request;
    request.selectedDeviceIndex = link_->selectedDeviceIndex();
    request.uid = curUID.toStdString();
    request.cmdDic = cmdDic;
    request.tag = tag;
    beginBusy();
    QPointer<SettingsViewController> self(this);
    auto link = link_;
    auto reports = usageReports();
    dispatch::globalQueue(dispatch::QoS::userInitiated).async([self, link, reports, request] {
        HWKeyResetResult result = HWKeyReset::perform(*link, *reports, request);
        dispatch::mainQueue().async([self, result, tag = request.tag] {
            if (!self) return;
            if (result.kind == HWKeyResetResult::Kind::noCamera) {
                self->endBusy();
                return;
            }
            // The remembered choice changes only on a successful write; either way finishWrite
            // reloads the page, which refills the radios from the new build.
            if (result.kind == HWKeyResetResult::Kind::written) self->preButtonResetSelect = tag;
            else self->showFailure();
            self->finishWrite(result.key, {});
        });
    });
}

// ---- dialogs ----

void SettingsViewController::openSyncTimeWindow() {
    // Returns false when the dialog cannot be shown; the page is reloaded only after a dialog that
    // ran.
    if (!appkit::runModalWindowFromStoryboard<SyncTimeWindowController>(
            "SyncTimeWindowController", "openSyncTimeWindow: the clock-sync dialog is not available"))
        return;
    reloadSettingPage();
}

void SettingsViewController::openUnlockWindow() {
    // Set before the unlock dialog runs; nothing here reloads the page afterwards.
    isUnlockOnly = true;
    appkit::runModalWindowFromStoryboard("PasswordEnterWindowController",
                                         "openUnlockWindow: the unlock dialog is not available");
}

}  // namespace hvb
