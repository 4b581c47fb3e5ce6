/*
 * Shows one camera as a fixed-height status row. setupLayout builds every widget once, and
 * layoutSubviews places them by hand whenever the size or the shown state changes. refresh turns
 * the model's status snapshot and the firmware cache's answer into a StatusRowState, which
 * applyState shows and keeps in shown_. A main-queue timer asks the delegate for battery and
 * storage readings, and applyReadings shows them only while the row still holds the same model.
 * Button taps go to the delegate or present a controller through its presenting controller. The
 * webcam switch runs off the main queue behind modeSwitchPending_, which keeps the timer stopped
 * until applyState sees webcam mode or webcamSwitchFailed clears it.
 */
#include "status/StatusTableViewCell.h"

#include <algorithm>
#include <array>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "camera/CameraLink.h"
#include "camera/Shell.h"
#include "common/ControllerFactory.h"
#include "common/DeviceDialogGlobals.h"
#include "common/LinkButton.h"
#include "common/LocalizedString.h"
#include "online/FirmwareManager.h"
#include "platform/appkit/Alert.h"
#include "platform/appkit/Assets.h"
#include "platform/appkit/ViewController.h"
#include "platform/diskarb/DiskArbitration.h"
#include "platform/foundation/Log.h"
#include "status/BatteryIndicator.h"
#include "status/FirmwareInfoCache.h"
#include "status/ReleaseNotesViewController.h"

namespace hvb {

namespace {

using namespace LocalizedString;

const QColor kGrey(26, 26, 26);
const QColor kLightGrey(142, 142, 147);
// The picture column is a 200-pixel square that holds a 124-pixel product picture. The info column
// starts 22 pixels to its right, at x = 222.
constexpr int kImageSide = 200;
constexpr int kPictureSide = 124;
constexpr int kInfoLeading = kImageSide + 22;
constexpr int kBatteryWidth = 42;
constexpr int kBatteryHeight = 25;  // 42 x 13/22
constexpr int kButtonSide = 30;

// Plain-text format shows a camera or product name literally, even when it contains markup. Font
// size, weight and colour are set per label.
QLabel* makeLabel(QWidget* parent, int pixelSize, bool bold, const QColor& color, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A button that shows only a picture: its name and tooltip say what it does.
QToolButton* makeImageButton(QWidget* parent, const char* image, const QString& name, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setAccessibleName(name);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    // The 30-pixel square matches kButtonSide, and the 22-pixel icon leaves a margin around the
    // picture.
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setIconSize(QSize(22, 22));
    button->setIcon(appkit::Assets::icon(image));
    button->setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// Text buttons start hidden. applyState decides which ones show. Their fixed height equals the
// bottom row height that layoutSubviews reserves.
QPushButton* makeTextButton(QWidget* parent, const QString& title) {
    auto* button = new QPushButton(title, parent);
    button->setFixedHeight(kButtonSide);
    button->setFocusPolicy(Qt::TabFocus);
    button->hide();
    return button;
}

// Reparents each view into a new zero-margin horizontal line, in the given order and centred
// vertically. spacing is the gap between neighbours.
QWidget* makeLine(QWidget* parent, std::initializer_list<QWidget*> views, int spacing = 2) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* view : views) {
        view->setParent(line);
        layout->addWidget(view, 0, Qt::AlignVCenter);
    }
    return line;
}

// Places a view by its preferred size with its vertical centre at `centreY`.
void placeCentred(QWidget* view, int x, int centreY, int maxWidth) {
    const QSize size = view->sizeHint();
    // The width is the hint clamped to [0, maxWidth], so a negative room gives zero width. For
    // example, a hint 17 pixels tall centred at y = 22 lands at y = 22 - 8 = 14.
    view->setGeometry(x, centreY - size.height() / 2, std::max(0, std::min(size.width(), maxWidth)), size.height());
}

// Invalidating and then activating makes the next sizeHint read reflect children that were just
// shown, hidden or retexted. A null container, or one without a layout, is left alone.
void refreshLayout(QWidget* container) {
    if (container && container->layout()) {
        container->layout()->invalidate();
        container->layout()->activate();
    }
}

}  // namespace

// The height never changes, so layoutSubviews only needs to follow width changes.
StatusTableViewCell::StatusTableViewCell(QWidget* parent) : QWidget(parent) {
    setObjectName("StatusTableViewCell");
    setFixedHeight(kRowHeight);
    setupLayout();
}

// Stops the timer with the row, so no tick fires for a destroyed cell.
StatusTableViewCell::~StatusTableViewCell() { cancelTimer(); }

void StatusTableViewCell::setupLayout() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    // The picture, with the storage and battery lines below it.
    productImageView_ = new QLabel(this);
    productImageView_->setObjectName("productImageView");
    productImageView_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    productImageView_->setContentsMargins(0, 6, 0, 0);
    // The storage and battery views stay hidden until a reading arrives (hasStorageReading_ /
    // hasBatteryReading_).
    volumeCapacityLabel_ = makeLabel(this, 14, false, kGrey);
    volumeCapacityLabel_->hide();
    batteryIndicator_ = new BatteryIndicator(this);
    batteryIndicator_->hide();
    batteryCapacityLabel_ = makeLabel(this, 20, false, kGrey);
    batteryCapacityLabel_->hide();

