#pragma once
// The subjects and bodies of the notification mails, in the current language. The callers keep
// their own once-per-watching-period flags (Watched Folders, automatic delivery, rejections) and
// decide by the settings' notification switches whether to mail at all.
//
//   event                                   subject                  body
//   Watched Folder needs reprocessing       WatchedFolderSubject     WatchedFolderBody + details
//   Watched Folder disabled by an error     WatchedFolderSubject     the error text
//   automatic upload failed                 AutoPostSubject          AutoPostBody
//   automatic import failed                 AutoImportSubject        AutoImportBody
//   rejections after an automatic import    AutoImportSubject        AutoImportRejectionBody
//   device connection lost                  ConnectionLostSubject    ConnectionLostBody
//   the Test Send                           TestSubject              TestBody

#include <QString>

namespace ov::delivery {

QString WatchedFolderSubject();
QString WatchedFolderBody(const QString& transformerName);
QString AutoPostSubject();
QString AutoPostBody(const QString& transformerName);
QString AutoImportSubject();
QString AutoImportBody(const QString& transformerName);
QString AutoImportRejectionBody(const QString& transformerName);
QString ConnectionLostSubject();
// `waitingForClient`: a server connection that waits for its client. `minutes` as configured.
QString ConnectionLostBody(const QString& deviceName, double minutes, bool waitingForClient);
QString TestSubject();
QString TestBody();

} // namespace ov::delivery
