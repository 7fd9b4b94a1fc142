/*
 * Drives TForm_CONDUIT_DIALOG in copy and edit modes, together with the Execute*Transformer
 * commands, against a registry built from temporary files. Setup registers three transformers from
 * a definition INI that LKTRANS.INI points to, then replaces the third one's document with a
 * non-CONFIG root after loading, so anything that reopens it fails. Messages go to a
 * TScriptedPrompter, which records each question and replays preset answers. Modal dialogs are
 * driven by OnModalDialog, which queues its action before the blocking Execute call runs.
 */
#include "foundation/prompter.h"
#include "foundation/ui/translate_form.h"
#include "tests/foundation/ui/ui_test_support.h"
#include "tests/transformer/registry_fixtures.h"
#include "transformer/definition_file.h"
#include "transformer/transformer_registry.h"
#include "transformer/ui/conduit_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace ov::transformer;
using namespace ov::transformer::ui;
using ov::foundation::DialogAnswer;
using ov::foundation::TScriptedPrompter;
using ov::test::IniText;
using ov::test::UiProgramFolder;
using ov::test::WriteTxml;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// A program folder with "Chem A" (input mode may change, currently a directory), "Other" and a
// Transformer whose document is replaced by a non-CONFIG one after loading.
struct Setup
{
    UiProgramFolder home;
    TScriptedPrompter prompts;
    TTransformerRegistry registry;
    QString chemTxml;
    QString def;

    // The order matters: the registry loads while broken.txml is still a valid CONFIG document,
    // and only then is the file overwritten. This way "Zed" is listed but fails whenever it is
    // read again.
    Setup()
    {
        // chem.txml allows the input mode to change and asks with "P", which the edit test later
        // shows as the directory choice.
        chemTxml = WriteTxml(home, L("t/chem.txml"), L("Chem"), L("2.0"),
                             {{L("can_change_infile_ask"), L("Y")}, {L("infile_ask"), L("P")}});
        const QString other = WriteTxml(home, L("t/other.txml"), L("Other type"), L("1.5"));
        const QString broken = WriteTxml(home, L("t/broken.txml"), L("Broken"));
        def = home.Write(L("d.ini"), IniText({{L("a"), {L("Displayname=Chem A"), L("TXMLFile=") + chemTxml}},
                                              {L("b"), {L("Displayname=Other"), L("TXMLFile=") + other}},
                                              {L("c"), {L("Displayname=Zed"), L("TXMLFile=") + broken}}}));
        home.Write(L("LKTRANS.INI"), IniText({{L("E"), {L("INIFile=") + def}}}));
        registry.Prompter = &prompts;
        // SyncDevices is set to a lambda that does nothing, so registry operations that call it
        // have no effect outside the test.
        registry.Hooks.SyncDevices = [](const QList<TConduitRec>&) {};
        registry.LoadTransformerList();
        home.Write(L("t/broken.txml"), "<?xml version=\"1.0\"?><NOTCONFIG title=\"Broken\"/>");
    }
};

// Runs `act` on the modal dialog once it is shown.
void OnModalDialog(const std::function<void(TForm_CONDUIT_DIALOG&)>& act)
{
    // A zero-delay single shot runs once the event loop turns, which happens inside the modal exec
    // that the Execute call starts, so by then activeModalWidget is the dialog. A QVERIFY failure
    // here only returns from the lambda.
    QTimer::singleShot(0, [act] {
        auto* dialog = dynamic_cast<TForm_CONDUIT_DIALOG*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        act(*dialog);
    });
}

} // namespace

class ConduitDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void CopyDialogShowsPresetAndDetails()
    {
        Setup s;
        TForm_CONDUIT_DIALOG dialog(TForm_CONDUIT_DIALOG::Mode::Copy);
        // Index 0 is "Chem A". The name preset is "Copy of " followed by the display name, and the
        // type and version come from the document's title and version. Copy mode never offers the
        // input mode, even though chem.txml allows a change.
        QVERIFY(dialog.Prepare(s.registry, 0));
        QCOMPARE(dialog.objectName(), L("Form_CONDUIT_DIALOG"));
        QCOMPARE(dialog.windowTitle(), L("Copy Data Transformer"));
        QCOMPARE(dialog.NameEdit()->text(), L("Copy of Chem A"));
        QCOMPARE(dialog.NameEdit()->maxLength(), 100);
        QCOMPARE(dialog.TypeLabel()->text(), L("Type: Chem"));
        QCOMPARE(dialog.VersionLabel()->text(), L("Version: 2.0"));
        QCOMPARE(dialog.DetailsBox()->title(), L("Details"));
        QVERIFY(!dialog.InputModeOffered());
    }

    void NameRulesKeepTheDialogOpen()
    {
        Setup s;
        TForm_CONDUIT_DIALOG dialog(TForm_CONDUIT_DIALOG::Mode::Copy);
        dialog.SetPrompter(&s.prompts);
        QVERIFY(dialog.Prepare(s.registry, 0));
        dialog.show();
        // A name that is only spaces counts as empty. "other" clashes with "Other", so the
        // duplicate check ignores case. Both clicks leave the dialog open, giving exactly two
        // recorded prompts.
        dialog.NameEdit()->setText(L("   "));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        dialog.NameEdit()->setText(L("other"));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(s.prompts.Asked.size(), 2);
        QCOMPARE(s.prompts.Asked[0].Text,
                 L("All Data Transformers require a name.  Please enter a name for this Data Transformer."));
        QCOMPARE(s.prompts.Asked[1].Text, L("A Data Transformer named \"other\" already exists.  Data "
                                            "Transformers must have unique names."));
        QCOMPARE(s.prompts.Asked[1].Kind, ov::foundation::MessageKind::Error);

        dialog.NameEdit()->setText(L("Chem B"));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void EditDialogOffersTheInputModeWhenAllowed()
    {
        Setup s;
        TForm_CONDUIT_DIALOG edit(TForm_CONDUIT_DIALOG::Mode::Edit);
        // Every designed text has its registered key.
        const QStringList unregistered = ov::foundation::ui::UnregisteredFormTexts(&edit);
        QVERIFY2(unregistered.isEmpty(), qPrintable(unregistered.join(L("\n"))));
        QVERIFY(edit.Prepare(s.registry, 0));
        QCOMPARE(edit.windowTitle(), L("Edit Data Transformer"));

        QCOMPARE(edit.NameEdit()->text(), L("Chem A"));
        QVERIFY(edit.InputModeOffered());
        QVERIFY(edit.DirectoryItem()->isChecked());
        QCOMPARE(edit.InputModeGroup()->title(), L("Input file(s)"));
        QCOMPARE(edit.DetailsBox()->toolTip(), L("Install Directory: ") + s.home.File(L("t")));

        TForm_CONDUIT_DIALOG other(TForm_CONDUIT_DIALOG::Mode::Edit);
        // "Other" has no can_change_infile_ask, so the mode is not offered and falls back to File.
        QVERIFY(other.Prepare(s.registry, 1));
        QVERIFY(!other.InputModeOffered());
        QCOMPARE(other.InputMode(), TInputMode::File);

        TForm_CONDUIT_DIALOG broken(TForm_CONDUIT_DIALOG::Mode::Edit);
        // Index 2 is Zed, whose document no longer has a CONFIG root, so both Prepare and the edit
        // command fail.
        QVERIFY(!broken.Prepare(s.registry, 2));
        QVERIFY(!ExecuteEditTransformer(s.registry, 2));
    }

    void EditCommandSwitchesTheModeAndName()
    {
        Setup s;
        OnModalDialog([](TForm_CONDUIT_DIALOG& d) {
            d.NameEdit()->setText(L("Chem One"));
            d.FileItem()->setChecked(true);
            QTest::mouseClick(d.OkButton(), Qt::LeftButton);
        });
        // Picking File stores InfileAsk "Y" in the selected record and writes the choice into
        // chem.txml, which ReadConduitDialogInfo then reads back as not DirectoryInput.
        QVERIFY(ExecuteEditTransformer(s.registry, 0));
        QCOMPARE(s.registry.Selected()->DisplayName, L("Chem One"));
        QCOMPARE(s.registry.Selected()->InfileAsk, L("Y"));
        const auto info = ReadConduitDialogInfo(s.chemTxml);
        QVERIFY(info && !info->DirectoryInput);
    }

    void CopyAndDeleteCommands()
    {
        Setup s;
        OnModalDialog([](TForm_CONDUIT_DIALOG& d) { QTest::mouseClick(d.OkButton(), Qt::LeftButton); });
        QVERIFY(ExecuteCopyTransformer(s.registry, 1));
        QCOMPARE(s.registry.Selected()->DisplayName, L("Copy of Other"));
        // The rebuild drops Zed, whose document is no CONFIG document any more.
        QCOMPARE(s.registry.SelectorItems(), (QStringList{L("Chem A"), L("Copy of Other"), L("Other")}));

        OnModalDialog([](TForm_CONDUIT_DIALOG& d) { QTest::mouseClick(d.CancelButton(), Qt::LeftButton); });
        // Cancel makes the command return false and adds nothing, so there are still three
        // transformers.
        QVERIFY(!ExecuteCopyTransformer(s.registry, 1));
        QCOMPARE(s.registry.Transformers().size(), 3);

        // The scripted Yes answers the delete confirmation, and the index is the copy just
        // selected.
        s.prompts.Answers = {DialogAnswer::Yes};
        const int copy = s.registry.SelectedIndex();
        QVERIFY(ExecuteDeleteTransformer(s.registry, copy));
        QCOMPARE(s.prompts.Asked.last().Text, L("Delete Copy of Other.  Are You Sure?"));
        QCOMPARE(s.registry.SelectorItems(), (QStringList{L("Chem A"), L("Other")}));
    }
};

int main(int argc, char** argv)
{
    // The QApplication must exist before any widget is created; qExec then runs every private slot
    // as a test.
    QApplication app(argc, argv);
    ConduitDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "conduit_dialog_test.moc"
