/*
 * The UI headers as a C99 application and a C simulator see them. Compiled
 * with -std=c99 -pedantic, the headers' layout checks run in their C99 form;
 * run, it confirms that a C compiler places the list flag bits as the C++
 * library does.
 */
#include "UI.h"
#include "UID.h"
#include "LCDLib.h"

int main(void)
{
    listFlags echo, scrollBar;

    echo.word = 0;
    echo.bits.serialEchoOn = 1;
    scrollBar.word = 0;
    scrollBar.bits.scrollBarOn = 1;
    return (echo.word == 0x80000000u && scrollBar.word == 1u) ? 0 : 1;
}
