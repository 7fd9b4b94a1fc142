#pragma once
// The user's locale as the Windows primary and sub-language numbers that language files carry in
// their header (RESOURCE_PRI_LANGUAGE_ID, RESOURCE_SUB_LANGUAGE_ID).
//
// On Linux the locale is a name such as "de_DE.UTF-8", "pt_BR", "sr_RS@latin" or "zh_TW.Big5",
// taken from LC_ALL, LC_MESSAGES or LANG (the first that is set and not empty). "C", "POSIX", an
// empty name and a language the table does not know mean English (United States), 9 and 1, which
// is also what a locale of 0 means on Windows. A known language with a region the table does not
// know gets the sub-language 1, the language's main country.

#include <QString>

namespace ov::foundation {

struct TLocaleId
{
    int Primary = 9; // LANG_ENGLISH
    int Sub = 1;     // SUBLANG_ENGLISH_US
    bool operator==(const TLocaleId&) const = default;
};

TLocaleId LocaleIdFromName(const QString& localeName);

// LC_ALL, LC_MESSAGES, LANG: the first that is set and not empty.
QString UserLocaleName();

TLocaleId UserLocaleId();

} // namespace ov::foundation
