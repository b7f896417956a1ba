/* Lays out message tables and catalog containers for the tests. */
#include "catalog_builder.h"

#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

ParsedMessage parse_notation(const std::string &notation)
{
    ParsedMessage parsed;
    for (size_t i = 0; i < notation.size(); ++i) {
        if (notation[i] == '<') {
            size_t close = notation.find('>', i);
            if (close != std::string::npos && close > i + 1 &&
                notation.find_first_not_of("0123456789", i + 1) == close) {
                uint32_t argument = static_cast<uint32_t>(std::stoul(notation.substr(i + 1, close - i - 1)));
                parsed.points.emplace_back(argument, static_cast<uint32_t>(parsed.text.size()));
                i = close;
                continue;
            }
        }
        parsed.text += notation[i];
    }
    return parsed;
}

void put_u32(Bytes &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const Bytes &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
    return value;
}

void append(Bytes &to, const Bytes &bytes)
{
    size_t at = to.size();
    to.resize(at + bytes.size());
    if (!bytes.empty())
        memcpy(to.data() + at, bytes.data(), bytes.size());
}

Bytes build_table(uint32_t highest_id, const std::vector<TestMessage> &messages)
{
    Bytes table((static_cast<size_t>(highest_id) + 1) * 16, 0);
    for (const TestMessage &message : messages) {
        ParsedMessage parsed = parse_notation(message.notation);
        size_t slot = static_cast<size_t>(message.id) * 16;
        size_t offset = table.size();
        auto length = static_cast<uint32_t>(parsed.text.size());
        put_u32(table, slot, static_cast<uint32_t>(offset));
        put_u32(table, slot + 4, length);
        put_u32(table, slot + 8, length);
        put_u32(table, slot + 12, static_cast<uint32_t>(parsed.points.size()));
        table.insert(table.end(), parsed.text.begin(), parsed.text.end());
        table.resize(table.size() + parsed.points.size() * 8 + 4, 0);
        size_t at = offset + length;
        for (const auto &[argument, position] : parsed.points) {
            put_u32(table, at, argument);
            put_u32(table, at + 4, position);
            at += 8;
        }
    }
    return table;
}

namespace {
Bytes compress_bytes(const Bytes &data)
{
    uLongf size = compressBound(data.size());
    Bytes out(size);
    if (compress(out.data(), &size, data.data(), data.size()) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}
} // namespace

Bytes build_container(const Bytes &table, uint32_t highest_id)
{
    Bytes blob = compress_bytes(table);
    Bytes container(36, 0);
    container[1] = 'Q';
    container[2] = 'Z';
    container[3] = 'R';
    put_u32(container, 4, 2);
    put_u32(container, 8, highest_id);
    put_u32(container, 12, 36);
    put_u32(container, 16, static_cast<uint32_t>(blob.size()));
    put_u32(container, 20, static_cast<uint32_t>(table.size()));
    put_u32(container, 24, static_cast<uint32_t>(36 + blob.size()));
    put_u32(container, 28, static_cast<uint32_t>(blob.size()));
    put_u32(container, 32, static_cast<uint32_t>(table.size()));
    append(container, blob);
    append(container, blob);
    return container;
}

Bytes tag_block(const std::string &name)
{
    Bytes block(name.size() + 5 > 32 ? name.size() + 5 : 32, 0);
    memcpy(block.data(), "QZR:", 4);
    memcpy(block.data() + 4, name.data(), name.size());
    return block;
}

TableHandle::TableHandle(const Bytes &table, uint32_t highest_id, const char *codeset)
{
    handle_.kind = QZMRES_KIND_TABLE;
    handle_.table = static_cast<uint8_t *>(malloc(table.empty() ? 1 : table.size()));
    if (!table.empty())
        memcpy(handle_.table, table.data(), table.size());
    handle_.highest_id = highest_id;
    handle_.codeset = codeset != nullptr ? strdup(codeset) : nullptr;
    handle_.table_size = table.size();
}

TableHandle::~TableHandle()
{
    free(handle_.table);
    free(handle_.codeset);
}

TempFile::TempFile(const Bytes &contents)
{
    const char *dir = getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/qzmres-test-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    path_ = pattern;
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("write failed");
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

TempFile::~TempFile()
{
    unlink(path_.c_str());
}
