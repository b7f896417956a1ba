/* Message table layout, all numbers 32-bit little-endian: a 16-byte slot per
 * id (text offset, length, length again, number of insertion points; all
 * zero for an id without a message), then the texts in id order, each
 * directly followed by its (argument number, position) pairs and a 0. */
#include "catalogs/tools/message_table.h"

#include <cstddef>
#include <limits>

#include "messages/catalog_layout.h"

namespace {

namespace layout = catalog_layout;

// Grows the vector before writing into its new tail. The resize may move the storage, so a pointer
// into the vector taken earlier must not be used after this call.
void append_u32(std::vector<uint8_t> &out, uint32_t value)
{
    out.resize(out.size() + 4);
    layout::write_le32(out.data() + out.size() - 4, value);
}

/* The message text and insertion points in the table's encoding. */
bool encode_message(const SourceMessage &message, TableEncoding encoding, std::string &text,
                    std::vector<InsertionPoint> &points)
{
    if (encoding == TableEncoding::Utf8) {
        text = message.text;
        points = message.points;
        return true;
    }
    // The caller reuses both outputs from message to message, and this branch only appends to
    // them.
    text.clear();
    points.clear();
    size_t from = 0;
    std::string piece;
    for (const InsertionPoint &point : message.points) {
        // Converts the text in pieces cut at the insertion points. Positions must rise and lie
        // between characters: a smaller one would wrap the subtraction, and a piece ending in a
        // lead byte fails to convert.
        if (!utf8_to_latin1(message.text.substr(from, point.position - from), piece))
            return false;
        text += piece;
        // The length so far is the point's position in the new encoding. For bytes C3 A9 3A 20
        // with a point at 4, the piece shrinks to three bytes and the point moves to 3.
        points.push_back(InsertionPoint{point.argument, static_cast<uint32_t>(text.size())});
        from = point.position;
    }
    if (!utf8_to_latin1(message.text.substr(from), piece))
        return false;
    text += piece;
    return true;
}

} // namespace

bool utf8_to_latin1(const std::string &utf8, std::string &latin1)
{
    // Cleared before the input is read, so the two arguments must be different strings. After a
    // failure it holds the part converted so far.
    latin1.clear();
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            latin1 += static_cast<char>(b);
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
            const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
            // Lead bytes C2 and C3 cover U+0080 to U+00FF. C3 A9 gives C0 | 29 = E9.
            latin1 += static_cast<char>(((b & 0x03) << 6) | (b1 & 0x3F));
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

bool build_message_table(const CatalogSource &source, TableEncoding encoding, std::vector<uint8_t> &table,
                         std::string &error)
{
    table.clear();
    if (source.messages.empty()) {
        error = "the catalog has no messages";
        return false;
    }
    // Takes the last message's id as the highest, so the messages must be in ascending id order.
    const uint64_t highest = source.messages.back().id;
    // Computed in 64 bits, so that neither the + 1 nor the product wraps before the limit is
    // tested.
    const uint64_t slots_size = (highest + 1) * layout::SLOT_SIZE;
    if (slots_size > std::numeric_limits<uint32_t>::max()) {
        error = "the highest id is too large";
        return false;
    }
    // The zero fill is what marks ids without a message, since the loop writes only the slots of
    // those present.
    table.assign(static_cast<size_t>(slots_size), 0);
    std::string text;
    std::vector<InsertionPoint> points;
    for (const SourceMessage &message : source.messages) {
        if (!encode_message(message, encoding, text, points)) {
            error = "message " + std::to_string(message.id) + " has a character without an ISO-8859-1 form";
            return false;
        }
        // Checked before the message is added, so the 32-bit casts below lose nothing.
        const uint64_t needed =
            table.size() + text.size() + layout::POINT_SIZE * points.size() + layout::POINTS_END_SIZE;
        if (needed > std::numeric_limits<uint32_t>::max()) {
            error = "the message table would exceed 4 GiB";
            return false;
        }
        // Worked out anew for each message and used only before the insert below, which may move
        // the table.
        uint8_t *slot = table.data() + static_cast<size_t>(message.id) * layout::SLOT_SIZE;
        const auto offset = static_cast<uint32_t>(table.size());
        const auto length = static_cast<uint32_t>(text.size());
        layout::write_le32(slot + layout::SLOT_TEXT_OFFSET, offset);
        layout::write_le32(slot + layout::SLOT_LENGTH, length);
        layout::write_le32(slot + layout::SLOT_LENGTH_AGAIN, length);
        layout::write_le32(slot + layout::SLOT_POINT_COUNT, static_cast<uint32_t>(points.size()));
        table.insert(table.end(), text.begin(), text.end());
        for (const InsertionPoint &point : points) {
            append_u32(table, point.argument);
            append_u32(table, point.position);
        }
        // Ends the pairs, and is written even when there are none. A lone message with id 1 and
        // text "Hi" has its text at 32, after two slots, and makes a table of 38 bytes.
        append_u32(table, 0);
    }
    return true;
}
