/*
 * Translates a TXML document in place from two INI stores, the Transformer's own .txmlr file and a
 * common one, each searched for the section of the wanted language. TranslateDocument walks the
 * root's element children, builds a lookup key for each translatable attribute from the node name
 * and another attribute, and overwrites the attribute when a different translation is found, own
 * store first. The root's rs_lang records the language last applied, and "U" marks a document for
 * which no language section was found. Tab names and captions are collected in the same walk, and
 * a type 7 node sets the read-only state used by the type 8 rows after it.
 */
#include "transformer/txml_translate.h"

#include "foundation/ini_values.h"
#include "transformer/txml_manager.h"

#include <QFileInfo>

namespace ov::transformer {

QString TransformerTxmlrPath(const QString& formatterPath)
{
    if (formatterPath.isEmpty())
        return {};
    const QFileInfo info(formatterPath);
    // For "/opt/f/x.fmt.zip" this gives "/opt/f/x.fmt.txmlr", since completeBaseName drops only
    // the last suffix; a bare "x.zip" gives "./x.txmlr".
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".txmlr");
}

namespace {

using foundation::TINIManager2;
using foundation::TrimBlanks;

QString Attr(pugi::xml_node node, const char* name, bool trim = false)
{
    return TXMLManager::ReadAttribute(node, name, trim);
}

void SetAttribute(pugi::xml_node node, const char* name, const QString& value)
{
    pugi::xml_attribute a = node.attribute(name);
    if (!a)
        a = node.append_attribute(name);
    a.set_value(value.toUtf8().constData());
}

// The two stores with the section of the wanted language in each (empty when a store lacks it).
class Lookup
{
public:
    Lookup(TINIManager2& own, const QString& ownSection, TINIManager2& common, const QString& commonSection)
        : own_(own), ownSection_(ownSection), common_(common), commonSection_(commonSection)
    {
    }

    QString Find(const QString& key) const
    {
        // Keys in the files are read trimmed, so a key built from blank-edged attributes is too.
        const QString k = TrimBlanks(key);
        QString text;
        // The own store is asked first; the common store only when the own section is missing or
        // gives an empty text.
        if (!ownSection_.isEmpty())
            text = own_.ReadString(ownSection_, k);
        if (text.isEmpty() && !commonSection_.isEmpty())
            text = common_.ReadString(commonSection_, k);
        return text;
    }

    // Replaces the attribute with its translation; returns the text the attribute now holds.
    QString Apply(pugi::xml_node node, const char* attribute, const QString& key) const
    {
        QString current = Attr(node, attribute);
        QString translated = Find(key);
        // Nothing is written when no translation exists or it equals the current text, so the
        // document changes only where a text differs.
        if (translated.isEmpty() || translated == current)
            return current;
        SetAttribute(node, attribute, translated);
        return translated;
    }

private:
    TINIManager2& own_;
    QString ownSection_;
    TINIManager2& common_;
    QString commonSection_;
};

// Points the store at `path` unless it already reads that file, so unchanged files stay cached.
void UseFile(TINIManager2& store, const QString& path)
{
    if (store.FileName() != path)
        store.SetFileName(path);
}

} // namespace

TTxmlTranslator::TTxmlTranslator() : own_(QString()), common_(QString()) {}

bool TTxmlTranslator::TranslateDocument(pugi::xml_node root, const QString& languageCode,
                                        const QString& transformerTxmlrPath, const QString& commonTxmlrPath,
                                        TTranslatedTabs& tabs)
{
    if (!root)
        return false;
    const QString rsLang = Attr(root, "rs_lang", true);
    // A document without rs_lang is never translated, and one already in languageCode, compared
    // without case, is left as is; both return false.
    if (rsLang.isEmpty() || rsLang.compare(languageCode, Qt::CaseInsensitive) == 0)
        return false;

    UseFile(own_, transformerTxmlrPath);
    UseFile(common_, commonTxmlrPath);
    const QString ownSection = own_.FindSectionByAlias(languageCode);
    const QString commonSection = common_.FindSectionByAlias(languageCode);
    // With no section in either store the document is marked "U" once; a second call then returns
    // false without writing.
    if (ownSection.isEmpty() && commonSection.isEmpty()) {
        if (rsLang == QLatin1String("U"))
            return false;
        SetAttribute(root, "rs_lang", QStringLiteral("U"));
        return true;
    }

    const Lookup lookup(own_, ownSection, common_, commonSection);
    // tabs is reset only past this point, so on the early returns it keeps what the caller passed
    // in.
    tabs = TTranslatedTabs();
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        const QString name = QString::fromUtf8(node.name());
        if (name == QLatin1String("_"))
            continue;
        if (name.startsWith(QLatin1Char('_'))) {
            if (Attr(node, "tab_name").isEmpty())
                continue;
            // The key keeps the node's leading "_": a node "_Main" is looked up as
            // "tab_name__Main". The caption is recorded whether or not it was translated.
            const QString caption = lookup.Apply(node, "tab_name", QStringLiteral("tab_name_") + name);
            tabs.TabNames += name.mid(1) + QLatin1Char(';');
            tabs.TabCaptions += caption + QLatin1Char(';');
            continue;
        }
        if (name.startsWith(QLatin1String("RESOURCE"))) {
            const QString key = Attr(node, "key");
            if (!key.isEmpty() && !Attr(node, "value").isEmpty())
                lookup.Apply(node, "value", name + QLatin1Char('_') + key);
            continue;
        }
        if (name.startsWith(QLatin1String("VALID"))) {
            const QString value = Attr(node, "value");
            if (!Attr(node, "key").isEmpty() && !value.isEmpty())
                lookup.Apply(node, "key", name + QLatin1Char('_') + value);
            continue;
        }
        const auto type = ControlType(node);
        if (!type)
            continue;
        if (*type == 7) {
            if (!Attr(node, "key").isEmpty() && !Attr(node, "value").isEmpty()) {
                lookup.Apply(node, "key", QStringLiteral("7_") + name + QStringLiteral("_key"));
                lookup.Apply(node, "value", QStringLiteral("7_") + name + QStringLiteral("_value"));
            }
            // Rows that follow take their read-only state from this grid definition.
            tabs.ReadOnlyKeys = Attr(node, "readonly_key") == QLatin1String("Y");
        } else if (*type == 8 && tabs.ReadOnlyKeys) {
            // Reached only while the last type 7 node had readonly_key "Y"; a row "R" with
            // tab_node_id "3" is looked up as "ro_8_R_3".
            const QString nodeId = Attr(node, "tab_node_id");
            if (!Attr(node, "key").isEmpty() && !nodeId.isEmpty())
                lookup.Apply(node, "key", QStringLiteral("ro_8_") + name + QLatin1Char('_') + nodeId);
        } else {
            // This branch takes every other typed node, including type 8 rows when no read-only
            // grid precedes them; display_name is tested trimmed but replaced as read.
            const QString key = Attr(node, "key");
            if (!Attr(node, "display_name", true).isEmpty() && !key.isEmpty())
                lookup.Apply(node, "display_name",
                             QStringLiteral("display_name_") + name + QLatin1Char('_') + key);
        }
    }
    // rs_lang is set even when no attribute changed, so the next call with the same language
    // returns false at once.
    SetAttribute(root, "rs_lang", languageCode);
    return true;
}

} // namespace ov::transformer
