/* qzcatgen: the build's catalog generator.
 *
 *   qzcatgen container SOURCE OUTPUT.qzr
 *       builds the container of one catalog source.
 *   qzcatgen embed OUTPUT.cpp OUTPUT.bin LANG:CONTAINER.qzr ...
 *       puts the containers behind their tag blocks (named after the
 *       container files), as a file image and as a C++ source for the
 *       executable.
 *
 * Exit status 0 on success, 1 on any failure (with a message on stderr). */
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogs/tools/catalog_source.h"
#include "catalogs/tools/container.h"
#include "catalogs/tools/embedding.h"
#include "catalogs/tools/message_table.h"

namespace {

// Reads the whole file as raw bytes. An empty file is a success with empty content; false means
// that it could not be opened or that the stream broke while reading.
bool read_file(const std::string &path, std::string &content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

/* Writes through a temporary file and renames it, so that a failed run never
 * leaves a partial output that looks up to date. */
bool write_file(const std::string &path, const void *data, size_t size)
{
    // Placed next to the target, so the rename stays within one directory. Two runs writing the
    // same output at once would share this name.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        // Closed before the state is tested, because buffered data may reach the disk only now and
        // a full disk would otherwise go unnoticed.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Returns the exit status, so that a caller can report and leave in one statement.
int fail(const std::string &message)
{
    std::cerr << "qzcatgen: " << message << '\n';
    return 1;
}

int make_container(const std::string &source_path, const std::string &output_path)
{
    std::string text, error;
    if (!read_file(source_path, text))
        return fail("cannot read " + source_path);
    CatalogSource source;
    if (!parse_catalog_source(text, source, error))
        return fail(source_path + ": " + error);
    std::vector<uint8_t> utf8_table, latin1_table, container;
    // The order matters: the first call refuses a source without messages, so back() is reached
    // only when there is one. Evaluation stops at the first failure, whose text is then in error.
    // Both encodings must succeed, so a single character outside ISO-8859-1 fails the whole
    // container.
    if (!build_message_table(source, TableEncoding::Utf8, utf8_table, error) ||
        !build_message_table(source, TableEncoding::Latin1, latin1_table, error) ||
        !build_container(source.messages.back().id, utf8_table, latin1_table, container, error))
        return fail(source_path + ": " + error);
    if (!write_file(output_path, container.data(), container.size()))
        return fail("cannot write " + output_path);
    return 0;
}

// Accepts a non-empty string of ASCII letters, digits, '_', '.' and '-'. The explicit ranges keep
// the result independent of the locale.
bool plain_name(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

int make_embedding(const std::string &cpp_path, const std::string &bin_path,
                   const std::vector<std::string> &specs)
{
    std::vector<EmbeddedInput> inputs;
    for (const std::string &argument : specs) {
        // Splits at the first colon, so the path may contain others. From "de:out/a.qzr" come the
        // language "de", the path "out/a.qzr" and the name "a.qzr".
        const size_t colon = argument.find(':');
        if (colon == std::string::npos)
            return fail("expected LANG:CONTAINER, got " + argument);
        EmbeddedInput input;
        input.language = argument.substr(0, colon);
        const std::string path = argument.substr(colon + 1);
        const size_t slash = path.find_last_of('/');
        input.name = slash == std::string::npos ? path : path.substr(slash + 1);
        // Also catches an empty half: ":a.qzr" has no language, and "de:" or a path ending in '/'
        // leaves no name.
        if (!plain_name(input.language) || !plain_name(input.name))
            return fail("language and catalog name must be plain names: " + argument);
        std::string content;
        if (!read_file(path, content))
            return fail("cannot read " + path);
        input.container.assign(content.begin(), content.end());
        // The inputs keep the order of the command line, and the image and the C++ source are both
        // made from this one list.
        inputs.push_back(std::move(input));
    }
    std::vector<uint8_t> image;
    std::string error;
    if (!build_tagged_image(inputs, image, error))
        return fail(error);
    const std::string source = embedded_catalogs_source(inputs, image);
    // Both outputs are complete in memory before the first is written, so a bad argument or
    // container leaves the existing files alone. The two writes are separate, though: if the
    // second fails, the new image stays beside the old source.
    if (!write_file(bin_path, image.data(), image.size()))
        return fail("cannot write " + bin_path);
    if (!write_file(cpp_path, source.data(), source.size()))
        return fail("cannot write " + cpp_path);
    return 0;
}

// Returns 1 like any other failure, so a mistyped command line stops a build that checks the exit
// status.
int usage()
{
    std::cerr << "usage: qzcatgen container SOURCE OUTPUT.qzr\n"
                 "       qzcatgen embed OUTPUT.cpp OUTPUT.bin LANG:CONTAINER.qzr ...\n";
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Needs exactly two operands after the word, so an extra one leads to the usage text.
    if (args.size() == 3 && args[0] == "container")
        return make_container(args[1], args[2]);
    // Four arguments mean both outputs and at least one LANG:CONTAINER, so the list passed on is
    // never empty.
    if (args.size() >= 4 && args[0] == "embed")
        return make_embedding(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    return usage();
}
