#pragma once
// TResManager: the data monitor's localised texts. The language file is an INI file in the format
// of the data monitor's settings store (zlib or plain; UTF-8 or UTF-16 by byte-order mark, else
// UTF-8 when the bytes decode as UTF-8, else the system code page), "<base>.resources" in the
// program folder; its section "Default" holds key=text lines. Keys are found without regard to
// letter case; an existing key with an empty text gives empty text. The file is opened once at
// start; the data monitor never changes language while running.

#include "foundation/text_keys.h"
#include "foundation/wide_ini_manager.h"

#include <QString>

namespace ov::foundation {

// The window font of the data monitor, from the text of rsAppFont ("size|name"): the size is used
// when it is an integer from 6 to 16, otherwise 9; the name when not empty, otherwise "Arial".
// An empty text gives Arial at 9.
struct TAppFont
{
    int Size = 9;
    QString Name = QStringLiteral("Arial");
    bool operator==(const TAppFont&) const = default;
};
TAppFont ParseAppFont(const QString& text);

class TResManager
{
public:
    // Opens the given file, or "<executable base>.resources" in the program folder when `path` is
    // empty, with section "Default".
    void LoadResourceFile(const QString& path = {});
    bool Loaded() const { return loaded_; }

    // The key's text in section "Default"; before a file is loaded, the default text.
    QString Lookup(const QString& key, const QString& def);
    QString Lookup(const TText& text) { return Lookup(text.Key, text.Default); }

    // The font that rsAppFont gives.
    TAppFont AppFont();

    // The name of the window being translated (set by TranslateForm).
    QString CurrentFormName;

private:
    bool loaded_ = false;
    wide::TINIManager file_;
    QString section_;
};

} // namespace ov::foundation
