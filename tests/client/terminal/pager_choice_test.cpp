/* Which pager `view` picks: PAGER when set, else the first candidate that is
 * an executable regular file, with links followed. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "client/terminal/pager_choice.h"

namespace fs = std::filesystem;

namespace {

// Builds a temporary directory with one entry for each kind of candidate, then asks
// choose_pager_candidate to pick from lists of names in it. choose turns names into paths and the
// returned pointer back into an index, so PagerChoice can state a case as a list and a number. The
// last test does without the directory and checks how PAGER and the default candidates work
// together, putting the variable back at the end.
class PagerCandidates : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/qz-pager-choice-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        make_file("all_exec", 0755);
        make_file("owner_exec", 0700);
        // Executable for the group but not for the owner. A case expects it to be chosen, so a
        // single execute bit is enough, whoever it is for.
        make_file("group_exec", 0610);
        make_file("other_exec", 0601);
        make_file("no_exec", 0644);
        fs::create_directory(dir_ / "directory");
        fs::create_symlink(dir_ / "all_exec", dir_ / "link_to_exec");
        fs::create_symlink(dir_ / "no_exec", dir_ / "link_to_no_exec");
        fs::create_symlink(dir_ / "directory", dir_ / "link_to_directory");
        fs::create_symlink(dir_ / "gone", dir_ / "dangling_link");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void make_file(const char *name, mode_t mode)
    {
        const fs::path path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n";
        // The stream creates the file without execute bits, so the mode is set afterwards, which
        // also keeps the umask out of it.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    /* The index of the chosen candidate, -1 for none. */
    int choose(const std::vector<std::string> &names)
    {
        std::vector<std::string> paths;
        for (const auto &n : names)
            paths.push_back((dir_ / n).string());
        // Pointers are taken only once paths is complete: growing that vector could move its
        // strings and leave them dangling.
        std::vector<const char *> candidates;
        for (const auto &p : paths)
            candidates.push_back(p.c_str());
        const char *chosen = choose_pager_candidate(candidates.data(), candidates.size());
        // Compares addresses, not text: the choice must be one of the pointers passed in.
        for (size_t i = 0; i < candidates.size(); ++i)
            if (chosen == candidates[i])
                return static_cast<int>(i);
        EXPECT_EQ(chosen, nullptr) << "chose something that was not a candidate";
        return -1;
    }

    fs::path dir_;
};

struct ChoiceCase {
    std::vector<std::string> candidates;
    int chosen;
};

void PrintTo(const ChoiceCase &c, std::ostream *os)
{
    *os << '[';
    for (const auto &name : c.candidates)
        *os << ' ' << name;
    *os << " ]";
}

class PagerChoice : public PagerCandidates, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(PagerChoice, FirstExecutableRegularFile)
{
    EXPECT_EQ(choose(GetParam().candidates), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, PagerChoice,
    ::testing::Values(ChoiceCase{{"all_exec", "owner_exec"}, 0}, ChoiceCase{{"missing", "all_exec"}, 1},
                      ChoiceCase{{"no_exec", "all_exec"}, 1}, ChoiceCase{{"directory", "owner_exec"}, 1},
                      ChoiceCase{{"group_exec"}, 0}, ChoiceCase{{"other_exec"}, 0},
                      ChoiceCase{{"link_to_exec", "all_exec"}, 0},
                      ChoiceCase{{"link_to_no_exec", "all_exec"}, 1},
                      ChoiceCase{{"link_to_directory", "dangling_link", "owner_exec"}, 2},
                      ChoiceCase{{"missing", "no_exec", "directory"}, -1}, ChoiceCase{{}, -1}));

TEST(PagerProgram, PagerVariableWinsEvenWhenEmpty)
{
    const char *old = std::getenv("PAGER");
    const std::string saved = old ? old : "";
    for (const char *value : {"", "less -R", "/no/such/pager"}) {
        setenv("PAGER", value, 1);
        const char *chosen = choose_pager_program();
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen, value);
    }
    unsetenv("PAGER");
    // This compares pointers too, and holds also where no default pager is installed and both
    // sides are null.
    EXPECT_EQ(choose_pager_program(),
              choose_pager_candidate(pager_default_candidates, pager_default_candidate_count));
    if (old)
        setenv("PAGER", saved.c_str(), 1);
}

} // namespace
