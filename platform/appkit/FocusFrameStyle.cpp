#include "platform/appkit/FocusFrameStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QStyleOptionButton>

namespace appkit {

void FocusFrameStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button) return;
    const bool keyboardFocus = (button->state & State_HasFocus) && (button->state & State_KeyboardFocusChange);
    const bool unmarked = button->features & (QStyleOptionButton::DefaultButton | QStyleOptionButton::Flat);
    if (!keyboardFocus || !unmarked) return;
    // The style's own focus rectangle is a thin dotted line that light and dark backgrounds alike
    // swallow: a solid frame of the highlight colour, inside the button's edge, stands out on both.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(button->palette.color(QPalette::Active, QPalette::Highlight), kFocusFrameWidth,
                         Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const int inset = kFocusFrameWidth / 2;
    painter->drawRect(button->rect.adjusted(inset, inset, -inset, -inset));
    painter->restore();
}

void installFocusFrameStyle() { QApplication::setStyle(new FocusFrameStyle()); }

}  // namespace appkit
