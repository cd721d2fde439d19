/**
 * @file LCDLib.h
 * The display-limit words that libzel_ui exports.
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

/** The screen's width as the application sets it; not read by the library. */
ZEL_UI_API extern UInt16 SCREEN_LIMIT_SIZE_X;
/** The screen's height as the application sets it; not read by the library. */
ZEL_UI_API extern UInt16 SCREEN_LIMIT_SIZE_Y;
/** The leftmost usable x as the application sets it; not read by the library. */
ZEL_UI_API extern UInt16 SCREEN_LIMIT_LEFT;
/** The rightmost usable x; UI_CheckCoordinates prints it with a point too far right. */
ZEL_UI_API extern UInt16 SCREEN_LIMIT_RIGHT;
/** The lowest usable y; UI_CheckCoordinates prints it with a point too far down. */
ZEL_UI_API extern UInt16 SCREEN_LIMIT_BOTTOM;
/** The topmost usable y as the application sets it; not read by the library. */
ZEL_UI_API extern UInt16 SCREEN_LIMIT_TOP;
/** A word for the application; not read by the library. */
ZEL_UI_API extern unsigned int LCDPostDelayFlag;

#ifdef __cplusplus
}
#endif

#endif /* ZEL_LCDLIB_H */
