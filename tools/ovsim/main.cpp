// ovsim: plays an analyser for testing a set-up. It connects to the acquisition service over TCP
// (or waits for the service to connect), or speaks over a serial device (a pty made by socat
// works), and sends E1394 messages, read from files (records separated by CR or LF) or generated
// as QC results, in one of three link forms:
//
//   astm   E1381: ENQ, frames (numbers 1..7, 0, ...; text beyond 240 characters continues in the
//          next frame after an ETB frame), each with its checksum and CR LF, EOT. A NAK'd frame is
//          sent again up to six times; a NAK to the ENQ waits and bids again; EOT after the sixth
//          retransmission.
//   raw    the message followed by the end characters (--end, default CR LF).
//   block  --start, the message, --end.
//
// With --receive N it then plays the E1381 receiver for N messages from the service (the answers
// of a bidirectional device): ACK to the ENQ, each frame checked (frame number, checksum) and
// answered ACK or NAK, the message complete at EOT and printed as "RECEIVED <text>".
//
// With --answers it receives, after each message, the host's answer the same way and prints it as
// "ANSWER <text>" in character names (also with --quiet); no answer within --timeout makes the
// exit code 1. --record-frames sends each record (up to and including its CR) as a frame of its
// own ended by ETX.
//
// Faults: --bad-checksum N corrupts the first transmission of frame N (counted from 1 over the
// whole run), --wrong-number N sends frame N with a wrong frame number once, --drop-eot leaves
// out the EOT of the last message, --disconnect-after N closes the connection after N frames,
// --nak-frame N refuses the N-th received frame once.
// --no-ack sends ASTM frames without waiting for answers (for a service that does not answer).
// --session-per-message (with --connect) sends each message in a connection of its own, as
// instruments that open one connection per session do; a refused connection is tried again every
// 10 ms until --timeout. --interval MS waits MS ms between messages.
// Every line printed is "SND <what>" or "RCV <what>" (with --timestamps preceded by the monotonic
// clock in microseconds and a space; --quiet prints none of them), then a summary "sent N
// acknowledged M" (with --session-per-message also "sessions S refused R", and "received K" with
// --receive). Exit 0 when every message was acknowledged (or sent, with
// --no-ack) and every expected message was received, 1 otherwise, 2 for usage.

#include "devices/char_names.h"
#include "devices/checksum.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>

#include <QThread>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

using namespace ov::devices;

constexpr char kStx = 2, kEtx = 3, kEot = 4, kEnq = 5, kAck = 6, kLf = 10, kNak = 21, kEtb = 23;
constexpr int kFrameText = 240;

const char kUsage[] =
    "usage: ovsim (--connect HOST:PORT | --listen PORT | --serial PATH) [--mode astm|raw|block]\n"
    "             [--count N] [--qc | FILE...] [--start CHARS] [--end CHARS] [--no-ack]\n"
    "             [--timeout MS] [--receive N] [--bad-checksum N] [--wrong-number N] [--drop-eot]\n"
    "             [--disconnect-after N] [--nak-frame N] [--session-per-message] [--interval MS]\n"
    "             [--timestamps] [--quiet] [--answers] [--record-frames]\n"
    "CHARS use the names <STX>, <CR>, <LF>, ...\n";

struct Options
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 0;
    bool listen = false;
    QString serial;
    int receive = 0;
    int nakFrame = 0;
    QString mode = QStringLiteral("astm");
    int count = 1;
    bool qc = false;
    QStringList files;
    QByteArray start = "\x02";
    std::optional<QByteArray> end;
    bool noAck = false;
    int timeoutMs = 15000;
    int badChecksum = 0;
    int wrongNumber = 0;
    bool dropEot = false;
    int disconnectAfter = 0;
    bool sessionPerMessage = false;
    int intervalMs = 0;
    bool timestamps = false;
    bool quiet = false;
    bool answers = false;
    bool recordFrames = false;
};

// Set once from the options.
bool printTimestamps = false;
bool printQuiet = false;

QByteArray Shown(const QByteArray& bytes)
{
    return BytesToCharNames(bytes).toLatin1();
}

void Print(const char* what, const QByteArray& bytes)
{
    if (printQuiet)
        return;
    if (printTimestamps) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("%lld ", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    }
    std::printf("%s %s\n", what, Shown(bytes).constData());
    std::fflush(stdout);
}

QByteArray QcMessage(int n)
{
    const QByteArray id = QByteArray::number(n);
    return "H|\\^&|||OVSIM^1|||||||P|1\r"
           "P|1\r"
           "O|1|QC" +
           id +
           "||^^^GLU|||||||Q\r"
           "R|1|^^^GLU|" +
           QByteArray::number(5 + n % 3) +
           ".2|mmol/L||N||F\r"
           "L|1|N\r";
}

