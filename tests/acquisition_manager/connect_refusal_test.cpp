// The Connect rules of the manager window and ovtool.

#include "acquisition_manager/connect_refusal.h"

#include <gtest/gtest.h>

namespace ov::acquisition_manager {
namespace {

TEST(ConnectRefusal, OnlyBidirectionalDevicesAreRefusedInTheRulesOrder)
{
    // A set of conditions that draws no refusal; each case below changes only what its lambda
    // sets.
    const ConnectConditions ready{true, true, false, true, false, false};
    struct Case
    {
        const char* name;
        ConnectConditions c;
        const char* key; // "" when T: may go
    };
    // Copies ready and applies one change to the copy.
    auto with = [&](auto change) {
        ConnectConditions c = ready;
        change(c);
        return c;
    };
    const Case cases[] = {
        {"ready", ready, ""},
        {"not bidirectional, nothing else matters", ConnectConditions{false, false, true, false, true, false},
         ""},
        {"online mode first", with([](auto& c) {
             // Online mode comes together with import unavailable, and the online key is expected,
             // so online mode is checked before import readiness.
             c.OnlineMode = true;
             c.ImportAvailable = false;
         }),
         "rsBDDeviceWithZentiqOnline"},
        {"import not available", with([](auto& c) {
             // Import unavailable together with no connection string expects NotReady, so
             // availability is checked before the connection string.
             c.ImportAvailable = false;
             c.HasImportConnectionString = false;
         }),
         "rsBDDeviceImportNotReady"},
        {"another one connected", with([](auto& c) { c.OtherBidirectionalConnected = true; }),
         "rsBDDeviceAlreadyRunning"},
        {"another one, with the multi-device marker", with([](auto& c) {
             // With the multi-device marker, a second bidirectional device may connect.
             c.OtherBidirectionalConnected = true;
             c.MultiThreadsMarker = true;
         }),
         ""},
        {"no import connection string", with([](auto& c) { c.HasImportConnectionString = false; }),
         "rsBDDeviceImportNotConfigured"},
    };
    for (const Case& c : cases) {
        const auto refusal = ConnectRefusal(c.c);
        // The case name is streamed so that a failure shows which case broke; every refusal must
        // also carry text.
        EXPECT_EQ(refusal ? refusal->Key.toStdString() : std::string(), std::string(c.key)) << c.name;
        if (refusal) {
            EXPECT_FALSE(refusal->Text().isEmpty());
        }
    }
}

} // namespace
} // namespace ov::acquisition_manager
