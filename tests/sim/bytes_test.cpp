/*
 * bytes_test.cpp - the card data's byte strings wipe the storage they
 * give back: at their end, when they grow into new storage, and when
 * they are shrunk to fit.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "Bytes.h"

namespace zel::sim {
namespace {

/* What the storage held when it was given back, one entry a buffer. */
std::vector<std::vector<std::uint8_t>> givenBack;

template <class T>
struct Recording : std::allocator<T> {
    void deallocate(T *p, std::size_t n)
    {
        auto *bytes = reinterpret_cast<std::uint8_t *>(p);
        givenBack.emplace_back(bytes, bytes + n * sizeof(T));
        std::allocator<T>::deallocate(p, n);
    }
};
using Probe = std::vector<std::uint8_t, WipingAllocator<std::uint8_t, Recording<std::uint8_t>>>;

bool allZero(const std::vector<std::uint8_t> &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(Bytes, StorageGivenBackHoldsNoCardData)
{
    struct Case {
        const char *what;
        void (*use)(Probe &);
    };
    const Case cases[] = {
        {"the end", [](Probe &) {}},
        {"growth", [](Probe &b) { b.resize(b.capacity() + 1, 0xA5); }},
        {"a shrink to fit", [](Probe &b) { b.resize(1), b.shrink_to_fit(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        givenBack.clear();
        {
            Probe bytes(16, 0xA5);
            c.use(bytes);
        }
        ASSERT_FALSE(givenBack.empty());
        for (const auto &buffer : givenBack)
            EXPECT_TRUE(allZero(buffer));
    }
}

TEST(Bytes, WipeClearsWhatTheStringHoldsAndKeepsItsLength)
{
    ByteString key(6, 0xA5);
    wipe(key);
    EXPECT_EQ(key, ByteString(6, 0));
    ByteString parsed;
    ASSERT_TRUE(parseHex("A0A1A2", parsed));
    EXPECT_EQ(parsed, (ByteString{0xA0, 0xA1, 0xA2}));
}

} // namespace
} // namespace zel::sim
