/*
 * LCDLib.h - the display-limit words that libzel_ui exports.
 *
 * Applications may set them; the library only defines them (zero at load)
 * and reads SCREEN_LIMIT_RIGHT and SCREEN_LIMIT_BOTTOM to print them when
 * UI_CheckCoordinates finds a point off the screen. They are read without
 * a lock.
 */
#ifndef ZEL_LCDLIB_H
#define ZEL_LCDLIB_H

#include "BaseTypes.h"
#include "UI.h"

#ifdef __cplusplus
extern "C" {
#endif

ZEL_UI_API extern UInt16 SCREEN_LIMIT_SIZE_X;
ZEL_UI_API extern UInt16 SCREEN_LIMIT_SIZE_Y;
ZEL_UI_API extern UInt16 SCREEN_LIMIT_LEFT;
ZEL_UI_API extern UInt16 SCREEN_LIMIT_RIGHT;
ZEL_UI_API extern UInt16 SCREEN_LIMIT_BOTTOM;
ZEL_UI_API extern UInt16 SCREEN_LIMIT_TOP;
ZEL_UI_API extern unsigned int LCDPostDelayFlag;

#ifdef __cplusplus
}
#endif

#endif /* ZEL_LCDLIB_H */
