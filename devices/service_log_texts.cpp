/*
 * Holds the English text for every log key the acquisition service writes, in one list grouped by
 * topic: port events, the link protocol, the polling conversation, the QC condition, captures with
 * spool and journal, bidirectional devices and the command channel. ServiceLogTexts builds the
 * list once and returns the same reference on every call, so every caller shares one copy.
 * ServiceLogKey cuts a stored entry down to its key, the part that names one of these entries. The
 * service only writes keys and ";"-separated parameters, and these texts give them their wording.
 */
#include "devices/service_log_texts.h"

namespace ov::devices {

// Returns a reference to a function-local static, so the list lives until program exit and callers
// only read it. When the service starts writing a new key, its entry has to be added here, or the
// viewer shows the bare key.
const QList<foundation::TText>& ServiceLogTexts()
{
    // The list is built on the first call, and C++ guarantees that this happens once even when
    // several threads call at the same moment. Port texts come in In/Out pairs, and each "%s"
    // receives one ";"-separated parameter of the entry. For example, in
    // "rsCaptureSpooled;Analyser 1;" followed by a spool path, the first "%s" gets "Analyser 1"
    // and the second gets the path. A change to the parameters the service writes therefore needs
    // the matching change to the "%s" here.
    static const QList<foundation::TText> texts = {
        // Ports (the first parameter is always the device name).
        OV_TEXT("rsAttemptedToConnectInDevice", "%s: connecting the In port."),
        OV_TEXT("rsAttemptedToConnectOutDevice", "%s: connecting the Out port."),
        OV_TEXT("rsDeviceInPortServerOpenedSuccessfully", "%s: the In port is waiting for a client."),
        OV_TEXT("rsDeviceOutPortServerOpenedSuccessfully", "%s: the Out port is waiting for a client."),
        OV_TEXT("rsFailedToConnectToInDevice", "%s: the In port could not be opened."),
        OV_TEXT("rsFailedToConnectToOutDevice", "%s: the Out port could not be opened."),
        OV_TEXT("rsDeviceInPortConnectedSuccessfully", "%s: the In port is connected."),
        OV_TEXT("rsDeviceOutPortConnectedSuccessfully", "%s: the Out port is connected."),
        OV_TEXT("rsDeviceInPortAcceptedClientConnection", "%s: the In port accepted a client from %s."),
        OV_TEXT("rsDeviceOutPortAcceptedClientConnection", "%s: the Out port accepted a client from %s."),
        OV_TEXT("rsDeviceInPortSilentClientDropped",
                "%s: the In port's client %s had sent nothing for %s s and was closed for a waiting client."),
        OV_TEXT(
            "rsDeviceOutPortSilentClientDropped",
            "%s: the Out port's client %s had sent nothing for %s s and was closed for a waiting client."),
        OV_TEXT("rsDeviceInPortErrorOccurred", "%s: an error occurred on the In port."),
        OV_TEXT("rsDeviceOutPortErrorOccurred", "%s: an error occurred on the Out port."),
        OV_TEXT("rsDeviceInPortDisconnectedSuccessfully", "%s: the In port was disconnected."),
        OV_TEXT("rsDeviceOutPortDisconnectedSuccessfully", "%s: the Out port was disconnected."),
        OV_TEXT("rsDeviceInPortDisconnectedByServiceSuccessfully",
                "%s: the In port was closed as the service stopped."),
        OV_TEXT("rsDeviceOutPortDisconnectedByServiceSuccessfully",
                "%s: the Out port was closed as the service stopped."),
        OV_TEXT("rsDeviceInPortDisconnectedUnexpectedly", "%s: the In port's connection was lost."),
        OV_TEXT("rsDeviceOutPortDisconnectedUnexpectedly", "%s: the Out port's connection was lost."),
        OV_TEXT("rsDeviceInPortDidNotReplyToPing", "%s: the In port's peer did not answer the ping check."),
        OV_TEXT("rsDeviceOutPortDidNotReplyToPing", "%s: the Out port's peer did not answer the ping check."),
        OV_TEXT("rsAttemptingToReconnectInDevice", "%s: reconnecting the In port."),
        OV_TEXT("rsAttemptingToReconnectInDeviceWithCount", "%s: reconnecting the In port (attempt %s)."),
        OV_TEXT("rsAttemptingToReconnectOutDevice", "%s: reconnecting the Out port."),
        OV_TEXT("rsAttemptingToReconnectOutDeviceWithCount", "%s: reconnecting the Out port (attempt %s)."),
        OV_TEXT("ErrorCOMPortAlreadyOpen", "%s: the serial port is already in use."),
        OV_TEXT("ErrorCOMPortDoesNotExist", "%s: the serial port does not exist."),
        OV_TEXT("rsReceivedFromOutPutToIn", "Data passed from the Out port to the In port."),
        OV_TEXT("rsReceivedFromInPutToOut", "Data passed from the In port to the Out port."),
        OV_TEXT("rsUnableToCreateCaptureDirectory", "%s: the capture folder could not be created."),
        OV_TEXT("rsUnableToCreateLogDirectory", "%s: the device's log folder could not be created."),
        // The link protocol.
        OV_TEXT("rsContentionTimerExpired", "%s: the contention timer expired."),
        OV_TEXT("rsBusyTimerExpired", "%s: the busy timer expired."),
        OV_TEXT("rsTransmitTimerExpired", "%s: the transmit timer expired."),
        OV_TEXT("rsReceiveTimerExpired", "%s: the receive timer expired."),
        OV_TEXT("rsSentACKForENQ", "Request to send acknowledged (ACK)."),
        OV_TEXT("rsSentACKForFrame", "Frame acknowledged (ACK)."),
        OV_TEXT("rsSentNAKForFrame", "Frame refused (NAK)."),
        OV_TEXT("rsChecksumValidated", "Checksum is valid."),
        OV_TEXT("rsChecksumFailed", "Checksum is not valid."),
        OV_TEXT("rsReceivedEndOfMessage", "End of the message received."),
        OV_TEXT("rsWroteCaptureDueToTimeout",
                "No more data came within the time-out: the message was written."),
        OV_TEXT("rsSwitchedToOlderASTM1381",
                "The instrument uses the older ASTM 1381 framing: switched to it."),
        OV_TEXT("rsFrameTooLong", "%s: a frame longer than %s bytes was discarded."),
        OV_TEXT("rsMessageTooLong", "%s: a message longer than %s bytes was discarded."),
        OV_TEXT("rsHaveDataToSend", "%s: answer to send: %s"),
        // The polling conversation.
        OV_TEXT("rsSentInitializationRequest", "Initialisation request sent."),
        OV_TEXT("rsSentResultRequest", "Result request sent."),
        OV_TEXT("rsReceivedIdleCodeFromInst", "The instrument has no results."),
        OV_TEXT("rsReceivedResultsFromInst", "Results received from the instrument."),
        OV_TEXT("rsReceivedErrorCodeFromInst", "The instrument answered with an error code."),
        OV_TEXT("rsErrorThresholdExceeded", "Too many errors: the conversation starts again."),
        // QC condition.
        OV_TEXT("rsMessageWasQC", "The message is a QC result: it is written."),
        OV_TEXT("rsMessageNotQC", "The message is not a QC result: it is not written."),
        OV_TEXT("rsInvalidQCCondition",
                "The QC condition could not be evaluated: the message is not written."),
        // Captures, spool and journal.
        OV_TEXT("rsCaptureWriteFailed", "%s: the capture could not be written: %s"),
        OV_TEXT("rsCaptureSpooled", "%s: the capture is kept in %s until its folder can be written."),
        OV_TEXT("rsSpooledCapturesWritten", "%s: %s kept capture(s) written."),
        OV_TEXT("rsJournalWriteFailed",
                "%s: the frame journal %s could not be written; frames are refused until it can."),
        OV_TEXT("rsJournalWriteRecovered", "%s: the frame journal %s can be written again."),
        OV_TEXT("rsIncompleteMessageKeptAside",
                "%s: the instrument ended a message it had not sent through; it was not captured "
                "and was kept aside as %s."),
        OV_TEXT("rsIncompleteMessageDiscarded",
                "%s: the instrument ended a message it had not sent through; it was not captured "
                "and could not be kept aside: %s"),
        OV_TEXT("rsRecoveredJournalCapture",
                "%s: a message found in the journal at start was written as %s."),
        OV_TEXT("rsRecoveredJournalCapturePossibleDuplicate",
                "%s: a message found in the journal at start was written as %s; it may be a duplicate."),
        OV_TEXT("rsJournalCaptureAlreadyWritten",
                "%s: a message found in the journal was already written as %s."),
        OV_TEXT("rsIncompleteJournalMessageDiscarded",
                "%s: an incomplete message found in the journal was kept aside as %s."),
        // Bidirectional devices.
        OV_TEXT("rsErrorOccurredStartingBDDevice", "%s: the bidirectional device could not start: %s"),
        // The command channel.
        OV_TEXT("rsCommandSocketNotOpened",
                "The command socket could not be opened (%s); the TCP port reports status only."),
        OV_TEXT("rsTcpControlCommandDropped",
                "Command %s over TCP dropped: devices are controlled through the service's socket "
                "(or set AllowTcpControl=1)."),
    };
    // The same object is returned on every call; copying it into a QList is cheap because QList
    // shares its data until one copy is written.
    return texts;
}

// Cuts the entry at its first ";" only and never looks at the parameters that follow.
QString ServiceLogKey(const QString& entry)
{
    // "rsCaptureSpooled;Analyser 1;x" gives "rsCaptureSpooled". An entry without ";", such as
    // WinsockError with its number, comes back whole. An empty entry, or one starting with ";",
    // gives an empty key.
    return entry.section(QLatin1Char(';'), 0, 0);
}

} // namespace ov::devices
