/* The floor of the client's start-up: a C++ program that prints one line and
 * links the libraries the client links (gSOAP's C++ runtime with the
 * protocol's serialisers that it calls back, zlib, the C++ standard
 * library), so that it pays the same loading and relocation. It takes the
 * address of a function of the session and of zlib, which keeps every
 * library needed whatever the linker's --as-needed says. */
#include "protocol/qmsession.h"

#include <zlib.h>

#include <cstdio>
#include <string>

namespace {

void (*volatile keep_session)(QmSession *) = session_destroy;
const char *(*volatile keep_zlib)() = zlibVersion;

} // namespace

int main()
{
    const std::string line = "1.0.0.26\n";
    return std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
