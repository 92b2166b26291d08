#include "app/fixed_form.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>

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

// The keys of the form's controls: Enter and Return press a push button as
// Space does, and the arrows move a horizontal scroll bar the way they
// point. (A QScrollBar inverts its controls so that the wheel scrolls as
// users expect, which also turns Right into a step back.)
class FormKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    if (auto* button = qobject_cast<QPushButton*>(watched)) {
      return Press(*button, *key);
    }
    if (auto* bar = qobject_cast<QScrollBar*>(watched)) return Step(*bar, *key);
    return false;
  }

 private:
  static bool Press(QPushButton& button, const QKeyEvent& key) {
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) {
      return false;
    }
    if (!button.isEnabled()) return false;
    if (!key.isAutoRepeat()) button.click();
    return true;
  }

  static bool Step(QScrollBar& bar, const QKeyEvent& key) {
    if (bar.orientation() != Qt::Horizontal) return false;
    bool forward;
    switch (key.key()) {
      case Qt::Key_Right:
        forward = !bar.isRightToLeft();
        break;
      case Qt::Key_Left:
        forward = bar.isRightToLeft();
        break;
      case Qt::Key_Down:
        forward = true;
        break;
      case Qt::Key_Up:
        forward = false;
        break;
      default:
        return false;
    }
    bar.triggerAction(forward ? QAbstractSlider::SliderSingleStepAdd
                              : QAbstractSlider::SliderSingleStepSub);
    return true;
  }
};

// Tab enters a group of radio buttons at its checked one, from either
// side, and the arrows move within the group: the others leave the tab
// chain while one is checked. Qt does so itself only once a button of the
// group has had the focus, so until then Tab landed on the group's first.
void KeepTabOnChecked(const QWidget* parent) {
  QList<QRadioButton*> group =
      parent->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
  group.removeIf([](const QRadioButton* b) { return !b->autoExclusive(); });
  const bool any =
      std::any_of(group.begin(), group.end(),
                  [](const QRadioButton* b) { return b->isChecked(); });
  for (QRadioButton* b : group) {
    const int policy = b->focusPolicy();
    b->setFocusPolicy(static_cast<Qt::FocusPolicy>(
        !any || b->isChecked() ? policy | Qt::TabFocus
                               : policy & ~Qt::TabFocus));
  }
}

}  // namespace

void PrepareFixedForm(QWidget* form) {
  const QFont form_font = form->font();
  QList<QWidget*> widgets = form->findChildren<QWidget*>();
  widgets.prepend(form);
  auto* keys = new FormKeys(form);
  for (QWidget* widget : widgets) {
    // A font the form gave this control itself keeps its size; every other
    // control takes the form's.
    const bool own_font = widget->testAttribute(Qt::WA_SetFont);
    QFont designed = own_font ? widget->font() : form_font;
    if (own_font && widget != form) designed.setFamilies(form_font.families());
    widget->setStyle(Style());
    widget->setFont(Pinned(designed));
    if (qobject_cast<QPushButton*>(widget) != nullptr ||
        qobject_cast<QScrollBar*>(widget) != nullptr) {
      widget->installEventFilter(keys);
    }
    if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
      QObject::connect(radio, &QAbstractButton::toggled, radio,
                       [radio] { KeepTabOnChecked(radio->parentWidget()); });
      KeepTabOnChecked(radio->parentWidget());
    }
  }
}

}  // namespace vesk
