/*
 * ui_exchange_fixture.h - one UI client on the fake UI daemon, and the
 * helpers its tests share: the command an operation should send, the
 * command it did send, and log texts built the way the library builds
 * them (pointers print differently on each host).
 */
#ifndef ZEL_TEST_UI_EXCHANGE_FIXTURE_H
#define ZEL_TEST_UI_EXCHANGE_FIXTURE_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "FakeDaemon.h"
#include "LogCapture.h"
#include "UI.h"
#include "UID.h"
#include "UI_priv.h"

namespace zel::test {

__attribute__((format(printf, 1, 2))) inline std::string format(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

/* A command as the library must send it: zero but for the code and the
 * client's reply address. The test fills in the payload it expects. */
inline UID_CmdMsg commandFor(const UI_Client *ui, std::int32_t code)
{
    UID_CmdMsg cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.mtype = code;
    std::memcpy(cmd.clientQName, ui->clientQName, sizeof cmd.clientQName - 1);
    return cmd;
}

/* The client is made in SetUp, so members of a derived fixture (an event
 * queue) exist before UI_New looks for them. */
class UiClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(UI_New(&ui), 0u);
        log.clear();
    }
    void TearDown() override
    {
        UI_SetDisplayEcho(nullptr, 0);
        UI_Free(ui);
    }

    /* The i-th command the daemon received, whole. */
    Bytes sent(std::size_t i = 0) const
    {
        auto all = daemon.commands();
        return i < all.size() ? all[i] : Bytes{};
    }
    UID_CmdMsg sentCommand(std::size_t i = 0) const { return recordOf<UID_CmdMsg>(sent(i)); }

    FakeDaemon daemon = FakeDaemon::ui();
    UI_Client *ui = nullptr;
    LogCapture log;
};

} // namespace zel::test

#endif /* ZEL_TEST_UI_EXCHANGE_FIXTURE_H */
