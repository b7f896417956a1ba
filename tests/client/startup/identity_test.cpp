/* The check after the identity switch: run in a child process that takes up
 * a prepared identity (correct, or with a leftover of root's), it must accept
 * only a complete switch (needs root to prepare the identities); and, through
 * stand-ins for the system calls, its verdict on each part of an identity
 * that a test process could not take up. */
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "client/startup/identity.h"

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

/* The verdict on identities a test process cannot take up, reported by
 * stand-ins for the system calls. */
struct FakeIdentity {
    uid_t uids[3];             /* real, effective, saved */
    gid_t gids[3];             /* real, effective, saved */
    std::vector<gid_t> groups; /* supplementary groups */
    bool root_regainable;      /* setuid(0) would succeed */
    int failing_errno;         /* with failing_call: that call fails with it */
    const char *failing_call;  /* "getresuid", "getresgid", "getgroups" or null */
};

FakeIdentity fake;
int become_user_calls = 0;

bool fails(const char *call)
{
    if (fake.failing_call == nullptr || strcmp(fake.failing_call, call) != 0)
        return false;
    errno = fake.failing_errno;
    return true;
}

int fake_get_user_ids(uid_t *real, uid_t *effective, uid_t *saved)
{
    if (fails("getresuid"))
        return -1;
    *real = fake.uids[0];
    *effective = fake.uids[1];
    *saved = fake.uids[2];
    return 0;
}

int fake_get_group_ids(gid_t *real, gid_t *effective, gid_t *saved)
{
    if (fails("getresgid"))
        return -1;
    *real = fake.gids[0];
    *effective = fake.gids[1];
    *saved = fake.gids[2];
    return 0;
}

int fake_get_groups(int size, gid_t *list)
{
    if (fails("getgroups"))
        return -1;
    const int count = static_cast<int>(fake.groups.size());
    if (size == 0)
        return count;
    if (size < count) {
        errno = EINVAL;
        return -1;
    }
    std::copy(fake.groups.begin(), fake.groups.end(), list);
    return count;
}

int fake_become_user(uid_t)
{
    ++become_user_calls;
    if (fake.root_regainable)
        return 0;
    errno = EPERM;
    return -1;
}

const IdentityCalls FAKE_CALLS = {fake_get_user_ids, fake_get_group_ids, fake_get_groups, fake_become_user};

TEST(IdentityCheck, VerdictOnEachPartOfTheIdentity)
{
    constexpr uid_t U = TARGET_UID;
    constexpr gid_t G = TARGET_GID;
    const struct {
        const char *name;
        FakeIdentity identity;
        uid_t target_uid;
        int result;
        const char *failed_call; /* with result -1 */
        int errnum;
    } cases[] = {
        {"complete switch", {{U, U, U}, {G, G, G}, {G}, false, 0, nullptr}, U, 0, nullptr, 0},
        {"no supplementary group", {{U, U, U}, {G, G, G}, {}, false, 0, nullptr}, U, 0, nullptr, 0},
        {"only the saved user ID left",
         {{U, U, 1000}, {G, G, G}, {G}, false, 0, nullptr},
         U,
         -1,
         "identity check",
         EPERM},
        {"only the saved group ID left",
         {{U, U, U}, {G, G, 0}, {G}, false, 0, nullptr},
         U,
         -1,
         "identity check",
         EPERM},
        {"only the effective user ID left",
         {{U, 0, U}, {G, G, G}, {G}, false, 0, nullptr},
         U,
         -1,
         "identity check",
         EPERM},
        {"only the last supplementary group left",
         {{U, U, U}, {G, G, G}, {G, G, 4}, false, 0, nullptr},
         U,
         -1,
         "identity check",
         EPERM},
        {"root could be regained",
         {{U, U, U}, {G, G, G}, {G}, true, 0, nullptr},
         U,
         -1,
         "identity check",
         EPERM},
        /* Root as the target: regaining root proves nothing. */
        {"root as the target", {{0, 0, 0}, {G, G, G}, {G}, true, 0, nullptr}, 0, 0, nullptr, 0},
        {"user IDs cannot be read",
         {{U, U, U}, {G, G, G}, {G}, false, EFAULT, "getresuid"},
         U,
         -1,
         "getresuid()",
         EFAULT},
        {"group IDs cannot be read",
         {{U, U, U}, {G, G, G}, {G}, false, EFAULT, "getresgid"},
         U,
         -1,
         "getresgid()",
         EFAULT},
        {"groups cannot be read",
         {{U, U, U}, {G, G, G}, {G}, false, EINVAL, "getgroups"},
         U,
         -1,
         "getgroups()",
         EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake = c.identity;
        become_user_calls = 0;
        const char *failed_call = nullptr;
        int errnum = 0;
        EXPECT_EQ(verify_identity_with(FAKE_CALLS, c.target_uid, G, &failed_call, &errnum), c.result);
        if (c.result != 0) {
            ASSERT_NE(failed_call, nullptr);
            EXPECT_STREQ(failed_call, c.failed_call);
            EXPECT_EQ(errnum, c.errnum);
        }
        if (c.target_uid == 0) {
            EXPECT_EQ(become_user_calls, 0);
        }
    }
}

} // namespace
