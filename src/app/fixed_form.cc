#include "app/fixed_form.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace vesk {
namespace {

// The forms are laid out for fonts at 96 dots an inch.
constexpr double kDesignDpi = 96.0;
// The gap between a check box or a radio button and its caption.
constexpr int kIndicatorSpacing = 3;

class FormStyle : public QProxyStyle {
 public:
  FormStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_CheckBoxLabelSpacing ||
        metric == PM_RadioButtonLabelSpacing) {
      return kIndicatorSpacing;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

  void drawComplexControl(ComplexControl control,
                          const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // Fusion shows no sign of a focused scroll bar: frame it as the style
    // frames its other focused controls.
    if (control == CC_ScrollBar && (option->state & State_HasFocus)) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(*option);
      focus.state |= State_KeyboardFocusChange;
      focus.backgroundColor = option->palette.window().color();
      proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
  }
};

// One style for every fixed form of the program, alive as long as the
// application.
QStyle* Style() {
  static QStyle* style = [] {
    QStyle* made = new FormStyle;
    made->setParent(qApp);
    return made;
  }();
  return style;
}

QFont Pinned(const QFont& designed) {
  QFont font;
  font.setFamilies(designed.families().isEmpty()
                       ? QStringList{designed.family()}
                       : designed.families());
  font.setPixelSize(qRound(designed.pointSizeF() * kDesignDpi / 72.0));
  // What the user's font may bring besides its family and size.
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  font.setStretch(QFont::Unstretched);
  font.setCapitalization(QFont::MixedCase);
  font.setLetterSpacing(QFont::PercentageSpacing, 100);
  font.setWordSpacing(0);
  font.setUnderline(false);
  return font;
}

class EnterPresses : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
      return false;
    }
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button == nullptr || !button->isEnabled()) return false;
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

}  // namespace

void PrepareFixedForm(QWidget* form) {
  const QFont form_font = form->font();
  QList<QWidget*> widgets = form->findChildren<QWidget*>();
  widgets.prepend(form);
  auto* enter = new EnterPresses(form);
  for (QWidget* widget : widgets) {
    // A font the form gave this control itself keeps its size; every other
    // control takes the form's.
    const bool own_font = widget->testAttribute(Qt::WA_SetFont);
    QFont designed = own_font ? widget->font() : form_font;
    if (own_font && widget != form) designed.setFamilies(form_font.families());
    widget->setStyle(Style());
    widget->setFont(Pinned(designed));
    if (qobject_cast<QPushButton*>(widget) != nullptr) {
      widget->installEventFilter(enter);
    }
  }
}

}  // namespace vesk
