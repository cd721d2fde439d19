/*
 * Bytes.h - byte strings as the card file and the control channel write
 * them: hexadecimal, read by the rule of common/Hex.h (blanks and colons
 * allowed between bytes, never inside one).
 */
#ifndef ZEL_SIM_PICC_BYTES_H
#define ZEL_SIM_PICC_BYTES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <string.h> /* explicit_bzero */
#include <vector>

#include "Hex.h"

namespace zel::sim {

/* Storage that is wiped whenever it is given back: when its string ends,
 * grows into new storage, or is shrunk to fit. Card data, keys and APDUs
 * live in it, and the wipe is one the compiler cannot drop as a store to
 * memory about to be freed. @p Base gives and takes the storage. */
template <class T, class Base = std::allocator<T>>
struct WipingAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = WipingAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };
    WipingAllocator() = default;
    template <class U, class B>
    constexpr WipingAllocator(const WipingAllocator<U, B> &) noexcept
    {
    }
    T *allocate(std::size_t n) { return Base().allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept
    {
        explicit_bzero(p, n * sizeof(T));
        Base().deallocate(p, n);
    }
    template <class U, class B>
    bool operator==(const WipingAllocator<U, B> &) const noexcept
    {
        return true;
    }
};

/* The byte strings of cards: identifiers, APDUs and their answers, keys,
 * blocks. What a string holds stays until it ends or is wiped (wipe());
 * clear() alone leaves it in the storage. */
using ByteString = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

/* Wipes what @p bytes holds now, keeping its length. */
inline void wipe(ByteString &bytes)
{
    if (!bytes.empty())
        explicit_bzero(bytes.data(), bytes.size());
}

using zel::common::hexFault;
/* parseHex of common/Hex.h, into a byte string that wipes itself. */
bool parseHex(std::string_view text, ByteString &bytes);
std::string toHex(const std::uint8_t *data, std::size_t length);
inline std::string toHex(const ByteString &bytes) { return toHex(bytes.data(), bytes.size()); }

} // namespace zel::sim

#endif
