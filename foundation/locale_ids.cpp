/*
 * Turns a POSIX-style locale name into the pair of Windows language numbers that language files
 * carry. LocaleIdFromName cuts the name into language, region and modifier, then scans kLocales
 * from the top and returns the first row that fits. A name that fits no row, and a C, POSIX or
 * empty name, gives the default-constructed TLocaleId. UserLocaleName picks the name from the
 * environment, and UserLocaleId chains the two.
 */
#include "foundation/locale_ids.h"

#include <array>
#include <string_view>

namespace ov::foundation {
namespace {

// One table row. An empty region or modifier is a wildcard, so such a row fits any value of that
// part, including none.
struct LocaleRow
{
    std::string_view language; // ISO 639 code
    std::string_view region;   // ISO 3166 code, "" for any region
    std::string_view modifier; // "@" modifier, "" for none
    int primary;
    int sub;
};

// Windows LANG_* and SUBLANG_* numbers. Rows with an empty region give the language's number
// and main sub-language; more specific rows come first.
// clang-format off
constexpr std::array kLocales{
    LocaleRow{"af", "", "", 0x36, 1},   LocaleRow{"sq", "", "", 0x1c, 1},   LocaleRow{"ar", "IQ", "", 0x01, 2},
    LocaleRow{"ar", "EG", "", 0x01, 3}, LocaleRow{"ar", "LY", "", 0x01, 4}, LocaleRow{"ar", "DZ", "", 0x01, 5},
    LocaleRow{"ar", "MA", "", 0x01, 6}, LocaleRow{"ar", "TN", "", 0x01, 7}, LocaleRow{"ar", "OM", "", 0x01, 8},
    LocaleRow{"ar", "YE", "", 0x01, 9}, LocaleRow{"ar", "SY", "", 0x01, 10}, LocaleRow{"ar", "JO", "", 0x01, 11},
    LocaleRow{"ar", "LB", "", 0x01, 12}, LocaleRow{"ar", "KW", "", 0x01, 13}, LocaleRow{"ar", "AE", "", 0x01, 14},
    LocaleRow{"ar", "BH", "", 0x01, 15}, LocaleRow{"ar", "QA", "", 0x01, 16}, LocaleRow{"ar", "", "", 0x01, 1},
    LocaleRow{"hy", "", "", 0x2b, 1},   LocaleRow{"az", "", "cyrillic", 0x2c, 2}, LocaleRow{"az", "", "", 0x2c, 1},
    LocaleRow{"eu", "", "", 0x2d, 1},   LocaleRow{"be", "", "", 0x23, 1},   LocaleRow{"bs", "", "", 0x1a, 5},
    LocaleRow{"bg", "", "", 0x02, 1},   LocaleRow{"ca", "", "", 0x03, 1},   LocaleRow{"zh", "CN", "", 0x04, 2},
    LocaleRow{"zh", "HK", "", 0x04, 3}, LocaleRow{"zh", "SG", "", 0x04, 4}, LocaleRow{"zh", "MO", "", 0x04, 5},
    LocaleRow{"zh", "TW", "", 0x04, 1}, LocaleRow{"zh", "", "", 0x04, 2},   LocaleRow{"hr", "", "", 0x1a, 1},
    LocaleRow{"cs", "", "", 0x05, 1},   LocaleRow{"da", "", "", 0x06, 1},   LocaleRow{"nl", "BE", "", 0x13, 2},
    LocaleRow{"nl", "", "", 0x13, 1},   LocaleRow{"en", "US", "", 0x09, 1}, LocaleRow{"en", "GB", "", 0x09, 2},
    LocaleRow{"en", "AU", "", 0x09, 3}, LocaleRow{"en", "CA", "", 0x09, 4}, LocaleRow{"en", "NZ", "", 0x09, 5},
    LocaleRow{"en", "IE", "", 0x09, 6}, LocaleRow{"en", "ZA", "", 0x09, 7}, LocaleRow{"en", "JM", "", 0x09, 8},
    LocaleRow{"en", "BZ", "", 0x09, 10}, LocaleRow{"en", "TT", "", 0x09, 11}, LocaleRow{"en", "ZW", "", 0x09, 12},
    LocaleRow{"en", "PH", "", 0x09, 13}, LocaleRow{"en", "IN", "", 0x09, 16}, LocaleRow{"en", "MY", "", 0x09, 17},
    LocaleRow{"en", "SG", "", 0x09, 18}, LocaleRow{"en", "", "", 0x09, 1},  LocaleRow{"et", "", "", 0x25, 1},
    LocaleRow{"fo", "", "", 0x38, 1},   LocaleRow{"fa", "", "", 0x29, 1},   LocaleRow{"fi", "", "", 0x0b, 1},
    LocaleRow{"fr", "BE", "", 0x0c, 2}, LocaleRow{"fr", "CA", "", 0x0c, 3}, LocaleRow{"fr", "CH", "", 0x0c, 4},
    LocaleRow{"fr", "LU", "", 0x0c, 5}, LocaleRow{"fr", "MC", "", 0x0c, 6}, LocaleRow{"fr", "", "", 0x0c, 1},
    LocaleRow{"gl", "", "", 0x56, 1},   LocaleRow{"ka", "", "", 0x37, 1},   LocaleRow{"de", "CH", "", 0x07, 2},
    LocaleRow{"de", "AT", "", 0x07, 3}, LocaleRow{"de", "LU", "", 0x07, 4}, LocaleRow{"de", "LI", "", 0x07, 5},
    LocaleRow{"de", "", "", 0x07, 1},   LocaleRow{"el", "", "", 0x08, 1},   LocaleRow{"he", "", "", 0x0d, 1},
    LocaleRow{"hi", "", "", 0x39, 1},   LocaleRow{"hu", "", "", 0x0e, 1},   LocaleRow{"is", "", "", 0x0f, 1},
    LocaleRow{"id", "", "", 0x21, 1},   LocaleRow{"ga", "", "", 0x3c, 2},   LocaleRow{"it", "CH", "", 0x10, 2},
    LocaleRow{"it", "", "", 0x10, 1},   LocaleRow{"ja", "", "", 0x11, 1},   LocaleRow{"kk", "", "", 0x3f, 1},
    LocaleRow{"ko", "", "", 0x12, 1},   LocaleRow{"lv", "", "", 0x26, 1},   LocaleRow{"lt", "", "", 0x27, 1},
    LocaleRow{"lb", "", "", 0x6e, 1},   LocaleRow{"mk", "", "", 0x2f, 1},   LocaleRow{"ms", "BN", "", 0x3e, 2},
    LocaleRow{"ms", "", "", 0x3e, 1},   LocaleRow{"mt", "", "", 0x3a, 1},   LocaleRow{"nb", "", "", 0x14, 1},
    LocaleRow{"nn", "", "", 0x14, 2},   LocaleRow{"no", "", "", 0x14, 1},   LocaleRow{"pl", "", "", 0x15, 1},
    LocaleRow{"pt", "BR", "", 0x16, 1}, LocaleRow{"pt", "", "", 0x16, 2},   LocaleRow{"ro", "", "", 0x18, 1},
    LocaleRow{"ru", "", "", 0x19, 1},   LocaleRow{"sr", "", "latin", 0x1a, 2}, LocaleRow{"sr", "", "", 0x1a, 3},
    LocaleRow{"sk", "", "", 0x1b, 1},   LocaleRow{"sl", "", "", 0x24, 1},   LocaleRow{"es", "MX", "", 0x0a, 2},
    LocaleRow{"es", "GT", "", 0x0a, 4}, LocaleRow{"es", "CR", "", 0x0a, 5}, LocaleRow{"es", "PA", "", 0x0a, 6},
    LocaleRow{"es", "DO", "", 0x0a, 7}, LocaleRow{"es", "VE", "", 0x0a, 8}, LocaleRow{"es", "CO", "", 0x0a, 9},
    LocaleRow{"es", "PE", "", 0x0a, 10}, LocaleRow{"es", "AR", "", 0x0a, 11}, LocaleRow{"es", "EC", "", 0x0a, 12},
    LocaleRow{"es", "CL", "", 0x0a, 13}, LocaleRow{"es", "UY", "", 0x0a, 14}, LocaleRow{"es", "PY", "", 0x0a, 15},
    LocaleRow{"es", "BO", "", 0x0a, 16}, LocaleRow{"es", "SV", "", 0x0a, 17}, LocaleRow{"es", "HN", "", 0x0a, 18},
    LocaleRow{"es", "NI", "", 0x0a, 19}, LocaleRow{"es", "PR", "", 0x0a, 20}, LocaleRow{"es", "US", "", 0x0a, 21},
    LocaleRow{"es", "", "", 0x0a, 3},   LocaleRow{"sv", "FI", "", 0x1d, 2}, LocaleRow{"sv", "", "", 0x1d, 1},
    LocaleRow{"th", "", "", 0x1e, 1},   LocaleRow{"tr", "", "", 0x1f, 1},   LocaleRow{"uk", "", "", 0x22, 1},
    LocaleRow{"ur", "", "", 0x20, 1},   LocaleRow{"uz", "", "cyrillic", 0x43, 2}, LocaleRow{"uz", "", "", 0x43, 1},
    LocaleRow{"vi", "", "", 0x2a, 1},   LocaleRow{"cy", "", "", 0x52, 1},
};
// clang-format on

} // namespace

// Example: "sr_RS@latin" gives modifier "latin", language "sr" and region "RS". The sr row with
// modifier latin fits first, so the result is 0x1a, 2. "de_XX" passes the four German region rows
// and stops at the wildcard de row, giving 7, 1.
TLocaleId LocaleIdFromName(const QString& localeName)
{
    // language[_REGION][.codeset][@modifier]; "-" is accepted in place of "_".
    QString name = localeName.trimmed();
    QString modifier;
    // The modifier is taken before the codeset is cut, because "@" follows the codeset. Cutting at
    // "." first would drop the modifier from "de_DE.UTF-8@euro".
    if (const qsizetype at = name.indexOf(QLatin1Char('@')); at >= 0) {
        modifier = name.mid(at + 1).toLower();
        name.truncate(at);
    }
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    // After this step only the first "_" separates language from region. "zh_Hant_TW" gets region
    // "HANT_TW", which no row names, so it falls to the plain zh row and gives 4, 2.
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    const qsizetype sep = name.indexOf(QLatin1Char('_'));
    // Language is lower-cased and region upper-cased, so "EN_us" fits the en US row.
    const QString language = (sep < 0 ? name : name.left(sep)).toLower();
    const QString region = sep < 0 ? QString() : name.mid(sep + 1).toUpper();
    // This check comes after the codeset is cut, so "C.UTF-8" also gives the default 9, 1.
    if (language.isEmpty() || language == QLatin1String("c") || language == QLatin1String("posix"))
        return {};
    // Order decides: the first fitting row wins, so region-specific and modifier rows must stay
    // above the wildcard row of their language.
    for (const LocaleRow& row : kLocales) {
        if (language != QLatin1String(row.language.data(), qsizetype(row.language.size())))
            continue;
        if (!row.region.empty() && region != QLatin1String(row.region.data(), qsizetype(row.region.size())))
            continue;
        // A name whose modifier no row names still fits a row with an empty modifier: "de_DE@euro"
        // gives 7, 1.
        if (!row.modifier.empty() &&
            modifier != QLatin1String(row.modifier.data(), qsizetype(row.modifier.size())))
            continue;
        return {row.primary, row.sub};
    }
    // A language missing from the table gives the default pair, 9, 1.
    return {};
}

// The value is returned as set, untrimmed; LocaleIdFromName does the trimming. The result is empty
// when none of the three is set, and an empty name maps to the default pair.
QString UserLocaleName()
{
    // LC_ALL is asked first, so it overrides the other two; LANG is the last fallback.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

TLocaleId UserLocaleId()
{
    return LocaleIdFromName(UserLocaleName());
}

} // namespace ov::foundation
