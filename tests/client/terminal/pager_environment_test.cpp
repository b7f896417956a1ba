/* The environment of a pager under the service account: what the pager
 * needs of the administrator's, the account's own HOME, USER, LOGNAME and
 * SHELL, a fixed PATH, and nothing else; and the lookup of its program
 * along the administrator's PATH before that PATH is left behind. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/terminal/pager_environment.h"

namespace fs = std::filesystem;

namespace {

// Two independent groups of checks, neither of which starts a pager. The parameterised group hands
// service_account_environment a null-terminated array made from a case's strings, with or without
// a passwd entry, and compares the returned list with the expected one, order included. The other
// group builds a small tree of folders under /tmp in SetUp, asks find_program for names along
// search paths made of them, and removes the tree in TearDown.
struct EnvironmentCase {
    const char *name;
    std::vector<const char *> administrators;
    bool with_account;
    std::vector<std::string> pagers;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failure
// messages; without it the struct would appear as raw bytes.
void PrintTo(const EnvironmentCase &c, std::ostream *os)
{
    *os << c.name;
}

// The struct is returned by value but carries only pointers, so the strings are static to outlive
// the call. They are arrays because the passwd fields are pointers to non-const char.
struct passwd service_account()
{
    static char name[] = "qzsvc";
    static char home[] = "/var/lib/qzsvc";
    static char shell[] = "/usr/sbin/nologin";
    struct passwd account {};
    account.pw_name = name;
    account.pw_dir = home;
    account.pw_shell = shell;
    account.pw_uid = 998;
    return account;
}

// The tests compare whole lists, so the order here is part of what is expected. It must stay
// defined above ENVIRONMENT_CASES, whose initialisers copy from it through with_tail.
const std::vector<std::string> ACCOUNT_TAIL = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/var/lib/qzsvc",
                                               "USER=qzsvc", "LOGNAME=qzsvc", "SHELL=/usr/sbin/nologin"};

// Takes the list by value and appends to that copy: {"TERM=first"} becomes six entries, TERM first
// and the account's five after it.
std::vector<std::string> with_tail(std::vector<std::string> kept)
{
    kept.insert(kept.end(), ACCOUNT_TAIL.begin(), ACCOUNT_TAIL.end());
    return kept;
}

class PagerEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(PagerEnvironment, KeepsWhatThePagerNeedsAndTheAccountsOwn)
{
    const EnvironmentCase &c = GetParam();
    std::vector<const char *> environment = c.administrators;
    // The array ends with a null pointer, as environ does; for the empty case that pointer is its
    // only element.
    environment.push_back(nullptr);
    const struct passwd account = service_account();
    EXPECT_EQ(service_account_environment(environment.data(), c.with_account ? &account : nullptr), c.pagers);
}

// Some entries are near misses: LANGUAGE, LC and LESSKEY resemble LANG, LC_ALL and LESS but are
// expected to be dropped. BROKEN has no equals sign. Without an account HOME becomes / and there
// is no USER, LOGNAME or SHELL.
const EnvironmentCase ENVIRONMENT_CASES[] = {
    {"root's secrets, home and programs stay behind",
     {"SECRET_TOKEN=s3cr3t", "HOME=/root", "USER=root", "LOGNAME=root", "SHELL=/bin/bash",
      "PATH=/root/bin:/usr/bin", "LESSOPEN=|lesspipe %s", "LESSSECURE=0", "VISUAL=vi", "EDITOR=ed",
      "LD_PRELOAD=/tmp/x.so", "SUDO_USER=alice", "TERM=xterm-256color", "MAIL=/var/mail/root"},
     true,
     with_tail({"TERM=xterm-256color"})},
    {"screen, language and the pagers' options pass in their order",
     {"LC_ALL=de_DE.UTF-8", "LESS=-R", "LANG=C.UTF-8", "COLUMNS=132", "LC_MESSAGES=C", "MORE=-d", "LINES=50",
      "TERM=linux", "LANGUAGE=de", "LC=x", "LESSKEY=/root/.less"},
     true,
     with_tail({"LC_ALL=de_DE.UTF-8", "LESS=-R", "LANG=C.UTF-8", "COLUMNS=132", "LC_MESSAGES=C", "MORE=-d",
                "LINES=50", "TERM=linux"})},
    {"the first of a name given twice",
     {"TERM=first", "TERM=second", "BROKEN"},
     true,
     with_tail({"TERM=first"})},
    {"an empty environment", {}, true, ACCOUNT_TAIL},
    {"an account without an entry",
     {"TERM=xterm", "HOME=/root"},
     false,
     {"TERM=xterm", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/"}},
};

// GoogleTest accepts only letters, digits and underscores in a test name, so every other byte
// becomes an underscore. Two case names that differ only in such bytes would collide.
std::string name_of(const ::testing::TestParamInfo<EnvironmentCase> &info)
{
    std::string name;
    for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PagerEnvironment, ::testing::ValuesIn(ENVIRONMENT_CASES), name_of);

class ProgramLookup : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qz-pager-lookup-XXXXXX";
        // mkdtemp writes the final name over the X characters, hence the local array. If it fails,
        // the assertion leaves SetUp before root_ is set and the test body is not run.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char *folder : {"a", "b", "c"})
            fs::create_directory(root_ / folder);
        make("a/viewer", 0644); /* not executable */
        make("b/viewer", 0755); /* the one execvp runs */
        make("c/viewer", 0755); /* later along the path */
        fs::create_directory(root_ / "a" / "dir-pager");
        make("c/dir-pager", 0755);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The temporary stream closes the file at the end of its statement. chmod then sets the mode
    // exactly, whatever the umask took away at creation.
    void make(const char *name, mode_t mode) const
    {
        std::ofstream(root_ / name) << "#!/bin/sh\n";
        chmod((root_ / name).c_str(), mode);
    }
    std::string at(const char *name) const { return (root_ / name).string(); }

    fs::path root_;
};

TEST_F(ProgramLookup, FindsWhatExecvpWouldRun)
{
    const std::string path = at("a") + ":" + at("b") + ":" + at("c");
    struct LookupCase {
        std::string program;
        std::string search_path;
        std::string found;
    };
    const LookupCase cases[] = {
        {"viewer", path, at("b/viewer")},       /* the first executable regular file */
        {"dir-pager", path, at("c/dir-pager")}, /* a folder of that name is passed over */
        {"missing", path, "missing"},           /* left as it is: the start fails */
        {at("a/viewer"), path, at("a/viewer")}, /* a path is taken as it is */
        {"", path, ""},                         /* so is an empty name */
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.program + " along " + c.search_path);
        EXPECT_EQ(find_program(c.program.c_str(), c.search_path.c_str()), c.found);
    }
}

TEST_F(ProgramLookup, AnEmptyEntryIsTheCurrentFolder)
{
    // The current folder belongs to the whole process, so it is put back before the expectation
    // and before TearDown deletes the folder.
    const fs::path before = fs::current_path();
    fs::current_path(root_ / "b");
    // The leading colon makes an empty first entry. c/viewer is executable too, so a lookup that
    // skipped the empty entry would return that path instead of ./viewer.
    std::string search_path = ":";
    search_path += at("c");
    const std::string found = find_program("viewer", search_path.c_str());
    fs::current_path(before);
    EXPECT_EQ(found, "./viewer");
}

} // namespace