    // The information lines.
    deviceNameLabel_ = makeLabel(this, 16, true, kGrey);
    productNameLabel_ = makeLabel(this, 14, true, kGrey);
    uidTitleLabel_ = makeLabel(this, 14, false, kLightGrey, Str::device() + QStringLiteral(":"));
    uidValueLabel_ = makeLabel(this, 14, false, kGrey);
    fwVersionTitleLabel_ = makeLabel(this, 14, false, kLightGrey, Str::version() + QStringLiteral(":"));
    fwVersionValueLabel_ = makeLabel(this, 14, false, kGrey);
    fwReleaseNoteButton_ = new LinkButton(Str::versionHistory(), this);
    fwReleaseNoteButton_->setObjectName("fwReleaseNoteButton");
    // Room around the text for the focus frame, which would cover its edges otherwise.
    fwReleaseNoteButton_->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; padding: 2px 3px 2px 8px; color: rgb(0, 122, 255); font-size: 12px; "
        "text-decoration: underline; background: transparent; }"));
    teamSyncTitleLabel_ = makeLabel(this, 14, false, kLightGrey, Str::teamSync() + QStringLiteral(":"));
    teamSyncValueLabel_ = makeLabel(this, 14, false, kGrey);
    webcamTitleLabel_ = makeLabel(this, 14, false, kLightGrey,
                                  Webcam::Title::webcamCameraName() + QStringLiteral("/") +
                                      Webcam::Title::webcamMicName() + QStringLiteral(":"));
    webcamValueLabel_ = makeLabel(this, 14, false, kGrey);
    // Uses the named asset colour for the current appearance, or the system red when the asset has
    // no such colour.
    const QColor red = appkit::Assets::color("BrevantisRed", appkit::Assets::currentAppearance())
                           .value_or(appkit::colors::systemRed());
    cardErrorMsgLabel_ = makeLabel(this, 20, false, red, Msg::sdCardError());
    cardErrorMsgLabel_->setObjectName("cardErrorMsgLabel");

    uidStackView_ = makeLine(this, {uidTitleLabel_, uidValueLabel_});
    fwStackView_ = makeLine(this, {fwVersionTitleLabel_, fwVersionValueLabel_, fwReleaseNoteButton_});
    teamSyncStackView_ = makeLine(this, {teamSyncTitleLabel_, teamSyncValueLabel_});
    webcamStackView_ = makeLine(this, {webcamTitleLabel_, webcamValueLabel_});
    webcamStackView_->hide();

    // The link stays unless the first camera has a snapshot whose model has no release notes.
    const std::shared_ptr<CameraLink> link = cameraLink();
    const auto models = link->modelList();
    if (!models.empty()) {
        if (auto first = models.front()->statusInfo(); first && first->parameters) {
            const std::string model = link->recordFields(first->parameters).ModelName.value_or("");
            if (!firmwareManager().getReleaseNotes(model)) {
                showsReleaseNoteLink_ = false;
                // The button leaves the version line's layout as well as being hidden.
                fwStackView_->layout()->removeWidget(fwReleaseNoteButton_);
                fwReleaseNoteButton_->hide();
            }
        }
    }

    infoStackView_ = new QWidget(this);
    auto* info = new QVBoxLayout(infoStackView_);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(4);
    // Top-to-bottom order of the info column below the device name, which is placed on its own.
    for (QWidget* view : std::array<QWidget*, 6>{productNameLabel_, uidStackView_, fwStackView_, teamSyncStackView_,
                                                 webcamStackView_, cardErrorMsgLabel_}) {
        view->setParent(infoStackView_);
        info->addWidget(view, 0, Qt::AlignLeft);
    }
    // The stretch keeps the lines packed at the top when the column is taller than they need.
    info->addStretch(1);

    // The image buttons at the top right.
    editButton_ = makeImageButton(this, "pencilIcon", Msg::renameButton(), Msg::renameButtonTip());
    editButton_->setObjectName("editButton");
    buzzerButton_ = makeImageButton(this, "buzzerIcon", Msg::findCameraButton(), Msg::findCameraButtonTip());
    buzzerButton_->setObjectName("buzzerButton");
    folderButton_ = makeImageButton(this, "folderIcon", Msg::openFolderButton(), Msg::openFolderButtonTip());
    folderButton_->setObjectName("folderButton");
    // Records the icon in use, so setFolderImage can skip reloading an unchanged icon.
    folderImageName_ = "folderIcon";
    webcamButton_ = makeImageButton(this, "webcamIcon", Msg::webcamModeButton(), Msg::webcamModeButtonTip());
    webcamButton_->setObjectName("webcamButton");
    buttonStackView_ = makeLine(this, {editButton_, buzzerButton_, folderButton_, webcamButton_}, 8);

    // The text buttons at the bottom right.
    upgradeButton_ = makeTextButton(this, Str::firmwareUpgrade());
    upgradeButton_->setObjectName("upgradeButton");
    formatButton_ = makeTextButton(this, Str::format());
    formatButton_->setObjectName("formatButton");
    webcamTestButton_ = makeTextButton(this, Webcam::Btn::testWebcam());
    webcamTestButton_->setObjectName("webcamTestButton");
    msdcRecoverButton_ = makeTextButton(this, Webcam::Btn::recover());
    msdcRecoverButton_->setObjectName("msdcRecoverButton");
    funcBtnStackView_ = makeLine(this, {upgradeButton_, formatButton_, webcamTestButton_, msdcRecoverButton_}, 15);

    // Tab takes the row as it reads: the buttons at the top, the link among the lines, the
    // buttons at the bottom.
    const std::array<QWidget*, 9> tabOrder = {editButton_,     buzzerButton_,     folderButton_,
                                              webcamButton_,   fwReleaseNoteButton_, upgradeButton_,
                                              formatButton_,   webcamTestButton_, msdcRecoverButton_};
    // Chains each neighbouring pair: nine widgets give eight setTabOrder calls, ending at the
    // recover button.
    for (size_t i = 1; i < tabOrder.size(); ++i) QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // Connecting with this as context drops the connections once the cell is destroyed.
    connect(editButton_, &QToolButton::clicked, this, [this] { editButtonDidTap(); });
    connect(buzzerButton_, &QToolButton::clicked, this, [this] { buzzerButtonDidTap(); });
    connect(folderButton_, &QToolButton::clicked, this, [this] { folderButtonDidTap(); });
    connect(webcamButton_, &QToolButton::clicked, this, [this] { webcamButtonDidTap(); });
    connect(fwReleaseNoteButton_, &QPushButton::clicked, this, [this] { fwReleaseNoteButtonDidTap(); });
    connect(upgradeButton_, &QPushButton::clicked, this, [this] { upgradeButtonDidTap(); });
    connect(formatButton_, &QPushButton::clicked, this, [this] { formatButtonDidTap(); });
    connect(webcamTestButton_, &QPushButton::clicked, this, [this] { webcamTestButtonDidTap(); });
    connect(msdcRecoverButton_, &QPushButton::clicked, this, [this] { msdcRecoverButtonDidTap(); });
    // First placement at the size the cell has now. resizeEvent repeats it later.
    layoutSubviews();
}

void StatusTableViewCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Every resize re-places every subview, because all positions are absolute.
    layoutSubviews();
}

void StatusTableViewCell::layoutSubviews() {
    const int w = width();
    const int h = height();
    productImageView_->setGeometry(0, 0, kImageSide, kImageSide);
    // The storage text is centred on y = 146 at x = 26, with at most 170 pixels of width.
    placeCentred(volumeCapacityLabel_, 26, 146, kImageSide - 30);
    // The battery gauge is centred on y = 178: 25 / 2 = 12 in integers, so its top is 166.
    batteryIndicator_->setGeometry(26, 178 - kBatteryHeight / 2, kBatteryWidth, kBatteryHeight);
    // The battery text starts 10 pixels after the gauge, at x = 26 + 42 + 10 = 78, with 200 - 78 =
    // 122 pixels of room.
    placeCentred(batteryCapacityLabel_, 26 + kBatteryWidth + 10, 178, kImageSide - 26 - kBatteryWidth - 10);

    // The button line is refreshed first so its hint counts only the buttons applyState left
    // visible.
    refreshLayout(buttonStackView_);
    const QSize buttons = buttonStackView_->sizeHint();
    // The button line is right-aligned 12 pixels from the edge and centred on y = 22, like the
    // device name. With w = 800 and all four buttons shown (4 × 30 + 3 × 8 = 144), it starts at x
    // = 644.
    buttonStackView_->setGeometry(w - 12 - buttons.width(), 22 - buttons.height() / 2, buttons.width(),
                                  buttons.height());
    // The name stops 10 pixels short of the buttons: at x = 634 it has 634 - 222 = 412 pixels.
    // With the buttons hidden in webcam mode, it runs to 12 pixels from the right edge.
    const int nameRight = buttonStackView_->isVisible() ? buttonStackView_->x() - 10 : w - 12;
    placeCentred(deviceNameLabel_, kInfoLeading, 22, nameRight - kInfoLeading);

    // The inner lines are refreshed before the column, so the column's height hint includes their
    // current contents.
    for (QWidget* line : {uidStackView_, fwStackView_, teamSyncStackView_, webcamStackView_}) refreshLayout(line);
    refreshLayout(infoStackView_);
    // The info column starts 30 pixels below the name's centre line (y = 52) and spans to 12
    // pixels from the right edge.
    infoStackView_->setGeometry(kInfoLeading, 22 + 30, std::max(0, w - kInfoLeading - 12),
                                infoStackView_->sizeHint().height());

    // Each bottom button is at least a fifth of the row width: for w = 800, at least 160 pixels,
    // or its own hint if that is wider.
    const int minimum = static_cast<int>(w * 0.2);
    for (QPushButton* button : {upgradeButton_, formatButton_, webcamTestButton_, msdcRecoverButton_}) {
        button->setMinimumWidth(std::max(minimum, button->sizeHint().width()));
    }
    refreshLayout(funcBtnStackView_);
    const QSize funcs = funcBtnStackView_->sizeHint();
    // The bottom row is pinned to the lower right, 12 pixels in from both edges, so its top is at
    // h - 42.
    funcBtnStackView_->setGeometry(w - 12 - funcs.width(), h - 12 - kButtonSide, funcs.width(), kButtonSide);
}