// The text of one message split into frame texts: records each end with CR; a text longer than
// 240 characters continues in the next frame.
QList<QByteArray> FrameTexts(const QByteArray& message)
{
    QList<QByteArray> out;
    for (qsizetype i = 0; i < message.size(); i += kFrameText)
        out.append(message.mid(i, kFrameText));
    return out;
}

// One frame per record (each up to and including its CR).
QList<QByteArray> RecordFrameTexts(const QByteArray& message)
{
    QList<QByteArray> out;
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf('\r', start);
        end = end < 0 ? message.size() : end + 1;
        out.append(message.mid(start, end - start));
        start = end;
    }
    return out;
}

// Whether the link is still up (a socket can drop; a serial device stays until closed).
bool LinkUp(QIODevice& link)
{
    if (auto* socket = qobject_cast<QTcpSocket*>(&link))
        return socket->state() == QAbstractSocket::ConnectedState;
    return link.isOpen();
}

class Link
{
public:
    Link(QIODevice& device, const Options& o) : s_(device), o_(o) {}

    // A new connection on the same device: nothing of the old one is kept.
    void Restart()
    {
        buffer_.clear();
        next_ = 0;
    }

    bool Write(const QByteArray& bytes)
    {
        Print("SND", bytes);
        s_.write(bytes);
        return s_.waitForBytesWritten(o_.timeoutMs) || s_.bytesToWrite() == 0;
    }
    // The next received byte; false on timeout or disconnect.
    bool NextByte(char& c)
    {
        if (next_ >= buffer_.size()) {
            buffer_.clear();
            next_ = 0;
            while (buffer_.isEmpty()) {
                if (s_.bytesAvailable() == 0 && !s_.waitForReadyRead(o_.timeoutMs))
                    return false;
                buffer_ = s_.readAll();
            }
        }
        c = buffer_.at(next_++);
        return true;
    }
    // The next answer byte (ACK, NAK, ENQ or EOT), or 0 on timeout / disconnect.
    char Answer()
    {
        char c = 0;
        while (NextByte(c)) {
            if (c == kAck || c == kNak || c == kEnq || c == kEot) {
                Print("RCV", QByteArray(1, c));
                return c;
            }
        }
        return 0;
    }

    // Receives one E1381 message; its text (the frame texts joined), or nothing.
    std::optional<QByteArray> ReceiveAstm()
    {
        char c = 0;
        do {
            if (!NextByte(c))
                return std::nullopt;
        } while (c != kEnq);
        Print("RCV", QByteArray(1, kEnq));
        Write(QByteArray(1, kAck));
        int expected = 1;
        QByteArray text;
        QByteArray frame;
        while (NextByte(c)) {
            if (frame.isEmpty()) {
                if (c == kEot) {
                    Print("RCV", QByteArray(1, kEot));
                    return text;
                }
                if (c == kStx)
                    frame.append(c);
                continue;
            }
            frame.append(c);
            if (c != kLf || !frame.endsWith("\r\n"))
                continue;
            Print("RCV", frame);
            ++receivedFrames_;
            const qsizetype end = frame.size() - 5; // ETX or ETB
            const bool good = frame.size() >= 7 && frame.at(1) == char('0' + expected) &&
                              (frame.at(end) == kEtx || frame.at(end) == kEtb) &&
                              frame.mid(end + 1, 2) == AstmFrameChecksum(frame.mid(1, end));
            if (good && receivedFrames_ != o_.nakFrame) {
                text += frame.mid(2, end - 2);
                expected = (expected + 1) % 8;
                Write(QByteArray(1, kAck));
            } else {
                Write(QByteArray(1, kNak));
            }
            frame.clear();
        }
        return std::nullopt;
    }

    bool SendAstm(const QByteArray& message, bool last)
    {
        if (!o_.noAck) {
            for (int bid = 0;; ++bid) {
                if (!Write(QByteArray(1, kEnq)))
                    return false;
                const char a = Answer();
                if (a == kAck)
                    break;
                if (a == 0 || bid >= 6)
                    return false;
                s_.waitForReadyRead(1000); // busy or contention: bid again later
            }
        } else if (!Write(QByteArray(1, kEnq))) {
            return false;
        }
        const QList<QByteArray> texts = o_.recordFrames ? RecordFrameTexts(message) : FrameTexts(message);
        int number = 1;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            ++frameCount_;
            const bool lastFrame = i + 1 == texts.size();
            const QByteArray body =
                QByteArray::number(number) + texts[i] + (lastFrame || o_.recordFrames ? kEtx : kEtb);
            const QByteArray frame = kStx + body + AstmFrameChecksum(body) + "\r\n";
            bool accepted = false;
            for (int attempt = 0; attempt <= 6 && !accepted; ++attempt) {
                QByteArray wire = frame;
                if (attempt == 0 && frameCount_ == o_.badChecksum)
                    wire[wire.size() - 3] = wire.at(wire.size() - 3) == '0' ? '1' : '0';
                if (attempt == 0 && frameCount_ == o_.wrongNumber)
                    wire[1] = char('0' + (number + 1) % 8);
                if (!Write(wire))
                    return false;
                if (o_.disconnectAfter > 0 && frameCount_ >= o_.disconnectAfter) {
                    if (auto* socket = qobject_cast<QTcpSocket*>(&s_))
                        socket->disconnectFromHost();
                    else
                        s_.close();
                    std::printf("DISCONNECTED\n");
                    return false;
                }
                if (o_.noAck)
                    accepted = true;
                else {
                    const char a = Answer();
                    if (a == kAck)
                        accepted = true;
                    else if (a != kNak)
                        return false;
                }
            }
            if (!accepted) {
                Write(QByteArray(1, kEot));
                return false;
            }
            number = (number + 1) % 8;
        }
        if (!(last && o_.dropEot))
            Write(QByteArray(1, kEot));
        return true;
    }

