/* get-file into an unlinked temporary file: the session writes the
 * attachment into a duplicate of the file's descriptor (the attachment
 * stream closes it), the file itself stays open for the reader. */
#include "client/listing/email_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

constexpr const char *DEFAULT_FOLDER = "/tmp";

} // namespace

const char *email_file_folder()
{
    const char *folder = getenv("TMPDIR");
    return folder != nullptr && folder[0] == '/' ? folder : DEFAULT_FOLDER;
}

int open_email_file()
{
    return open(email_file_folder(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

namespace {

void tell_digest(void *digest, size_t bytes)
{
    static_cast<FileDigest *>(digest)->add_written(bytes);
}

} // namespace

int fetch_email_file(QmSession *session, IdKind kind, const char *id_text, EmailFile *out, bool with_digest)
{
    *out = EmailFile{};
    const int file = open_email_file();
    if (file < 0) {
        out->errnum = errno;
        return QM_FILE;
    }
    const int writer = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (writer < 0) {
        out->errnum = errno;
        close(file);
        return QM_FILE;
    }
    std::unique_ptr<FileDigest> digest = with_digest ? std::make_unique<FileDigest>(file) : nullptr;
    OutputFetch fetch{};
    int result = digest ? fetch_file_to_watched_output(session, kind, id_text, writer, tell_digest,
                                                       digest.get(), &fetch)
                        : fetch_file_to_output(session, kind, id_text, writer, nullptr, &fetch);
    if (!fetch.fd_closed) {
        close(writer);
        /* A reply without the e-mail gave no file to read. */
        if (result == QM_OK)
            result = QM_OPEN_QUARANTINE_FILE;
    }
    struct stat status = {};
    /* The duplicate shared the file's offset: the reader starts at 0. */
    if (result == QM_OK && fetch.write_errno == 0 &&
        (fstat(file, &status) != 0 || lseek(file, 0, SEEK_SET) != 0))
        fetch.write_errno = errno;
    if (result == QM_OK && fetch.write_errno != 0) {
        out->errnum = fetch.write_errno;
        result = QM_FILE;
    }
    if (result != QM_OK) {
        digest.reset(); /* its thread ends before the file goes */
        close(file);
        return result;
    }
    if (digest)
        digest->complete();
    out->digest = std::move(digest);
    out->fd = file;
    out->size = status.st_size;
    return QM_OK;
}
