/**
 * @file BaseTypes.h
 * The scalar and record types shared by every public header.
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

/**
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

typedef uint8_t  UInt8;   /**< An unsigned 8-bit number. */
typedef uint16_t UInt16;  /**< An unsigned 16-bit number. */
typedef uint32_t UInt32;  /**< An unsigned 32-bit number. */
typedef int8_t   Int8;    /**< A signed 8-bit number. */

/** Result code of every operation: 0 for success. */
typedef UInt32 Status;

/** Truth value: 0 is false, anything else true. */
typedef UInt32 Boolean;

/**
 * Caller-owned bytes. @c data points to @c size bytes of room, of which
 * @c length are in use. An operation never writes beyond @c size.
 */
typedef struct Buffer {
    UInt8  *data;    /**< the first byte of the room */
    UInt32  length;  /**< the bytes in use; set by an operation that fills the buffer */
    UInt32  size;    /**< the bytes of room at @c data */
} Buffer;

/** A rectangle as the UI daemon reads it (28 bytes). The library copies
 *  all seven words unchanged; their meaning is the daemon's. */
typedef struct Rectangle {
    Boolean colorcustom;  /**< passed to the daemon: whether @c colors apply */
    UInt32  x;            /**< left edge, in pixels from the screen's left */
    UInt32  y;            /**< top edge, in pixels from the screen's top */
    UInt32  width;        /**< width in pixels */
    UInt32  height;       /**< height in pixels */
    UInt32  colors[2];    /**< two colour words, passed to the daemon */
} Rectangle;

/** A screen point (8 bytes). */
typedef struct Point {
    UInt32 x;  /**< pixels from the screen's left edge */
    UInt32 y;  /**< pixels from the screen's top edge */
} Point;

#ifdef __cplusplus
}
#endif

#endif /* ZEL_BASETYPES_H */
