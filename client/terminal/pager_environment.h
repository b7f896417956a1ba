/* What a pager under the service account starts with: a clean environment
 * in the manner of sudo's env_reset, and its program looked up along the
 * administrator's PATH before that PATH is left behind. */
#ifndef QZ_CLIENT_PAGER_ENVIRONMENT_H
#define QZ_CLIENT_PAGER_ENVIRONMENT_H

#include <pwd.h>

#include <string>
#include <vector>

/* The search path a pager under the service account gets. */
extern const char *const SERVICE_ACCOUNT_PATH;

/* Of environment (NAME=value entries, null-terminated), the first TERM,
 * LANG, LC_*, LINES, COLUMNS, LESS and MORE, in their order; then PATH set to
 * SERVICE_ACCOUNT_PATH and HOME, USER, LOGNAME and SHELL of account (HOME
 * "/" alone when account is null). Nothing else. */
std::vector<std::string> service_account_environment(const char *const *environment,
                                                     const struct passwd *account);

/* Where execvp would find program along search_path (null: the system's
 * default): program itself when it holds a '/', else the first directory's
 * entry that is an executable regular file; program itself when none is. */
std::string find_program(const char *program, const char *search_path);

#endif
