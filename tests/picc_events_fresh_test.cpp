/*
 * picc_events_fresh_test.cpp - the operations that end the registration,
 * in a process that has never registered: its handle is still 0, so
 * there is nothing to end. A test of its own, because every registration
 * in a process leaves its handle behind for good.
 */
#include "picc_events_fixture.h"

namespace zel::test {
namespace {

TEST_F(PiccClient, NothingIsUnregisteredBeforeTheFirstRegistration)
{
    PICCD_PollInfo result;
    UInt8 type, len, id[16];
    EXPECT_EQ(PICC_GetPollResult(client, &result), 0u);
    EXPECT_EQ(PICC_StopPolling(client), 0u);
    EXPECT_EQ(PICC_GetCurrentCardInfo(client, &type, &len, id), 0u);
    EXPECT_TRUE(eventCalls().empty());

    /* Pre-poll detection never ends it, but it does leave a handle. */
    ASSERT_EQ(PICC_StartPrePollCard(client, onDetected), 0u);
    EXPECT_EQ(PICC_GetCurrentCardInfo(client, &type, &len, id), 0u);
    EXPECT_EQ(unregistered(), std::vector<UInt32>{registeredHandle()});
}

} // namespace
} // namespace zel::test