// ---- camera, delegate --------------------------------------------------------------------------

void StatusTableViewCell::setDeviceInfo(std::shared_ptr<HVBModel> model) {
    // The pointers are compared, not the contents: the same model object keeps its readings and
    // any pending switch.
    if (model != deviceInfo_) {
        // Another camera: what the old one read says nothing about it.
        hasBatteryReading_ = false;
        hasStorageReading_ = false;
        modeSwitchPending_ = false;
        volumeCapacityLabel_->clear();
        batteryCapacityLabel_->clear();
    }
    deviceInfo_ = std::move(model);
}

StatusTableViewCellDelegate* StatusTableViewCell::delegate() const {
    // A delegate that had no presenting controller when setDelegate ran counts as absent, so every
    // action that needs one stops.
    if (!delegate_ || !delegateLife_) return nullptr;
    return delegate_;
}

void StatusTableViewCell::setDelegate(StatusTableViewCellDelegate* delegate) {
    delegate_ = delegate;
    delegateLife_ = delegate ? delegate->presentingController() : nullptr;
}

// ---- fill --------------------------------------------------------------------------------------

void StatusTableViewCell::refresh(bool askFirmware) {
    // Without a model there is no status, so the row shows the empty state with the firmware
    // counted as current.
    std::optional<StatusModel> status = deviceInfo_ ? deviceInfo_->statusInfo() : std::nullopt;
    bool current = true;
    if (status) {
        FirmwareInfoCache& cache = FirmwareInfoCache::shared();
        // An unanswered firmware question counts as current, so the version stays grey until the
        // cache says otherwise.
        current = cache.answer(*status).value_or(true);
        if (askFirmware) {
            QPointer<StatusTableViewCell> self(this);
            // The completion refreshes with askFirmware false, so an answer never triggers another
            // question. A cell destroyed meanwhile is skipped.
            cache.refresh(*status, [self] {
                if (self) self->refresh(false);
            });
        }
    }
    applyState(StatusRowState::make(deviceInfo_.get(), status, current));
}

