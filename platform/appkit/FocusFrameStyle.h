#pragma once
// The application's widget style: the platform's own, with a focus frame in the highlight colour
// drawn on a push button that has the keyboard focus where the platform's style shows none: it
// marks a default button alike with the focus and without it, and draws no focus on a flat one
// (a link).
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
