#pragma once
// Translation of a TXML document's captions into the current language.
//
// Captions come from two language files (settings files, usually compressed): the Transformer's
// own `.txmlr` file and the common `ovctm.txmlr`. Each holds one section per language, found by
// its "|"-separated aliases; a key is looked up in the Transformer's file first, then in the common
// one. The root attribute `rs_lang` records the language the captions are in ("U" when no
// translation was found), so a document is translated once per language change.
//
// Keys, per child of the root in document order:
//   "_" + T with a `tab_name`           tab_name__T                  -> tab_name
//   RESOURCE... with `key` and `value`  <node>_<key>                 -> value
//   VALID... with `key` and `value`     <node>_<value>               -> key
//   control_type 7 with key and value   7_<node>_key, 7_<node>_value -> key, value
//   control_type 8 after a type 7 with readonly_key "Y", with key and tab_node_id
//                                       ro_8_<node>_<tab_node_id>    -> key
//   other control_type, with display_name and key
//                                       display_name_<node>_<key>    -> display_name
// A translation replaces the text only when it is not empty and differs from it.

#include "foundation/ini_manager2.h"

#include <QString>

#include <pugixml.hpp>

namespace ov::transformer {

// The parts of a Transformer record that translation refills.
struct TTranslatedTabs
{
    QString TabNames;          // T + ";" per tab definition with a caption
    QString TabCaptions;       // its (translated) caption + ";"
    bool ReadOnlyKeys = false; // the last grid definition had readonly_key "Y"
};

// Keeps the two language files loaded between calls; a file is read again only when a call names
// a different file.
// The Transformer's own language file: its Formatter's path with the extension ".txmlr"; empty
// without a Formatter.
QString TransformerTxmlrPath(const QString& formatterPath);

class TTxmlTranslator
{
public:
    TTxmlTranslator();

    // Translates the document under `root` into `languageCode`. Returns true when the document
    // changed and should be saved (compressed): either it was translated and `rs_lang` set to the
    // language code, or no language file has the language and `rs_lang` became "U". Returns
    // false, touching nothing, when `rs_lang` is absent or empty, already names the language
    // (letter case ignored), or is "U" with still no translation. `tabs` is refilled only when a
    // translation ran.
    bool TranslateDocument(pugi::xml_node root, const QString& languageCode,
                           const QString& transformerTxmlrPath, const QString& commonTxmlrPath,
                           TTranslatedTabs& tabs);

private:
    foundation::TINIManager2 own_;
    foundation::TINIManager2 common_;
};

} // namespace ov::transformer