void StatusTableViewCell::setFolderImage(const std::string& name) {
    if (folderImageName_ == name) return;
    folderImageName_ = name;
    folderButton_->setIcon(appkit::Assets::icon(name));
    // A locked camera's folder button asks for the password first.
    const bool locked = name == "lockIconStatus";
    folderButton_->setAccessibleName(locked ? Msg::unlockCameraButton() : Msg::openFolderButton());
    folderButton_->setToolTip(locked ? Msg::unlockToOpenFolderTip() : Msg::openFolderButtonTip());
}

void StatusTableViewCell::applyState(const StatusRowState& state) {
    // Kept so applyReadings knows whether webcam mode hides the readings.
    shown_ = state;
    const bool webcam = state.webcamMode;
    if (webcam) modeSwitchPending_ = false;  // the switch is done
    buttonStackView_->setVisible(!webcam);
    fwStackView_->setVisible(!webcam);
    // Battery and storage views appear only after a reading exists and never in webcam mode.
    batteryIndicator_->setVisible(!webcam && hasBatteryReading_);
    batteryCapacityLabel_->setVisible(!webcam && hasBatteryReading_);
    volumeCapacityLabel_->setVisible(!webcam && hasStorageReading_);
    cardErrorMsgLabel_->setVisible(state.cardErrorShown);
    webcamStackView_->setVisible(webcam);
    msdcRecoverButton_->setVisible(webcam);
    webcamTestButton_->setVisible(webcam);
    formatButton_->setVisible(state.formatShown);

    // No image name clears the picture. An unchanged name skips reloading.
    const std::string image = state.imageName.value_or("");
    if (image != productImageName_) {
        productImageName_ = image;
        productImageView_->setPixmap(image.empty() ? QPixmap()
                                                   : appkit::Assets::image(image, QSize(kPictureSide, kPictureSide)));
    }
    deviceNameLabel_->setText(state.deviceName);
    productNameLabel_->setText(state.productName);
    uidValueLabel_->setText(state.uid);
    webcamValueLabel_->setText(state.webcamName);

    // Without details, the buttons, team-sync and firmware lines keep what they last showed, and
    // teamSyncLinesShown_ keeps its last value.
    if (state.details) {
        const StatusRowState::Details& d = *state.details;
        setFolderImage(d.locked ? "lockIconStatus" : "folderIcon");
        editButton_->setVisible(d.editShown);
        webcamButton_->setVisible(d.webcamButtonShown);
        folderButton_->setVisible(d.folderShown);
        teamSyncLinesShown_ = d.teamSyncShown;
        teamSyncTitleLabel_->setVisible(d.teamSyncShown);
        teamSyncValueLabel_->setVisible(d.teamSyncShown);
        teamSyncValueLabel_->setText(d.teamSyncText);
        fwVersionValueLabel_->setText(d.firmwareText);
        QPalette palette = fwVersionValueLabel_->palette();
        // A firmware version that is not current is shown in system red.
        palette.setColor(QPalette::WindowText, d.firmwareCurrent ? kGrey : appkit::colors::systemRed());
        fwVersionValueLabel_->setPalette(palette);
        upgradeButton_->setVisible(d.upgradeShown);
    }
    // A line whose labels are both hidden takes no room.
    teamSyncStackView_->setVisible(!webcam && teamSyncLinesShown_);
    layoutSubviews();
}

