/*
 * echo.cpp - the process-wide serial echo switch.
 *
 * One word for all clients of the process, read by every operation that
 * echoes its display flags. Each access is one aligned word, so relaxed
 * ordering is enough: a command filled while the switch flips may carry
 * either value.
 */
#include "request.h"

namespace ui {
std::atomic<UInt32> SerialDisplayEchoFlag{0};
}

extern "C" void UI_SetDisplayEcho(UI_Client *ui, Boolean enable)
{
    (void)ui;
    ui::SerialDisplayEchoFlag.store(enable ? UID_DISPLAY_FLAG_SERIAL_ECHO : 0u, std::memory_order_relaxed);
}
