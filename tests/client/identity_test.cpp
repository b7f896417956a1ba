/* The check after the identity switch: run in a child process that takes up
 * a prepared identity (correct, or with a leftover of root's), it must accept
 * only a complete switch. Needs root to prepare the identities. */
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "client/identity.h"

namespace {

constexpr uid_t TARGET_UID = 65534;
constexpr gid_t TARGET_GID = 65534;

/* How a child leaves root behind before the check. */
enum class Preparation {
    FULL_SWITCH,            /* setgroups([gid]), setgid, setuid: all done */
    NO_SWITCH,              /* still root */
    EFFECTIVE_ONLY,         /* setresuid keeps root as the saved user ID */
    GROUP_KEPT,             /* user switched, group still root's */
    SUPPLEMENTARY_LEFT,     /* a further supplementary group stays */
    NO_SUPPLEMENTARY_GROUP, /* setgroups([]): nothing left, also fine */
};

bool prepare(Preparation preparation)
{
    const gid_t target_only[] = {TARGET_GID};
    const gid_t with_extra[] = {TARGET_GID, 2};
    switch (preparation) {
    case Preparation::FULL_SWITCH:
        return setgroups(1, target_only) == 0 && setgid(TARGET_GID) == 0 && setuid(TARGET_UID) == 0;
    case Preparation::NO_SWITCH:
        return true;
    case Preparation::EFFECTIVE_ONLY:
        return setgroups(1, target_only) == 0 && setgid(TARGET_GID) == 0 &&
               setresuid(TARGET_UID, TARGET_UID, 0) == 0;
    case Preparation::GROUP_KEPT:
        return setgroups(1, target_only) == 0 && setuid(TARGET_UID) == 0;
    case Preparation::SUPPLEMENTARY_LEFT:
        return setgroups(2, with_extra) == 0 && setgid(TARGET_GID) == 0 && setuid(TARGET_UID) == 0;
    case Preparation::NO_SUPPLEMENTARY_GROUP:
        return setgroups(0, nullptr) == 0 && setgid(TARGET_GID) == 0 && setuid(TARGET_UID) == 0;
    }
    return false;
}

/* The child's exit status: 0 accepted, 1 refused as an identity surprise,
 * 2 refused for another reason, 3 the preparation failed. */
int check_in_child(Preparation preparation)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (!prepare(preparation))
            _exit(3);
        const char *failed_call = nullptr;
        int errnum = 0;
        if (verify_identity(TARGET_UID, TARGET_GID, &failed_call, &errnum) == 0)
            _exit(0);
        _exit(failed_call != nullptr && strcmp(failed_call, "identity check") == 0 ? 1 : 2);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(IdentityCheck, AcceptsOnlyACompleteSwitch)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "preparing the identities needs root";
    const struct {
        const char *name;
        Preparation preparation;
        int outcome;
    } cases[] = {
        {"full switch", Preparation::FULL_SWITCH, 0},
        {"no supplementary group", Preparation::NO_SUPPLEMENTARY_GROUP, 0},
        {"still root", Preparation::NO_SWITCH, 1},
        {"root kept as saved user ID", Preparation::EFFECTIVE_ONLY, 1},
        {"root's group kept", Preparation::GROUP_KEPT, 1},
        {"supplementary group left", Preparation::SUPPLEMENTARY_LEFT, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_in_child(c.preparation), c.outcome);
    }
}

} // namespace
