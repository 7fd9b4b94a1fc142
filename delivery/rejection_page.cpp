/*
 * Backs the rejection options page. Load fills Values from the main settings and the descriptions
 * file and keeps a copy in loaded_. Apply validates and normalises Values, then writes the four
 * REJECTION_ keys of section Main only when the result differs from that copy.
 * storedNotNotification_ holds the value last read or written; it is used when the page has no
 * list and to mark a freshly fetched list. SelectAll, SelectNone and GetDescriptions change only
 * the list in Values, and after a successful fetch the list in loaded_ too.
 */
#include "delivery/rejection_page.h"

#include "foundation/ini_manager.h"
#include "foundation/ini_values.h"
#include "foundation/locale_ids.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"
#include "transformer/main_settings.h"

namespace ov::delivery {
namespace {

const QString kMain = QStringLiteral("Main");

// Order matters: the same items in a different order count as different.
bool SameItems(const QList<TRejectionDescription>& a, const QList<TRejectionDescription>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].Number != b[i].Number || a[i].Description != b[i].Description || a[i].Notify != b[i].Notify)
            return false;
    }
    return true;
}

} // namespace

bool TRejectionPageValues::operator==(const TRejectionPageValues& other) const
{
    // DefaultDays is compared trimmed, so " 30" equals "30". A list present on one side only is a
    // difference.
    if (LoadOption != other.LoadOption || DefaultDays.trimmed() != other.DefaultDays.trimmed() ||
        UseFunction != other.UseFunction || Items.has_value() != other.Items.has_value())
        return false;
    return !Items || SameItems(*Items, *other.Items);
}

TRejectionOptionsPage::TRejectionOptionsPage(const QString& programFolder) : programFolder_(programFolder) {}

void TRejectionOptionsPage::Load()
{
    const transformer::TMainSettings main =
        transformer::ReadMainSettings(programFolder_, transformer::TSwitches{}, foundation::UserLocaleId());
    // Reset first so nothing from an earlier load survives.
    Values = {};
    Values.LoadOption = main.RejectionLoadOption;
    Values.DefaultDays = QString::number(main.RejectionLoadDefaultDays);
    Values.UseFunction = main.RejectionLoadUseFunction;
    // Kept apart from the list so Apply can write it back unchanged when no list could be read.
    storedNotNotification_ = main.RejectionNotNotification;
    LoadList(storedNotNotification_);
    loaded_ = Values;
}

void TRejectionOptionsPage::LoadList(const QString& notNotification)
{
    Values.Items = ReadRejectionDescriptions(RejectionDescriptionsFile(programFolder_), notNotification);
}

std::optional<TRejectionPageProblem> TRejectionOptionsPage::Apply()
{
    // Works on a copy, so a refused value leaves Values as the user left it.
    TRejectionPageValues v = Values;
    int days = 30;
    bool useFunction = false;
    if (v.LoadOption == 1) {
        const auto parsed = foundation::ParseInteger(v.DefaultDays.trimmed());
        // Only option 1 uses the days. An empty or non-integer text, 0 or 366 is refused; 1 to 365
        // are accepted.
        if (!parsed || *parsed < 1 || *parsed > 365)
            return TRejectionPageProblem{
                // The caption loses its last character, so "Default Days to Load:" becomes
                // "Default Days to Load" inside "Invalid %s.".
                TRejectionField::DefaultDays,
                foundation::FormatArgs(
                    foundation::Lookup(OV_TEXT("rsInvalid", "Invalid %s.")),
                    {foundation::Lookup(
                         OV_TEXT("Form_Settings_Label_DefaultDaysToLoad_Caption", "Default Days to Load:"))
                         .chopped(1)})};
        days = *parsed;
        useFunction = v.UseFunction;
    } else {
        // Any other option is stored as 0 with 30 days and the function off, whatever the page
        // shows. For example, option 2 with days "abc" stores 0, 30 and 0.
        v.LoadOption = 0;
    }
    v.DefaultDays = QString::number(days);
    v.UseFunction = useFunction;
    // Nothing changed after normalising: no file write, but Values still takes the normalised
    // form.
    if (v == loaded_) {
        Values = v;
        return std::nullopt;
    }
    // Without a list the stored value is written back, so earlier choices are not cleared.
    const QString notNotification = v.Items ? NotNotificationValue(*v.Items) : storedNotNotification_;
    foundation::TINIManager ini(transformer::MainSettingsFile(programFolder_));
    ini.Access = foundation::FileAccess::Secret;
    const QList<foundation::TIniChange> changes{
        {kMain, QStringLiteral("REJECTION_LOAD_OPTION"), QString::number(v.LoadOption)},
        {kMain, QStringLiteral("REJECTION_LOAD_DEFAULT_DAYS"), QString::number(days)},
        {kMain, QStringLiteral("REJECTION_LOAD_USE_FUNCTION"),
         useFunction ? QStringLiteral("1") : QStringLiteral("0")},
        {kMain, QStringLiteral("REJECTION_NOT_NOTIFICATION"), notNotification},
    };
    // A failed write is reported against the days field, and leaves Values, loaded_ and the stored
    // value unchanged.
    if (!ini.WriteChanges(changes))
        return TRejectionPageProblem{
            TRejectionField::DefaultDays,
            foundation::FormatArgs(
                foundation::Lookup(OV_TEXT("rsCouldNotWriteFile", "Could not write the file \"%s\".")),
                {ini.FileName})};
    storedNotNotification_ = notNotification;
    Values = v;
    loaded_ = v;
    return std::nullopt;
}

void TRejectionOptionsPage::SelectAll()
{
    // Without a list there is nothing to mark.
    if (Values.Items) {
        for (TRejectionDescription& item : *Values.Items)
            item.Notify = true;
    }
}

void TRejectionOptionsPage::SelectNone()
{
    if (Values.Items) {
        for (TRejectionDescription& item : *Values.Items)
            item.Notify = false;
    }
}

TGetResult TRejectionOptionsPage::GetDescriptions(QSqlDatabase& database)
{
    const TGetResult result = GetRejectionDescriptions(database, RejectionDescriptionsFile(programFolder_));
    if (result.Ok) {
        // The new list with the stored choices; what the page had is compared against it.
        LoadList(storedNotNotification_);
        // Only the list in loaded_ is replaced, so edits to the other fields still count as
        // changes in Apply.
        loaded_.Items = Values.Items;
    }
    return result;
}

} // namespace ov::delivery
