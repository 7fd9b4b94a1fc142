#pragma once
// The one registry of localisation keys. Every place that shows a text names its key and English
// default through one of the macros below; the macro registers the pair at program start, so the
// translators' template (`ovtextkeys`, tools/text_keys) lists exactly the keys the code uses,
// without a hand-kept list that could drift.
//
//   OV_TR("rsError", "Error")               looks the text up now (main program, localisation.h)
//   OV_TEXT("rsDeviceDown", "Device down")  a registered key/default pair to look up later
//   OV_DESIGN_TEXT("Form_X_Button_Ok_Caption", "&OK")
//                                           a window's designed text: returns the default;
//                                           TranslateForm replaces it by the key later
//   OV_DM_TEXT("rsNoRecords", "No records") a key of the data monitor (TResManager)
//   OV_DM_DESIGN_TEXT(key, def)             a designed text of a data monitor window
//
// Keys and defaults must be string literals (UTF-8). A default is one line of text.
//
// NOTE: a registration runs only when its translation unit is linked in. ovtextkeys links the
// object files of every library that registers texts (tools/text_keys/CMakeLists.txt lists them),
// so the template sees all of them.

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>

namespace ov::foundation {

enum class TextDomain {
    MainProgram, // *.resources files of ovctm
    DataMonitor, // the data monitor's INI language file
};

struct TText
{
    QString Key;
    QString Default;
};

struct TTextKey
{
    TextDomain Domain = TextDomain::MainProgram;
    QString Key;
    QString Default;
};

// Adds a key; the same key with the same default may be registered any number of times.
bool RegisterTextKey(TextDomain domain, const char* key, const char* def);

// The registered keys of a domain, one entry per key, sorted by key (ASCII order).
QList<TTextKey> RegisteredTextKeys(TextDomain domain);

// Descriptions of registrations that cannot go into a language file: one key with two different
// defaults, a default that holds a line break, a key that is empty or holds "=" or blanks.
QStringList TextKeyProblems(TextDomain domain);

namespace detail {

template <std::size_t N> struct Literal
{
    char Text[N];
    consteval Literal(const char (&text)[N]) { std::copy_n(text, N, Text); }
};

// One instantiation per (key, default, domain); its static member registers the pair during
// static initialisation because the function bodies below use it.
template <Literal Key, Literal Default, TextDomain Domain> struct RegisteredText
{
    static inline const bool Registered = RegisterTextKey(Domain, Key.Text, Default.Text);

    static TText Get()
    {
        (void)Registered;
        return {QString::fromUtf8(Key.Text), QString::fromUtf8(Default.Text)};
    }
    static QString DefaultText()
    {
        (void)Registered;
        return QString::fromUtf8(Default.Text);
    }
};

} // namespace detail
} // namespace ov::foundation

#define OV_TEXT(key, def)                                                                                    \
    (::ov::foundation::detail::RegisteredText<key, def, ::ov::foundation::TextDomain::MainProgram>::Get())
#define OV_DESIGN_TEXT(key, def)                                                                             \
    (::ov::foundation::detail::RegisteredText<key, def,                                                      \
                                              ::ov::foundation::TextDomain::MainProgram>::DefaultText())
#define OV_DM_DESIGN_TEXT(key, def)                                                                          \
    (::ov::foundation::detail::RegisteredText<key, def,                                                      \
                                              ::ov::foundation::TextDomain::DataMonitor>::DefaultText())
#define OV_DM_TEXT(key, def)                                                                                 \
    (::ov::foundation::detail::RegisteredText<key, def, ::ov::foundation::TextDomain::DataMonitor>::Get())
