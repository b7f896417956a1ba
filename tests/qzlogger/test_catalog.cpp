/* Builds the in-memory message table of the logging tests. */
#include "test_catalog.h"

#include <utility>

namespace {

// Stores value low byte first, whatever the byte order of the host: 0x01020304 becomes 04 03 02
// 01. The four bytes from at onwards must already exist, because the table is not grown here.
void put_le32(std::vector<uint8_t> &table, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        table[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void append_le32(std::vector<uint8_t> &table, uint32_t value)
{
    table.resize(table.size() + 4);
    put_le32(table, table.size() - 4, value);
}

} // namespace

// The table starts as zeroed slots for the ids 0 to highest_id, so highest_id 2 gives 48 bytes,
// and an id without a message keeps an all-zero slot. Each message id must be at most highest_id,
// since its slot is written by plain indexing.
TestCatalog::TestCatalog(unsigned highest_id, const std::vector<TestMessage> &messages)
    : table_((static_cast<size_t>(highest_id) + 1) * 16, 0)
{
    for (const TestMessage &message : messages) {
        std::string stored;
        std::vector<std::pair<uint32_t, uint32_t>> points;
        for (size_t i = 0; i < message.text.size(); ++i) {
            char c = message.text[i];
            // The marker is left out of the stored text and its position counts the bytes stored
            // so far: "a%1b" stores "ab" with the point (1, 1). A '%' before anything else, or at
            // the end, stays as text.
            if (c == '%' && i + 1 < message.text.size() && message.text[i + 1] >= '1' &&
                message.text[i + 1] <= '9') {
                points.emplace_back(static_cast<uint32_t>(message.text[i + 1] - '0'),
                                    static_cast<uint32_t>(stored.size()));
                ++i;
            } else {
                stored += c;
            }
        }
        const size_t offset = table_.size();
        table_.insert(table_.end(), stored.begin(), stored.end());
        for (const auto &[argument, position] : points) {
            append_le32(table_, argument);
            append_le32(table_, position);
        }
        // Argument numbers run from 1 to 9, so a zero can end the list.
        append_le32(table_, 0);

        const size_t slot = static_cast<size_t>(message.id) * 16;
        put_le32(table_, slot, static_cast<uint32_t>(offset));
        put_le32(table_, slot + 4, static_cast<uint32_t>(stored.size()));
        put_le32(table_, slot + 8, static_cast<uint32_t>(stored.size()));
        put_le32(table_, slot + 12, static_cast<uint32_t>(points.size()));
    }
    // The address is taken only after the last insertion, because growing the vector may move its
    // storage.
    handle_.kind = QZMRES_KIND_TABLE;
    handle_.table = table_.data();
    handle_.highest_id = highest_id;
    handle_.codeset = nullptr;
    handle_.table_size = table_.size();
}
