/*
 * text_table.h - a table of constant texts without a pointer per text.
 *
 * An array of `const char *` in a shared library costs a relocation per
 * entry (24 bytes each on x86_64, in a segment of its own that is padded
 * to a page) and a pointer in writable-then-protected data. A TextTable is
 * the texts end to end in one array and the offset of each: plain
 * read-only data that the loader never touches. It is built at compile
 * time from a list of literals, which itself is never emitted.
 */
#ifndef ZEL_CORE_TEXT_TABLE_H
#define ZEL_CORE_TEXT_TABLE_H

#include <cstddef>
#include <cstdint>

namespace zel::core {

template <size_t Count, size_t Bytes>
struct TextTable {
    char text[Bytes];
    uint16_t offset[Count];

    constexpr const char *operator[](size_t i) const { return text + offset[i]; }
    static constexpr size_t size() { return Count; }
};

/* Bytes of every text of @p texts, terminators included. */
template <size_t Count>
consteval size_t textBytes(const char *const (&texts)[Count])
{
    size_t n = 0;
    for (const char *t : texts) {
        while (*t++)
            n++;
        n++;
    }
    return n;
}

template <size_t Count, size_t Bytes>
consteval TextTable<Count, Bytes> makeTextTable(const char *const (&texts)[Count])
{
    static_assert(Bytes <= UINT16_MAX, "offsets are 16 bits");
    TextTable<Count, Bytes> table{};
    size_t at = 0;
    for (size_t i = 0; i < Count; i++) {
        table.offset[i] = static_cast<uint16_t>(at);
        for (const char *t = texts[i]; *t; t++)
            table.text[at++] = *t;
        table.text[at++] = '\0';
    }
    return table;
}

} // namespace zel::core

/* The TextTable of a constexpr array of literals. */
#define ZEL_TEXT_TABLE(list)                                                      \
    ::zel::core::makeTextTable<sizeof(list) / sizeof((list)[0]),                  \
                               ::zel::core::textBytes(list)>(list)

#endif /* ZEL_CORE_TEXT_TABLE_H */
