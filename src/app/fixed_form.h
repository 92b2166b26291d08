// The fixed-layout forms (the main window, the overwrite confirmation):
// every control stands where the form puts it, in pixels, so the form's
// font and style are pinned instead of taken from the desktop. A user's own
// font (a larger system font chosen in qt6ct, a bold one) would otherwise
// cut the captions, and a style of its own (Adwaita's pill-shaped scroll
// bars without arrows) change the controls. A form set up here keeps its
// design on every desktop: the same pixels at the default font as before.
#pragma once

class QWidget;

namespace vesk {

// Gives `form` and every control on it the Fusion style and the form's font
// at a fixed pixel size (a control with a font of its own in the form keeps
// its own size), draws a focus frame around a scroll bar that has the
// keyboard focus, makes the arrow keys move a horizontal scroll bar the way
// they point, makes Enter and Return press the focused push button as
// Space does, and makes Tab reach a group of radio buttons at its checked
// one. Call it once, after the form's controls are made.
void PrepareFixedForm(QWidget* form);

}  // namespace vesk