// ---- refresh timer -----------------------------------------------------------------------------

void StatusTableViewCell::startRefreshTimer() {
    // The wish is recorded even when no timer starts, so webcamSwitchFailed can start it later.
    refreshWanted_ = true;
    // A pending switch already cancelled the timer in webcamButtonDidTap. It stays off until the
    // switch ends.
    if (modeSwitchPending_) return;
    // A camera in webcam mode, or changing mode, is not read, so any running timer is stopped.
    if (deviceInfo_ && (deviceInfo_->isWebcamMode.load() || deviceInfo_->isModeChanging.load())) {
        cancelTimer();
        return;
    }
    cancelTimer();
    QPointer<StatusTableViewCell> self(this);
    // The timer fires on the main queue every kRefreshIntervalMs. The weak self lets it outlive
    // the cell harmlessly.
    timer_ = dispatch::Timer::make(dispatch::mainQueue(), kRefreshIntervalMs, [self] {
        if (self) self->refreshTick();
    });
    timer_->resume();
}

// Clears the wish too, so a failed webcam switch will not restart reading.
void StatusTableViewCell::stopRefreshTimer() {
    refreshWanted_ = false;
    cancelTimer();
}

void StatusTableViewCell::cancelTimer() {
    // Cancelling and resetting are both harmless when no timer exists.
    if (timer_) timer_->cancel();
    timer_.reset();
}

void StatusTableViewCell::refreshTick() {
    // Only one reading runs at a time. A tick during a reading does nothing.
    if (readingInFlight_ || !deviceInfo_) return;
    std::optional<StatusModel> status = deviceInfo_->statusInfo();
    StatusTableViewCellDelegate* d = delegate();
    // Without a snapshot or a delegate, the tick gives up before marking a reading as in flight.
    if (!status || !d) return;
    readingInFlight_ = true;
    QPointer<StatusTableViewCell> self(this);
    // The model is captured to check, when the answer arrives, that the row still shows it.
    std::shared_ptr<HVBModel> model = deviceInfo_;
    d->readDeviceState(*status, [self, model](const BatteryReading& battery, const std::optional<StorageReading>& storage) {
        if (!self) return;
        // The flag is cleared before the model check, so a stale answer still lets the next tick
        // read.
        self->readingInFlight_ = false;
        // The row may show another camera by now; this reading is not about it.
        if (self->deviceInfo_ != model) return;
        self->applyReadings(battery, storage);
    });
}

void StatusTableViewCell::applyReadings(const BatteryReading& battery, const std::optional<StorageReading>& storage) {
    const bool webcam = shown_.webcamMode;
    // A reading without a charging state leaves the battery views as they were.
    if (battery.charging) {
        hasBatteryReading_ = true;
        batteryIndicator_->setVisible(!webcam);
        batteryIndicator_->setCharging(*battery.charging);
        batteryIndicator_->chargingImageView()->setVisible(*battery.charging);
        // Level readings map the raw value to a level, and an unknown raw value shows as
        // exhausted.
        if (battery.isLevel) {
            batteryIndicator_->setCapacity(BatteryCapacity::level(
                BatteryCapacity::levelFromRaw(battery.value).value_or(BatteryCapacity::BatteryLevel::exhausted)));
        } else {
            // The gauge cannot show less than empty or more than full; the text keeps the value.
            batteryIndicator_->setCapacity(BatteryCapacity::capacity(std::clamp<int64_t>(battery.value, 0, 100)));
        }
        batteryCapacityLabel_->setVisible(!webcam);
        batteryCapacityLabel_->setText(StatusRowState::batteryText(battery));
    }
    // Without a storage reading, the last storage text stays.
    if (storage) {
        hasStorageReading_ = true;
        volumeCapacityLabel_->setVisible(!webcam);
        volumeCapacityLabel_->setText(StatusRowState::storageText(*storage));
    }
    layoutSubviews();
}

// ---- button actions ----------------------------------------------------------------------------

