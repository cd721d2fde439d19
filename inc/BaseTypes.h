/*
 * BaseTypes.h - the scalar and record types shared by every public header.
 *
 * Plain C99; C++ compiles it too. Rectangle and Point travel inside the UI
 * service messages, so their layouts are fixed: all fields are 32-bit words.
 */
#ifndef ZEL_BASETYPES_H
#define ZEL_BASETYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * ZEL_STATIC_ASSERT(condition, tag): a compile-time check at file scope that
 * every compiler of these headers accepts. C++ and C11 have a keyword for
 * it; a plain C99 compiler gets an array type whose size goes negative when
 * the condition fails. The array's name is made from @p tag, which also
 * appears in the compiler's message, so a tag must be unique among all the
 * checks one translation unit sees, across every header it includes.
 */
#if defined(__cplusplus)
#define ZEL_STATIC_ASSERT(condition, tag) static_assert(condition, #tag ": " #condition)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZEL_STATIC_ASSERT(condition, tag) _Static_assert(condition, #tag ": " #condition)
#else
#define ZEL_STATIC_ASSERT(condition, tag) \
    typedef char zel_static_assert_##tag[(condition) ? 1 : -1]
#endif

typedef uint8_t  UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef int8_t   Int8;

/** Result code of every operation: 0 for success. */
typedef UInt32 Status;

/** Truth value: 0 is false, anything else true. */
typedef UInt32 Boolean;

/**
 * Caller-owned bytes. @c data points to @c size bytes of room, of which
 * @c length are in use. An operation never writes beyond @c size.
 */
typedef struct Buffer {
    UInt8  *data;
    UInt32  length;
    UInt32  size;
} Buffer;

/** A rectangle as the UI daemon reads it (28 bytes). */
typedef struct Rectangle {
    Boolean colorcustom;
    UInt32  x;
    UInt32  y;
    UInt32  width;
    UInt32  height;
    UInt32  colors[2];
} Rectangle;

/** A screen point (8 bytes). */
typedef struct Point {
    UInt32 x;
    UInt32 y;
} Point;

#ifdef __cplusplus
}
#endif

#endif /* ZEL_BASETYPES_H */
