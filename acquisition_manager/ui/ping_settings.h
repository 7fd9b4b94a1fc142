#pragma once
// The "Ping Settings" dialog of the device editor (window Form_PingSettings, TCP/IP devices): one
// group for In and, for a data tap, one for Out, each with "Use Ping to Check Connection" (off
// stores the interval 0), the interval 1..3600 s, the failure threshold 1..1000 and "Test Ping".
// Test Ping pings the group's address once in a thread of its own (the window stays responsive)
// and reports "Ping %s was successful." or "Ping %s failed."; an empty address fails at once.

#include "foundation/prompter.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QSpinBox;
class QThread;

namespace ov::acquisition_manager::ui {

struct TPingValues
{
    int Interval = 10; // 0: off
    int Threshold = 5;
};

class TForm_PingSettings : public QDialog
{
    Q_OBJECT

public:
    TForm_PingSettings(const QString& inHost, const TPingValues& in, bool dataTap, const QString& outHost,
                       const TPingValues& out, foundation::TPrompter& prompter, QWidget* parent = nullptr);
    ~TForm_PingSettings() override;

    TPingValues In() const;
    TPingValues Out() const;
    bool Pinging() const { return thread_ != nullptr; }

    // The ping routine (replaceable for tests).
    using PingFunction = std::function<bool(const QString& host)>;
    void SetPingFunction(PingFunction ping) { ping_ = std::move(ping); }

    void TestPing(bool out);

Q_SIGNALS:
    void PingFinished(const QString& message);

private:
    struct Side
    {
        QGroupBox* Group = nullptr;
        QCheckBox* Use = nullptr;
        QSpinBox* Interval = nullptr;
        QSpinBox* Threshold = nullptr;
        QPushButton* Test = nullptr;
        QString Host;
    };
    Side MakeSide(bool out, const QString& caption, const QString& host, const TPingValues& values);
    static TPingValues ValuesOf(const Side& side);

    foundation::TPrompter& prompter_;
    PingFunction ping_;
    Side in_;
    Side out_;
    QThread* thread_ = nullptr;
};

} // namespace ov::acquisition_manager::ui
