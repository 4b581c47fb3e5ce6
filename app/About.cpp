/*
 * Builds the application's About page as a view controller and keeps its close button's look in
 * step with the mouse and the focus. loadView creates the widgets once. viewWillAppear runs each
 * time the page is shown: it fills the version and notice texts, installs the event filter on the
 * OK button and resets its look, and viewWillDisappear removes that filter again. Hover events
 * caught by eventFilter set okHighlighted_, and applyButtonLook turns that flag into a style
 * sheet. The statement link goes through one replaceable opener shared by every page, and the
 * parser callbacks post the version element's text under kLatestVersionFound.
 */
#include "app/About.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppDelegate.h"
#include "common/DesktopOpener.h"
#include "common/LinkButton.h"
#include "common/LocalizedString.h"
#include "online/UsageReports.h"
#include "platform/appkit/Assets.h"
#include "platform/appkit/FocusFrameStyle.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

namespace hvb {

namespace {
// A function-local static, built on the first call and shared by every About page, so a
// replacement made through setDocumentOpener holds for all pages until it is swapped back. The
// default passes the local path and the error title to desktopopener and answers true at once.
About::Opener& documentOpener() {
    static About::Opener opener = [](const QUrl& url) {
        // The opener's answer comes later; a document that did not open is said then.
        desktopopener::open(url.toLocalFile().toStdString(), LocalizedString::Str::error());
        return true;
    };
    return opener;
}
}  // namespace

// Moves the current opener out before installing the new one, so the caller gets back exactly the
// function that was in force and can put it back later.
About::Opener About::setDocumentOpener(Opener opener) {
    Opener previous = std::move(documentOpener());
    documentOpener() = std::move(opener);
    return previous;
}

About::About(QWidget* parent) : appkit::ViewController(parent) {
    setObjectName("About");
    delegate = AppDelegate::shared();
}

About::~About() = default;

void About::loadView() {
    setFixedSize(420, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(10);
    auto* logo = new QLabel(this);
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(appkit::Assets::image("AppIcon", QSize(72, 72)));
    layout->addWidget(logo);
    auto* name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    // A bundle without CFBundleName leaves the name label empty rather than failing.
    name->setText(QString::fromStdString(foundation::Bundle::main().infoString("CFBundleName").value_or("")));
    QFont nameFont = name->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() + 4);
    name->setFont(nameFont);
    layout->addWidget(name);
    CurrentVersionField = new QLabel(this);
    CurrentVersionField->setTextFormat(Qt::PlainText);
    CurrentVersionField->setAlignment(Qt::AlignCenter);
    layout->addWidget(CurrentVersionField);
    versionInfo = new QLabel(this);
    versionInfo->setTextFormat(Qt::PlainText);
    versionInfo->setAlignment(Qt::AlignCenter);
    layout->addWidget(versionInfo);
    // A link: a click leaves the focus where it was, so Return still means OK after it.
    auto* statement = new LinkButton(LocalizedString::Msg::statement(), this);
    statement->setObjectName("statementLink");
    QFont link = statement->font();
    link.setUnderline(true);
    statement->setFont(link);
    QPalette linkPalette = statement->palette();
    linkPalette.setColor(QPalette::ButtonText, appkit::colors::linkBlue());
    statement->setPalette(linkPalette);
    // The page is the connection's context, so the link stops calling openFileWithSender once the
    // page is destroyed.
    connect(statement, &QPushButton::clicked, this, [this] { openFileWithSender(); });
    layout->addWidget(statement, 0, Qt::AlignCenter);
    layout->addStretch(1);
    Copyright = new QLabel(this);
    Copyright->setTextFormat(Qt::PlainText);
    Copyright->setAlignment(Qt::AlignCenter);
    Copyright->setWordWrap(true);
    QFont small = Copyright->font();
    small.setPointSizeF(small.pointSizeF() - 1);
    Copyright->setFont(small);
    layout->addWidget(Copyright);
    // "OK" is the key of Str::ok, so this lookup gets that holder's stored text.
    okBtn = new QPushButton(localizedCommonString("OK"), this);
    okBtn->setFixedWidth(96);
    // WA_Hover makes Qt send HoverEnter and HoverLeave to the button, and eventFilter treats them
    // like Enter and Leave.
    okBtn->setAttribute(Qt::WA_Hover);
    okBtn->setFlat(true);
    okBtn->setDefault(true);
    connect(okBtn, &QPushButton::clicked, this, [this] { closeAbout(); });
    layout->addWidget(okBtn, 0, Qt::AlignCenter);
}

void About::viewWillAppear() {
    // Called first so that the labels loadView creates exist before they are given their texts
    // below.
    view();
    usageReports()->logScreen("About", "About");
    if (auto* w = hostWindow()) w->setEmptyTitle();
    const QString version =
        QString::fromStdString(foundation::Bundle::main().infoString("CFBundleShortVersionString").value_or(""));
    CurrentVersionField->setText(localizedCommonString("Version") + QLatin1Char(' ') + version);
    Copyright->setText(LocalizedString::Copyright::notice());
    // Paired with the removal in viewWillDisappear, so hover events reach eventFilter only while
    // the page is shown.
    okBtn->installEventFilter(this);
    // The mouse may have left the button while the page was hidden and the filter was off, so the
    // look starts as not highlighted.
    okHighlighted_ = false;
    applyButtonLook();
    // Applies the background colour for the current appearance now, without waiting for a layout
    // pass.
    viewWillLayout();
}

// The page opens with its button focused, so Return, Space and Escape all close it and the
// focus is seen from the start.
void About::viewDidAppear() {
    if (okBtn) okBtn->setFocus(Qt::ActiveWindowFocusReason);
}

void About::viewWillLayout() {
    // With no asset colour for this appearance, auto-fill is turned off and the palette is left
    // untouched, so whatever lies behind the page shows through.
    auto color = appkit::Assets::color("AboutViewControllerBgColor", appkit::Assets::currentAppearance());
    setAutoFillBackground(color.has_value());
    if (color) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, *color);
        setPalette(palette);
    }
}

