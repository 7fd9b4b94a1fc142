#pragma once
// TBDAnswering: the bidirectional side of a device's message framing (message_framing.h). Every
// complete message goes to the device's TBDManager on the worker thread: its results are imported
// at once, the answer is handed to the link state machine (type "VIZUZO"; other types log the
// answer and send nothing), and the capture text is what the capture pipeline writes instead of the
// raw message. A message recovered from the journal at start is handled without an answer; the
// delivery id of each point line keeps a repeat from adding a row.
//
// The retry spool (DeviceLogs/<n>/bdspool): a result that got E (import error, or the message's 60
// seconds ran out) is kept as its point line, a message that came while the device was not ready
// as its content. Both are tried again before each message and every 30 seconds: point lines are
// imported again (kept while they still get E), messages processed without an answer once the
// device is ready. Every outcome is logged.
//
// The commands "L:" and "C:" reach the manager through the service's TBDRequests before each
// message and each retry.

#include "acquisition_service/bd_manager.h"
#include "acquisition_service/framing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QTimer;

namespace ov::acquisition_service {

class TE1381Link;

inline constexpr int kBDRetryIntervalMs = 30000;

class TBDAnswering
{
public:
    TBDAnswering(const devices::DeviceRecord& record, TFramingHost& host, TE1381Link* link);
    ~TBDAnswering();

    // The capture text of a complete message (empty: nothing is captured).
    QByteArray Handle(const QList<QByteArray>& fragments, bool live);
    void RetrySpool();
    void SetRetryInterval(int ms);
    void Stop();

    // The message text of received fragments: E1381 frames without their framing.
    static QString MessageText(const QList<QByteArray>& fragments);

private:
    void TakeRequests();
    void Spool(const char* kind, const QString& text);
    QString SpoolFolder() const;

    const devices::DeviceRecord& record_;
    TFramingHost& host_;
    TE1381Link* link_;
    std::unique_ptr<TBDManager> manager_;
    QTimer* retryTimer_ = nullptr;
    int spoolCounter_ = 0;
};

} // namespace ov::acquisition_service
