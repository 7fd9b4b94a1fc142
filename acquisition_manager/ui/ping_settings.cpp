/*
 * Builds the modal ping dialog from an In and an Out host with their values and hands the edited
 * values back through In() and Out(). MakeSide builds each group, whose checkbox enables its two
 * spinners; an unticked box yields the interval 0. TestPing runs the ping routine on a QThread
 * made for that one test, and thread_ stays set until the thread's finished handler clears it, so
 * only one test runs at a time. The result comes back through the PingFinished signal, whose
 * handler re-enables both Test buttons and shows the message. The destructor waits for a running
 * test.
 */
#include "acquisition_manager/ui/ping_settings.h"

#include "acquisition_service/icmp_ping.h"
#include "foundation/localisation.h"
#include "foundation/ui/translate_form.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

namespace ov::acquisition_manager::ui {

TForm_PingSettings::TForm_PingSettings(const QString& inHost, const TPingValues& in, bool dataTap,
                                       const QString& outHost, const TPingValues& out,
                                       foundation::TPrompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter)
{
    setObjectName(QStringLiteral("Form_PingSettings"));
    setModal(true);
    // The default routine calls IcmpPing with 4000 as its second argument; SetPingFunction can
    // replace it before a test starts.
    ping_ = [](const QString& host) { return acquisition_service::IcmpPing(host, 4000); };
    in_ = MakeSide(false, OV_DESIGN_TEXT("Form_PingSettings_GroupBox_In_Caption", "TCP/ IP Configuration"),
                   inHost, in);
    out_ = MakeSide(true,
                    OV_DESIGN_TEXT("Form_PingSettings_GroupBox_Out_Caption", "TCP/ IP Configuration (Out)"),
                    outHost, out);
    // The Out group is always built, so Out() returns values even while the group is hidden.
    out_.Group->setVisible(dataTap);

    auto* ok = new QPushButton(OV_DESIGN_TEXT("Form_PingSettings_BitBtn_OK_Caption", "&OK"), this);
    ok->setObjectName(QStringLiteral("BitBtn_OK"));
    ok->setDefault(true);
    auto* cancel =
        new QPushButton(OV_DESIGN_TEXT("Form_PingSettings_BitBtn_Cancel_Caption", "&Cancel"), this);
    cancel->setObjectName(QStringLiteral("BitBtn_Cancel"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(in_.Group);
    layout->addWidget(out_.Group);
    layout->addLayout(buttons);
    setWindowTitle(OV_DESIGN_TEXT("Form_PingSettings_Form_PingSettings_Caption", "Ping Settings"));
    foundation::ui::TranslateForm(this);
    // PingFinished is emitted from the test thread, and because the connection's context is the
    // dialog, Qt queues this handler to the dialog's thread, where touching widgets is allowed; it
    // re-enables both buttons, matching TestPing, which disables both.
    connect(this, &TForm_PingSettings::PingFinished, this, [this](const QString& message) {
        in_.Test->setEnabled(true);
        out_.Test->setEnabled(true);
        prompter_.ShowInformation(message);
    });
}

// Waiting matters because the thread's lambda captures this and emits on it; deleting the dialog
// first would leave it emitting on a destroyed object.
TForm_PingSettings::~TForm_PingSettings()
{
    // A ping ends within its time-out.
    if (thread_)
        thread_->wait();
}

// `out` picks the object-name suffix and which side Test Ping pings; it is captured by value
// because in_ and out_ are only assigned after this returns.
TForm_PingSettings::Side TForm_PingSettings::MakeSide(bool out, const QString& caption, const QString& host,
                                                      const TPingValues& values)
{
    const QString p = out ? QStringLiteral("Out") : QStringLiteral("In");
    Side s;
    s.Host = host;
    s.Group = new QGroupBox(caption + QStringLiteral(" - ") + host, this);
    s.Group->setObjectName(QStringLiteral("GroupBox_") + p);
    // The caption carries the host after " - ", so it is tagged to keep TranslateForm from
    // replacing it.
    foundation::ui::SetTag(s.Group, foundation::ui::kTagNoTranslate);
    auto* grid = new QGridLayout(s.Group);
    s.Use = new QCheckBox(
        OV_DESIGN_TEXT("Form_PingSettings_CheckBox_UsePing_Caption", "Use Ping to Check Connection"),
        s.Group);
    s.Use->setObjectName(QStringLiteral("CheckBox_UsePing") + p);
    foundation::ui::SetTag(s.Use, foundation::ui::kTagNoTranslate);
    s.Interval = new QSpinBox(s.Group);
    s.Interval->setObjectName(QStringLiteral("SpinEdit_Interval") + p);
    s.Interval->setRange(1, 3600);
    s.Threshold = new QSpinBox(s.Group);
    s.Threshold->setObjectName(QStringLiteral("SpinEdit_Threshold") + p);
    s.Threshold->setRange(1, 1000);
    s.Test =
        new QPushButton(OV_DESIGN_TEXT("Form_PingSettings_BitBtn_TestPing_Caption", "Test Ping"), s.Group);
    s.Test->setObjectName(QStringLiteral("BitBtn_TestPing") + p);
    foundation::ui::SetTag(s.Test, foundation::ui::kTagNoTranslate);
    auto* every = new QLabel(
        OV_DESIGN_TEXT("Form_PingSettings_Label_Interval_Caption", "Ping Every (Seconds):"), s.Group);
    auto* after = new QLabel(
        OV_DESIGN_TEXT("Form_PingSettings_Label_Threshold_Caption", "Reconnect after Ping Failed (Times):"),
        s.Group);
    grid->addWidget(s.Use, 0, 0, 1, 2);
    grid->addWidget(every, 1, 0);
    grid->addWidget(s.Interval, 1, 1);
    grid->addWidget(after, 2, 0);
    grid->addWidget(s.Threshold, 2, 1);
    grid->addWidget(s.Test, 3, 1);
    // A stored interval of 0 leaves the box unticked and the spinner at 10, so ticking it gives a
    // usable interval; until then ValuesOf still returns 0. The spinner ranges clamp the loaded
    // values, e.g. a threshold of 0 shows as 1.
    s.Use->setChecked(values.Interval > 0);
    s.Interval->setValue(values.Interval > 0 ? values.Interval : 10);
    s.Threshold->setValue(values.Threshold);
    // The Side is copied into the lambda, but it only holds widget pointers, so the copy acts on
    // the same widgets; it runs once for the initial state and again on each toggle.
    auto apply = [s] {
        s.Interval->setEnabled(s.Use->isChecked());
        s.Threshold->setEnabled(s.Use->isChecked());
    };
    apply();
    connect(s.Use, &QCheckBox::toggled, this, apply);
    connect(s.Test, &QPushButton::clicked, this, [this, out] { TestPing(out); });
    return s;
}

TPingValues TForm_PingSettings::ValuesOf(const Side& side)
{
    // The threshold is returned even when pinging is off.
    return {side.Use->isChecked() ? side.Interval->value() : 0, side.Threshold->value()};
}

TPingValues TForm_PingSettings::In() const
{
    return ValuesOf(in_);
}

TPingValues TForm_PingSettings::Out() const
{
    return ValuesOf(out_);
}

void TForm_PingSettings::TestPing(bool out)
{
    // A click during a running test is ignored; thread_ is cleared only in the finished handler.
    if (thread_)
        return;
    const QString host = (out ? out_ : in_).Host.trimmed();
    // An empty address is reported as failed at once, without starting a thread.
    if (host.isEmpty()) {
        prompter_.ShowInformation(foundation::Lookup(OV_TEXT("rsPingFailed", "Ping %s failed."), {host}));
        return;
    }
    in_.Test->setEnabled(false);
    out_.Test->setEnabled(false);
    // The routine is copied into the thread so that a later SetPingFunction does not touch the
    // function object while it runs.
    PingFunction ping = ping_;
    thread_ = QThread::create([this, ping, host] {
        const bool answered = ping(host);
        const QString message =
            answered ? foundation::Lookup(OV_TEXT("rsPingdSuccessful", "Ping %s was successful."), {host})
                     : foundation::Lookup(OV_TEXT("rsPingFailed", "Ping %s failed."), {host});
        // Queued to the dialog's thread.
        Q_EMIT PingFinished(message);
    });
    // This handler runs in the dialog's thread; clearing thread_ allows the next test and makes
    // Pinging() false, and deleteLater frees the thread object once control returns to the event
    // loop.
    connect(thread_, &QThread::finished, this, [this] {
        thread_->deleteLater();
        thread_ = nullptr;
    });
    thread_->start();
}

} // namespace ov::acquisition_manager::ui
