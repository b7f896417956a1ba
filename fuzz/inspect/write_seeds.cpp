/* Writes the unit tests' e-mails into the folder named by the argument, one
 * file each, as seeds of the inspector's fuzz target. */
#include <cstdio>
#include <string>

#include "messages.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const struct {
        const char *name;
        std::string bytes;
    } seeds[] = {
        {"mixed", mixed_message()},
        {"encoded_names", encoded_names_message()},
        {"forwarded", forwarded_message()},
        {"phishing", phishing_message()},
        {"unclosed", unclosed_message()},
        {"nested_40", nested_message(40)},
        {"many_parts", many_parts_message(30)},
        {"plain", plain_message(5)},
    };
    for (const auto &seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return 1;
        const bool written = std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), file) == seed.bytes.size();
        if (std::fclose(file) != 0 || !written)
            return 1;
    }
    return 0;
}
