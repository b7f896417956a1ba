/* Small e-mails for the tests of the inspector and its fuzz seeds, each
 * written for one behaviour, and a file (an unlinked temporary one, as the
 * client uses) that holds one. */
#ifndef QZ_TESTS_CLIENT_CONTENT_MESSAGES_H
#define QZ_TESTS_CLIENT_CONTENT_MESSAGES_H

#include <string>

/* multipart/mixed: 1 multipart/alternative of 1.1 a quoted-printable
 * ISO-8859-1 text and 1.2 an HTML part with links in href, src and action;
 * 2 a base64 zip; 3 invoice.pdf that is a DOS executable. */
std::string mixed_message();
/* RFC 2047 subject, sender and from; an RFC 2231 file name in two pieces. */
std::string encoded_names_message();
/* 1 a text, 2 a forwarded message/rfc822 with 2.1 its text and 2.2 its
 * attachment. */
std::string forwarded_message();
/* Only an HTML part: a login form and a link whose text shows another
 * address, a script that is not text. */
std::string phishing_message();
/* The last part's closing boundary is missing. */
std::string unclosed_message();
/* A text inside multiparts nested depth deep. */
std::string nested_message(int depth);
/* A multipart of count small texts. */
std::string many_parts_message(int count);
/* A non-multipart text of lines lines "line N". */
std::string plain_message(int lines);

/* The SHA-256 of the decoded contents (Python's hashlib on the same bytes). */
extern const char *const kZipSha256;
extern const char *const kDosExecutableSha256;
extern const char *const kLatin1TextSha256;
extern const char *const kForwardedAttachmentSha256;

#endif
