/*
 * lcdlib.cpp - the display-limit words that applications share through
 * libzel_ui.
 *
 * They belong to the applications: the library defines them (zero at
 * load) and never writes them. UI_CheckCoordinates prints the right and
 * bottom limits in its range logs; nothing else reads them.
 */
#include "LCDLib.h"

extern "C" {

UInt16 SCREEN_LIMIT_SIZE_X = 0;
UInt16 SCREEN_LIMIT_SIZE_Y = 0;
UInt16 SCREEN_LIMIT_LEFT = 0;
UInt16 SCREEN_LIMIT_RIGHT = 0;
UInt16 SCREEN_LIMIT_BOTTOM = 0;
UInt16 SCREEN_LIMIT_TOP = 0;
unsigned int LCDPostDelayFlag = 0;

} // extern "C"