private:
    QIODevice& s_;
    const Options& o_;
    QByteArray buffer_;
    qsizetype next_ = 0;
    int frameCount_ = 0;
    int receivedFrames_ = 0;
};

bool ParseInt(const char* text, int& out)
{
    bool ok = false;
    out = QByteArray(text).toInt(&ok);
    return ok;
}

std::optional<Options> Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--connect" && (v = next())) {
            const QByteArray hp = v;
            const qsizetype colon = hp.lastIndexOf(':');
            if (colon < 0)
                return std::nullopt;
            o.host = QString::fromLatin1(hp.left(colon));
            o.port = hp.mid(colon + 1).toInt();
        } else if (a == "--listen" && (v = next())) {
            o.listen = true;
            if (!ParseInt(v, o.port))
                return std::nullopt;
        } else if (a == "--serial" && (v = next())) {
            o.serial = QString::fromLocal8Bit(v);
        } else if (a == "--receive" && (v = next())) {
            if (!ParseInt(v, o.receive))
                return std::nullopt;
        } else if (a == "--nak-frame" && (v = next())) {
            if (!ParseInt(v, o.nakFrame))
                return std::nullopt;
        } else if (a == "--mode" && (v = next())) {
            o.mode = QString::fromLatin1(v);
        } else if (a == "--count" && (v = next())) {
            if (!ParseInt(v, o.count))
                return std::nullopt;
        } else if (a == "--timeout" && (v = next())) {
            if (!ParseInt(v, o.timeoutMs))
                return std::nullopt;
        } else if (a == "--start" && (v = next())) {
            o.start = CharNamesToBytes(QString::fromLocal8Bit(v));
        } else if (a == "--end" && (v = next())) {
            o.end = CharNamesToBytes(QString::fromLocal8Bit(v));
        } else if (a == "--bad-checksum" && (v = next())) {
            if (!ParseInt(v, o.badChecksum))
                return std::nullopt;
        } else if (a == "--wrong-number" && (v = next())) {
            if (!ParseInt(v, o.wrongNumber))
                return std::nullopt;
        } else if (a == "--disconnect-after" && (v = next())) {
            if (!ParseInt(v, o.disconnectAfter))
                return std::nullopt;
        } else if (a == "--qc") {
            o.qc = true;
        } else if (a == "--no-ack") {
            o.noAck = true;
        } else if (a == "--session-per-message") {
            o.sessionPerMessage = true;
        } else if (a == "--interval" && (v = next())) {
            if (!ParseInt(v, o.intervalMs))
                return std::nullopt;
        } else if (a == "--answers") {
            o.answers = true;
        } else if (a == "--record-frames") {
            o.recordFrames = true;
        } else if (a == "--timestamps") {
            o.timestamps = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--drop-eot") {
            o.dropEot = true;
        } else if (!a.startsWith("--")) {
            o.files << QString::fromLocal8Bit(a);
        } else {
            return std::nullopt;
        }
    }
    if (!o.serial.isEmpty() && (o.port != 0 || o.listen))
        return std::nullopt;
    if (o.sessionPerMessage && (o.listen || !o.serial.isEmpty()))
        return std::nullopt;
    if ((o.serial.isEmpty() && (o.port <= 0 || o.port > 65535)) ||
        (o.files.isEmpty() && !o.qc && o.receive <= 0) ||
        (o.mode != "astm" && o.mode != "raw" && o.mode != "block"))
        return std::nullopt;
    return o;
}