void StatusTableViewCell::presentFromDelegate(appkit::ViewController* controller) {
    // Takes ownership of controller: when no presenter exists it is deleted here, so callers never
    // free it.
    StatusTableViewCellDelegate* d = delegate();
    appkit::ViewController* presenter = d ? d->presentingController() : nullptr;
    if (!presenter) {
        delete controller;
        return;
    }
    presenter->presentViewControllerAsModalWindow(controller);
}

void StatusTableViewCell::editButtonDidTap() {
    std::optional<StatusModel> status = deviceInfo_ ? deviceInfo_->statusInfo() : std::nullopt;
    StatusTableViewCellDelegate* d = delegate();
    if (!status || !d) return;
    appkit::ViewController* sheet = ControllerFactory::shared().makeEditViewController(*status, d->editDelegate());
    // The factory may have no edit controller. The tap then only logs.
    if (!sheet) {
        foundation::print("No controller for EditViewController");
        return;
    }
    presentFromDelegate(sheet);
}

void StatusTableViewCell::buzzerButtonDidTap() {
    std::optional<StatusModel> status = deviceInfo_ ? deviceInfo_->statusInfo() : std::nullopt;
    StatusTableViewCellDelegate* d = delegate();
    if (!status || !d) return;
    // The delegate does the buzzing. The row only passes the snapshot.
    d->findDeviceBuzzer(*status);
}

void StatusTableViewCell::folderButtonDidTap() {
    std::optional<StatusModel> status = deviceInfo_ ? deviceInfo_->statusInfo() : std::nullopt;
    if (!status) return;
    // Makes this row's camera the link's selected one before the delegate acts. This happens even
    // when no delegate is set.
    cameraLink()->setSelectedDeviceIndex(deviceIndex_);
    if (StatusTableViewCellDelegate* d = delegate()) d->openDeviceFolder(*status);
}

void StatusTableViewCell::upgradeButtonDidTap() {
    std::optional<StatusModel> status = deviceInfo_ ? deviceInfo_->statusInfo() : std::nullopt;
    if (!status) return;
    cameraLink()->setSelectedDeviceIndex(deviceIndex_);
    if (StatusTableViewCellDelegate* d = delegate()) d->startFirmwareUpgrade(*status);
}

void StatusTableViewCell::fwReleaseNoteButtonDidTap() {
    std::optional<StatusModel> status = deviceInfo_ ? deviceInfo_->statusInfo() : std::nullopt;
    if (!status || !delegate()) return;
    // A snapshot without a model name gives an empty model string to the release-notes controller.
    const std::string model = cameraLink()->recordFields(status->parameters).ModelName.value_or("");
    presentFromDelegate(new ReleaseNotesViewController(QString::fromStdString(model)));
}

void StatusTableViewCell::webcamSwitchFailed(const std::shared_ptr<HVBModel>& model) {
    // Failures for a model the row no longer shows are ignored.
    if (deviceInfo_ != model) return;
    modeSwitchPending_ = false;
    // Reading resumes only if it was wanted before the tap.
    if (refreshWanted_) startRefreshTimer();
}

namespace {

// The user tapped and nothing changed: why, told from the main queue, the worker going on.
void tellWebcamSwitchFailed(const QString& why) {
    // Copies the message into the main-queue block. The caller does not wait for the modal alert.
    dispatch::mainQueue().async([why] {
        appkit::Alert alert;
        alert.messageText = LocalizedString::Str::error();
        alert.informativeText = why;
        alert.addButtonWithTitle(LocalizedString::Str::ok());
        alert.runModal();
    });
}

}  // namespace

