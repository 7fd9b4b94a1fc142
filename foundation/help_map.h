#pragma once
// The help map and help topic addresses.
//
// The help map is a compressed settings file (TINIManager2) named "<executable base>_hfm" in the
// program folder, section "Help": key prefix + FormName + "_F1" gives a window's help topic, key
// prefix + FormName + "_" + ControlName + "_F1" a control's F1 topic and ... "_Popup" its
// "What's This?" topic. Topics of 0 or below mean none.
//
// Help files are HTML; a topic number n is the anchor "topic-n" of the help file.

#include "foundation/ini_manager2.h"

#include <QString>
#include <QUrl>

namespace ov::foundation {

struct THelpTopics
{
    int F1 = 0;
    int Popup = 0;
};

class THelpMap
{
public:
    static QString DefaultPath();
    explicit THelpMap(const QString& path = DefaultPath());

    bool Exists() const;
    void Load();
    void Unload();

    int FormTopic(const QString& prefix, const QString& formName);
    THelpTopics ControlTopics(const QString& prefix, const QString& formName, const QString& controlName);

private:
    int Topic(const QString& key);
    TINIManager2 map_;
};

// The address of a topic of an HTML help file (no fragment for topics of 0 or below).
QUrl HelpTopicUrl(const QString& helpFile, int topic);

} // namespace ov::foundation
