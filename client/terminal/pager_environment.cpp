/* The clean environment of a pager under the service account, and the
 * lookup of its program along the administrator's PATH. */
#include "client/terminal/pager_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

// Prepares what a pager needs when it is started by execve with an environment of its own: a list
// of NAME=value strings and the path of the program. prepare_launch in pager.cpp calls both
// functions before the fork, so the child has neither to search nor to build strings. They share
// no state, and the search follows the PATH passed in, not the fixed one below, which only the
// started pager sees.
const char *const SERVICE_ACCOUNT_PATH = "/usr/local/bin:/usr/bin:/bin";

namespace {

/* The variables a pager needs for its screen, its language and its options. */
bool kept(std::string_view name)
{
    static constexpr std::string_view KEPT[] = {"TERM", "LANG", "LINES", "COLUMNS", "LESS", "MORE"};
    for (const std::string_view k : KEPT)
        if (name == k)
            return true;
    // The length test refuses a bare "LC_"; "LC_ALL" passes.
    return name.size() > 3 && name.substr(0, 3) == "LC_";
}

bool is_executable_file(const std::string &path)
{
    struct stat info;
    // Directories can carry execute permission too, hence the S_ISREG test; access checks against
    // the real user id, not the effective one.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::vector<std::string> service_account_environment(const char *const *environment,
                                                     const struct passwd *account)
{
    std::vector<std::string> result;
    // These views point into the caller's environment, so they stay valid while result grows.
    std::vector<std::string_view> seen;
    for (const char *const *entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const char *equals = std::strchr(*entry, '=');
        if (equals == nullptr)
            continue;
        const std::string_view name(*entry, static_cast<size_t>(equals - *entry));
        if (!kept(name))
            continue;
        // The first of several equal names wins: TERM=xterm followed by TERM=vt100 leaves
        // TERM=xterm.
        bool again = false;
        for (const std::string_view earlier : seen)
            again = again || earlier == name;
        if (again)
            continue;
        seen.push_back(name);
        result.emplace_back(*entry);
    }
    // kept refuses PATH, HOME, USER, LOGNAME and SHELL, so the entries added from here on cannot
    // duplicate a copied one.
    result.push_back(std::string("PATH=") + SERVICE_ACCOUNT_PATH);
    if (account == nullptr) {
        result.emplace_back("HOME=/");
        return result;
    }
    result.push_back(std::string("HOME=") + (account->pw_dir ? account->pw_dir : "/"));
    result.push_back(std::string("USER=") + account->pw_name);
    result.push_back(std::string("LOGNAME=") + account->pw_name);
    result.push_back(std::string("SHELL=") +
                     (account->pw_shell && *account->pw_shell ? account->pw_shell : "/bin/sh"));
    return result;
}

std::string find_program(const char *program, const char *search_path)
{
    if (program == nullptr)
        return {};
    // As with execvp, a name containing a slash is not searched for.
    if (*program == '\0' || std::strchr(program, '/') != nullptr)
        return program;
    std::string path_list;
    if (search_path != nullptr) {
        path_list = search_path;
    } else {
        const size_t size = confstr(_CS_PATH, nullptr, 0);
        path_list.resize(size);
        if (size > 0) {
            confstr(_CS_PATH, path_list.data(), size);
            // confstr's size counts the terminating null, which must not become part of the last
            // directory.
            path_list.resize(size - 1);
        }
    }
    size_t start = 0;
    for (;;) {
        // "/a::/b" yields "/a", "" and "/b" in turn; the last entry has no colon after it.
        const size_t end = path_list.find(':', start);
        std::string directory =
            path_list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        /* An empty entry is the current directory, as for execvp. */
        const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + program;
        if (is_executable_file(candidate))
            return candidate;
        if (end == std::string::npos)
            return program;
        start = end + 1;
    }
}
