// The locked writer of TXML documents: writers that overlap lose nothing, an unchanged document is
// not rewritten, a missing document fails.
#include "tests/support/test_support.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"
#include "transformer/txml_writer.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <thread>
#include <vector>

using namespace ov::transformer;

namespace {

const QByteArray kDoc = R"(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG title="T" a="0" b="0"><_SETTINGS tab_name="Settings"/></CONFIG>)";

int Counter(const QString& path, const char* name)
{
    TXmlDocument document;
    if (!LoadDocument(document, path, QStringLiteral("CONFIG")))
        return -1;
    return TXMLManager::ReadAttribute(document.Root(), name).toInt();
}

} // namespace

TEST(TxmlWriter, OverlappingWritersLoseNoUpdate)
{
    ov::test::TempProgramFolder home;
    const QString path = home.Write(QStringLiteral("t.txml"), kDoc);
    // Two writers, each incrementing its own attribute many times: without the lock a writer that
    // loaded before the other's save would put the other's counter back.
    constexpr int kRounds = 40;
    const auto writer = [&](const char* name) {
        for (int i = 0; i < kRounds; ++i) {
            const auto result = WriteTxmlLocked(path, [&](TXmlDocument& document) {
                pugi::xml_attribute attribute = document.Root().attribute(name);
                attribute.set_value(QByteArray::number(attribute.as_int() + 1).constData());
                return TTxmlChange::Changed;
            });
            ASSERT_EQ(result, TTxmlWriteResult::Saved);
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(Counter(path, "a"), kRounds);
    EXPECT_EQ(Counter(path, "b"), kRounds);
    EXPECT_TRUE(QFileInfo::exists(TxmlLockPath(path)));
}

TEST(TxmlWriter, ResultsOfTheChange)
{
    ov::test::TempProgramFolder home;
    const QString path = home.Write(QStringLiteral("t.txml"), kDoc);
    const auto noChange = [](TXmlDocument&) { return TTxmlChange::Unchanged; };
    EXPECT_EQ(WriteTxmlLocked(path, noChange), TTxmlWriteResult::Unchanged);
    EXPECT_EQ(ov::test::ReadAll(path), kDoc); // plain, never rewritten
    EXPECT_EQ(WriteTxmlLocked(path, [](TXmlDocument&) { return TTxmlChange::Failed; }),
              TTxmlWriteResult::ChangeFailed);
    EXPECT_EQ(ov::test::ReadAll(path), kDoc);
    EXPECT_EQ(WriteTxmlLocked(home.File(QStringLiteral("missing.txml")), noChange),
              TTxmlWriteResult::LoadFailed);

    // A writer that holds the lock makes another give up after its time-out.
    {
        TTxmlLock held(path);
        ASSERT_TRUE(held.Locked());
        EXPECT_EQ(WriteTxmlLocked(path, noChange, 50), TTxmlWriteResult::LockFailed);
    }
    EXPECT_EQ(WriteTxmlLocked(path, [](TXmlDocument&) { return TTxmlChange::Changed; }),
              TTxmlWriteResult::Saved);
    EXPECT_NE(ov::test::ReadAll(path), kDoc); // saved compressed
    EXPECT_EQ(Counter(path, "a"), 0);
}