// File contents with LF or CR LF record ends turned into the CR that E1394 uses.
QByteArray MessageFromFile(const QString& path, bool* ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    QByteArray text = f.readAll();
    text.replace("\r\n", "\r");
    text.replace('\n', '\r');
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("ovsim %s\n", OV_VERSION);
        return 0;
    }
    const std::optional<Options> options = Parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const Options& o = *options;
    printTimestamps = o.timestamps;
    printQuiet = o.quiet;

    QList<QByteArray> messages;
    for (int n = 0; n < o.count; ++n) {
        if (o.qc) {
            messages << QcMessage(n + 1);
            continue;
        }
        for (const QString& file : o.files) {
            bool ok = false;
            messages << MessageFromFile(file, &ok);
            if (!ok) {
                std::fprintf(stderr, "ovsim: cannot read %s\n", qPrintable(file));
                return 2;
            }
        }
    }

    QTcpServer server;
    QTcpSocket ownSocket;
    QSerialPort serialPort;
    QIODevice* link = &ownSocket;
    if (!o.serial.isEmpty()) {
        serialPort.setPortName(o.serial);
        serialPort.setBaudRate(9600);
        if (!serialPort.open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "ovsim: cannot open %s: %s\n", qPrintable(o.serial),
                         qPrintable(serialPort.errorString()));
            return 1;
        }
        link = &serialPort;
    } else if (o.listen) {
        if (!server.listen(QHostAddress::LocalHost, quint16(o.port)) ||
            !server.waitForNewConnection(o.timeoutMs)) {
            std::fprintf(stderr, "ovsim: nobody connected to port %d\n", o.port);
            return 1;
        }
        link = server.nextPendingConnection();
    }
    // Connects (again) to the service; a refused connection is tried again until the timeout.
    int sessions = 0;
    int refused = 0;
    auto connect = [&] {
        QDeadlineTimer deadline(o.timeoutMs);
        for (;;) {
            ownSocket.connectToHost(o.host, quint16(o.port));
            if (ownSocket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
                ++sessions;
                // An instrument's link-protocol bytes go out at once: Nagle's algorithm would hold
                // the ENQ of the next message behind the EOT until the service's delayed TCP
                // acknowledgement.
                ownSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
                return true;
            }
            ownSocket.abort();
            if (!o.sessionPerMessage || deadline.hasExpired())
                return false;
            ++refused;
            QThread::msleep(10);
        }
    };
    auto disconnect = [&] {
        ownSocket.flush();
        ownSocket.disconnectFromHost();
        if (ownSocket.state() != QAbstractSocket::UnconnectedState)
            ownSocket.waitForDisconnected(2000);
    };
    if (link == &ownSocket && !connect()) {
        std::fprintf(stderr, "ovsim: cannot connect to %s:%d\n", qPrintable(o.host), o.port);
        return 1;
    }
    if (auto* socket = qobject_cast<QTcpSocket*>(link))
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Link sender(*link, o);
    int acknowledged = 0;
    int sent = 0;
    bool answersMissing = false;
    const QByteArray end = o.end.value_or(QByteArrayLiteral("\r\n"));
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i > 0 && o.sessionPerMessage) {
            disconnect();
            sender.Restart();
            if (!connect())
                break;
        }
        if (i > 0 && o.intervalMs > 0)
            QThread::msleep(o.intervalMs);
        ++sent;
        bool ok = false;
        if (o.mode == "astm")
            ok = sender.SendAstm(messages[i], i + 1 == messages.size());
        else if (o.mode == "raw")
            ok = sender.Write(messages[i] + end);
        else
            ok = sender.Write(o.start + messages[i] + o.end.value_or(QByteArray(1, kEtx)));
        if (ok)
            ++acknowledged;
        if (ok && o.answers && o.mode == "astm") {
            const std::optional<QByteArray> answer = sender.ReceiveAstm();
            if (!answer) {
                answersMissing = true;
                std::fprintf(stderr, "ovsim: no answer within %d ms\n", o.timeoutMs);
            } else {
                std::printf("ANSWER %s\n", Shown(*answer).constData());
                std::fflush(stdout);
            }
        }
        if (!LinkUp(*link))
            break;
    }
    int received = 0;
    for (int n = 0; n < o.receive && LinkUp(*link); ++n) {
        const std::optional<QByteArray> message = sender.ReceiveAstm();
        if (!message)
            break;
        ++received;
        Print("RECEIVED", *message);
    }
    if (auto* socket = qobject_cast<QTcpSocket*>(link))
        socket->flush();
    if (link->bytesToWrite() > 0)
        link->waitForBytesWritten(o.timeoutMs);
    std::printf("sent %d acknowledged %d\n", sent, acknowledged);
    if (o.sessionPerMessage)
        std::printf("sessions %d refused %d\n", sessions, refused);
    if (o.receive > 0)
        std::printf("received %d\n", received);
    std::fflush(stdout);
    if (auto* socket = qobject_cast<QTcpSocket*>(link)) {
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(2000);
    } else {
        link->close();
    }
    return acknowledged == int(messages.size()) && received == o.receive && !answersMissing ? 0 : 1;
}