void StatusTableViewCell::webcamButtonDidTap() {
    std::optional<StatusModel> status = deviceInfo_ ? deviceInfo_->statusInfo() : std::nullopt;
    // A second tap while the camera changes its mode must not undo the first.
    if (!status || modeSwitchPending_) return;
    // A camera without the HVB_WEBCAMMODE command ignores the tap.
    auto command = status->commands.find("HVB_WEBCAMMODE");
    if (command == status->commands.end()) return;
    // The upper-case UID is what the worker uses to open the camera and find its volume.
    const std::string uid = upperCaseUID(status->parameters);
    // No tick may talk to the camera while it changes its mode.
    cancelTimer();
    modeSwitchPending_ = true;
    std::shared_ptr<HVBModel> model = deviceInfo_;
    // The byte value to send is taken from the command table on the main queue, before the worker
    // runs.
    const uint8_t code = command->second;
    QPointer<StatusTableViewCell> self(this);
    // Nothing changed yet: the row ticks again.
    auto abandoned = [self, model] {
        dispatch::mainQueue().async([self, model] {
            if (self) self->webcamSwitchFailed(model);
        });
    };
    // The camera was marked as changing: it is not, so an unplug removes it as usual.
    auto failed = [model, abandoned] {
        model->isModeChanging = false;
        abandoned();
    };
    // The work holds the link, the model and copies of the values, never the cell. It reaches the
    // cell only through abandoned's main-queue hop.
    auto work = [uid, model, code, abandoned, failed, link = cameraLink()] {
        CameraHandle service = link->open(uid);
        // isModeChanging is not set yet here, so abandoning is enough.
        if (!service) return abandoned();
        auto volume = link->volumePath(uid);
        std::optional<std::filesystem::path> folder = volume ? diskarb::pathFromFileURL(*volume) : std::nullopt;
        if (!folder) {
            foundation::print("volume not found");
            // The alert is queued to the main queue, and the worker goes on to abandon the switch.
            tellWebcamSwitchFailed(LocalizedString::Msg::webcamNoVolume());
            return abandoned();
        }
        // From here on isModeChanging is true, so each failure below must go through failed to
        // clear it.
        model->isModeChanging = true;
        ShellResult unmount = Shell::shared().run({"diskutil", "umount", folder->string()});
        foundation::print(unmount.output.value_or(""));
        // The volume is still in use: switching now would pull it from under its user.
        if (unmount.status != 0) {
            tellWebcamSwitchFailed(LocalizedString::Msg::webcamVolumeBusy());
            return failed();
        }
        // On success nothing is reported: modeSwitchPending_ stays set until applyState sees
        // webcam mode.
        const bool sent = carried(link->sendByte(service.get(), code, 1));
        foundation::print(sent ? "true" : "false");
        // The handle is released before a failure is reported.
        service.reset();
        if (!sent) failed();
    };
    // The delegate chooses where camera work runs. Without one, it runs on a user-initiated global
    // queue.
    if (StatusTableViewCellDelegate* d = delegate()) d->performCameraWork(std::move(work));
    else dispatch::globalQueue(dispatch::QoS::userInitiated).async(std::move(work));
}

void StatusTableViewCell::msdcRecoverButtonDidTap() {
    // The recover message is built by name through the factory. A missing controller only logs.
    appkit::ViewController* message = ControllerFactory::shared().make("MSDCRecoverMsgViewController");
    if (!message) {
        foundation::print("No controller for MSDCRecoverMsgViewController");
        return;
    }
    // The window is titled with the button's own localized text.
    message->setTitle(msdcRecoverButton_->text());
    presentFromDelegate(message);
}

void StatusTableViewCell::webcamTestButtonDidTap() {
    appkit::ViewController* test = ControllerFactory::shared().make("WebcamTestViewController");
    if (!test) {
        foundation::print("No controller for WebcamTestViewController");
        return;
    }
    test->setTitle(webcamTestButton_->text());
    presentFromDelegate(test);
}

void StatusTableViewCell::formatButtonDidTap() {
    // Selects this row's camera even when the snapshot later turns out unusable.
    cameraLink()->setSelectedDeviceIndex(deviceIndex_);
    std::optional<StatusModel> status = deviceInfo_ ? deviceInfo_->statusInfo() : std::nullopt;
    if (!status || !status->parameters) return;
    const DiskDriver_Parameter record = cameraLink()->recordFields(status->parameters);
    // Only a camera whose record has a model name can be formatted. A missing UID becomes an empty
    // string.
    if (!record.ModelName) return;
    const std::string uid = record.UID.value_or("");
    // Sets activeCommandTable to this camera's commands before the dialog, which receives the same
    // table.
    activeCommandTable = status->commands;
    // The dialog formats this row's camera, whatever is selected by the time OK is pressed.
    // The row may be gone once it returns (the camera reboots after a format).
    runDiskFormatDialog(uid, activeCommandTable, {});
}

}  // namespace hvb
