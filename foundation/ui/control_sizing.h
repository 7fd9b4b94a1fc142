#pragma once
// Automatic control sizing after translation: controls are widened to fit their (translated)
// texts, never narrowed. Controls that a layout manages are left to the layout, which sizes them
// from their texts already; the window itself is widened to show its caption.
//
// Needs, in the control's own font:
//   button          caption (without "&") + 14; with a glyph beside the text: caption + glyph
//                   width + 8 (push buttons) or + 4 (tool buttons); a glyph above or below the
//                   text gets no allowance. Buttons with Tag 999 are skipped.
//   check box, radio button   caption + 1.5 x text height + 4
//   radio group     (widest item + 2 x width of "w" + 3 x 14) x columns, at least caption + 2 x 14 + 2
//   group box       caption + width of "WW"
//   drop-down list  longest item + width of "WWW"
//   window          caption in the system caption font + the frame

#include <QWidget>

namespace ov::foundation::ui {

// The width the rules above ask for, or 0 for a control they do not cover.
int NeededWidth(const QWidget* control);

void AutoSizeControls(QWidget* form);

} // namespace ov::foundation::ui
