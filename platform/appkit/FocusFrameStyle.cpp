#include "platform/appkit/FocusFrameStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QStyleOptionButton>

namespace appkit {

void FocusFrameStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button) return;
    if (!(button->state & State_HasFocus) || !(button->state & State_KeyboardFocusChange)) return;
    drawFocusFrame(button, painter);
}

// A button with a style sheet of its own is drawn by the style sheet, which asks this style only
// for the focus rectangle: the frame comes from here then, in place of the thin rectangle.
void FocusFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (element == PE_FrameFocusRect && qobject_cast<const QPushButton*>(widget)) {
        if (option->state & State_KeyboardFocusChange) {
            QStyleOption frame(*option);
            frame.rect = widget->rect();
            drawFocusFrame(&frame, painter);
        }
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// The style's own focus rectangle is a thin line that light and dark backgrounds alike swallow:
// a solid frame of the highlight colour, inside the button's edge, stands out on both.
void FocusFrameStyle::drawFocusFrame(const QStyleOption* option, QPainter* painter) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(option->palette.color(QPalette::Active, QPalette::Highlight), kFocusFrameWidth,
                         Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const int inset = kFocusFrameWidth / 2;
    painter->drawRect(option->rect.adjusted(inset, inset, -inset, -inset));
    painter->restore();
}

void installFocusFrameStyle() { QApplication::setStyle(new FocusFrameStyle()); }

}  // namespace appkit
