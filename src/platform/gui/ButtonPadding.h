#pragma once

class QAbstractButton;
class QWidget;

namespace platform {

// Gives a push button room around its text, as desktop dialogs space theirs:
// at least two average characters on either side (which follows the font and
// the screen's scale), beyond the style's own frame. A longer translation
// keeps its room too.
void padButton(QAbstractButton *button);

// The same for every push button in `root`.
void padButtonsIn(QWidget *root);

} // namespace platform
