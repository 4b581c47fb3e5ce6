#pragma once
// The application's widget style: the platform's own, with a push button that has the keyboard
// focus framed in the highlight colour. The platform's style marks a default button alike with
// the focus and without it, draws no focus on a flat one (a link) and a thin line on the others.
#include <QProxyStyle>

namespace appkit {

class FocusFrameStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Thick enough to be seen at a glance.
    static constexpr int kFocusFrameWidth = 2;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    void drawFocusFrame(const QStyleOption* option, QPainter* painter) const;
};

// Makes it the application's style; after the QApplication is made.
void installFocusFrameStyle();

}  // namespace appkit
