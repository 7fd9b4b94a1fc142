/*
 * Supplies the localised subject and body texts of each kind of notification mail. Every function
 * looks up one text by its key with a built-in fallback. The body functions also pass their names,
 * and for lost connections the formatted minutes, as the values for the text's %s placeholders.
 * The functions keep no state, so any caller can use them at any time and in any order.
 */
#include "delivery/mail_events.h"

#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

namespace ov::delivery {
namespace {

} // namespace

QString WatchedFolderSubject()
{
    return foundation::Lookup(OV_TEXT("rsFromDovetailWatechedFolder", "From Lumi Link - Watched Folder"));
}

// The Transformer name fills the single %s of the looked-up text, so the mail names the
// Transformer whose data needs reprocessing.
QString WatchedFolderBody(const QString& transformerName)
{
    return foundation::Lookup(
        OV_TEXT("rsWatchedFolderEmailMessage",
                "Watched Folder in Silent Mode has detected that you have data need to be reprocess for "
                "Transformer %s."),
        {transformerName});
}

QString AutoPostSubject()
{
    return foundation::Lookup(OV_TEXT("rsFromDovetailAutoPost", "From Lumi Link - Auto Post"));
}

QString AutoPostBody(const QString& transformerName)
{
    return foundation::Lookup(OV_TEXT("rsAutoPostEmailMessage",
                      "Auto post has detected that you have data need to be re-upload for Transformer %s."),
              {transformerName});
}

QString AutoImportSubject()
{
    return foundation::Lookup(OV_TEXT("rsFromDovetailAutoImport", "From Lumi Link - Auto Import"));
}

QString AutoImportBody(const QString& transformerName)
{
    return foundation::Lookup(OV_TEXT("rsAutoImportEmailMessage",
                      "Auto import has detected that you have data need to be re-import for Transformer %s."),
              {transformerName});
}

QString AutoImportRejectionBody(const QString& transformerName)
{
    return foundation::Lookup(OV_TEXT("rsAutoImportRejectionLogEmailMessage",
                      "Auto import has detected that you have rejection logs for Transformer %s."),
              {transformerName});
}

QString ConnectionLostSubject()
{
    return foundation::Lookup(OV_TEXT("rsFromLKConnectionLost", "From Lumilink(TM) - Connection Lost"));
}

// The device name fills the first %s and the minutes fill the second, in that order.
QString ConnectionLostBody(const QString& deviceName, double minutes, bool waitingForClient)
{
    // The 'g' format with 15 significant digits prints whole numbers without a decimal part and
    // keeps short fractions as they are: 5 gives "5" and 2.5 gives "2.5", not "5.000000" or
    // "2.500000".
    const QString shown = QString::number(minutes, 'g', 15);
    // A server connection that still waits for its client gets its own wording, and every other
    // lost connection gets the plain text.
    if (waitingForClient)
        return foundation::Lookup(OV_TEXT("rsDeviceWatingConnection",
                          "Connection %s has been lost (waiting client connection) for %s minute(s)."),
                  {deviceName, shown});
    return foundation::Lookup(OV_TEXT("rsDeviceLostConnection", "Connection %s has been lost for %s minute(s)."),
              {deviceName, shown});
}

QString TestSubject()
{
    return foundation::Lookup(OV_TEXT("rsFromDovetailTest", "From Lumi Link - Test"));
}

QString TestBody()
{
    return foundation::Lookup(OV_TEXT("rsThisIsATest", "This is a test."));
}

} // namespace ov::delivery
