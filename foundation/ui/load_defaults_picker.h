#pragma once
// The picker of Load Defaults: the window "Select Data Source to Load Defaults" (caption
// rsLoadDefaultCaption, window Form_LoadDefaults) lists the sections of a defaults file, each a
// named data source, with "&OK" and "&Cancel". Enter, OK or a double click on an entry chooses it;
// the first entry is selected when the window opens. The caller gives the sections in the order
// to show (the configuration editor sorts them, the device editor keeps the file order).

#include <QString>
#include <QStringList>

class QWidget;

namespace ov::foundation::ui {

// The chosen section name; empty on Cancel, on closing the window, or when there is no section
// (the window is not shown then).
QString PickLoadDefaultsSection(QWidget* parent, const QStringList& sections);

} // namespace ov::foundation::ui
