/*
 * headers_together_c99.c - both libraries' headers in one C99 translation
 * unit, as an application that uses the screen and the card reader sees
 * them. Their layout checks share one name space in C99 (typedefs that a
 * C99 compiler refuses to repeat), so this only has to compile.
 */
#include "UI.h"
#include "UID.h"
#include "LCDLib.h"
#include "PICC.h"
#include "PICCD.h"
