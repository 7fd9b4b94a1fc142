/*
 * Looks up help topic numbers in the help map and builds the address of a topic in an HTML help
 * file. THelpMap forwards Load and Unload to its TINIManager2 and reads every topic from section
 * "Help" under a key built from the prefix and the form and control names.
 */
#include "foundation/help_map.h"

#include "foundation/program_folder.h"

#include <QFileInfo>

namespace ov::foundation {

QString THelpMap::DefaultPath()
{
    return DefaultSettingsPath(QStringLiteral("_hfm"));
}

THelpMap::THelpMap(const QString& path) : map_(path) {}

bool THelpMap::Exists() const
{
    // isFile() checks the map file on disk without loading it, and a folder of that name does not
    // count.
    return QFileInfo(map_.FileName()).isFile();
}

void THelpMap::Load()
{
    map_.Load();
}

void THelpMap::Unload()
{
    map_.Unload();
}

int THelpMap::Topic(const QString& key)
{
    const int topic = map_.ReadInteger(QStringLiteral("Help"), key, 0);
    // A missing key yields the default 0, and any negative value is clamped to 0, so callers only
    // need to test for a result above 0.
    return topic > 0 ? topic : 0;
}

int THelpMap::FormTopic(const QString& prefix, const QString& formName)
{
    return Topic(prefix + formName + QStringLiteral("_F1"));
}

THelpTopics THelpMap::ControlTopics(const QString& prefix, const QString& formName,
                                    const QString& controlName)
{
    // For example, prefix "Main", form "Options" and control "Ok" give the keys
    // "MainOptions_Ok_F1" and "MainOptions_Ok_Popup".
    const QString base = prefix + formName + QLatin1Char('_') + controlName;
    return {Topic(base + QStringLiteral("_F1")), Topic(base + QStringLiteral("_Popup"))};
}

QUrl HelpTopicUrl(const QString& helpFile, int topic)
{
    // absoluteFilePath() resolves a relative help file name against the current working directory
    // before it becomes a file URL.
    QUrl url = QUrl::fromLocalFile(QFileInfo(helpFile).absoluteFilePath());
    if (topic > 0)
        url.setFragment(QStringLiteral("topic-") + QString::number(topic));
    return url;
}

} // namespace ov::foundation