void About::viewWillDisappear() {
    if (okBtn) okBtn->removeEventFilter(this);
}

// One entry may bring both Enter and HoverEnter; both set the same flag, so the second event is
// harmless. The base class's answer is returned, so the button still receives the event.
bool About::eventFilter(QObject* watched, QEvent* event) {
    if (watched == okBtn) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) mouseEntered();
        if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) mouseExited();
    }
    return appkit::ViewController::eventFilter(watched, event);
}

void About::mouseEntered() {
    okHighlighted_ = true;
    applyButtonLook();
}

void About::mouseExited() {
    okHighlighted_ = false;
    applyButtonLook();
}

// The whole sheet is rebuilt on each change of hover state: the base rule for that state, then the
// focus rule. Worked numbers: with a focus frame width of 2, the focus rule gives a 2px border and
// 3px padding, 5px in all. That matches the 1px border and 4px padding of the base rules, so the
// label does not shift when focus arrives.
void About::applyButtonLook() {
    if (!okBtn) return;
    // Blue without a border under the mouse; clear with a light-grey border otherwise. With the
    // focus, a frame of the highlight colour as thick as the application style's (the style sheet
    // takes the drawing over from that style).
    const QString focus = QStringLiteral("QPushButton:focus { border: %1px solid palette(highlight); padding: %2px; }")
                              .arg(appkit::FocusFrameStyle::kFocusFrameWidth)
                              .arg(5 - appkit::FocusFrameStyle::kFocusFrameWidth);
    const QString look =
        okHighlighted_ ? QStringLiteral("QPushButton { background: rgb(0,122,255); color: white; "
                                        "border: 1px solid transparent; border-radius: 4px; padding: 4px; }")
                       : QStringLiteral("QPushButton { background: transparent; "
                                        "border: 1px solid rgb(170,170,170); border-radius: 4px; padding: 4px; }");
    // The focus rule comes last and is the more specific, so a focused button takes its border and
    // padding from it.
    okBtn->setStyleSheet(look + focus);
}

void About::closeAbout() {
    // Without a hosting window there is nothing to close, and the click does nothing.
    if (auto* w = hostWindow()) w->performClose();
}

void About::openFileWithSender() {
    // If the bundle's resources hold no Statement.docx, the click does nothing; the opener's
    // answer is not checked.
    auto path = foundation::Bundle::main().pathForResource("Statement", "docx");
    if (!path) return;
    documentOpener()(QUrl::fromLocalFile(QString::fromStdString(path->string())));
}

// Each start tag replaces the element, so any text that follows is judged by the latest opened
// element.
void About::parserDidStartElement(const QString& elementName) { element = elementName; }

void About::parserFoundCharacters(const QString& characters) {
    // Each call assigns this chunk, so latestVersion holds the last piece of text delivered while
    // the version element was current.
    if (element && *element == QLatin1String(kVersionElement)) latestVersion = characters;
}

// The name of the ending element is not used; the check is on the last started element, which is
// never cleared. If no text was seen, an empty string is posted.
void About::parserDidEndElement(const QString&) {
    if (element && *element == QLatin1String(kVersionElement)) {
        foundation::NotificationCenter::defaultCenter().post(kLatestVersionFound, this,
                                                             latestVersion ? latestVersion->toStdString() : std::string());
    }
}

}  // namespace hvb
