/* The test e-mails, written out by hand with CRLF line ends as a gateway
 * stores them; the hashes of their decoded parts come from Python's
 * hashlib over the bytes the encodings stand for. */
#include "messages.h"

namespace {

// Puts a '\r' before each '\n', so "a\nb\n" becomes "a\r\nb\r\n". The input must have bare '\n'
// ends: a "\r\n" already in it would come out as "\r\r\n". The builders below therefore call it
// once, on the finished message.
std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

const char *const kZipSha256 = "1eb35b2de80fbc5b6565b74afd19116ea98d0cd4d9241ad41c10c27b906d211c";
const char *const kDosExecutableSha256 = "8c985c2af5f29e2df5b5d25c0c58a286de55cb850fddeb66fc6926b95e13183f";
const char *const kLatin1TextSha256 = "920448fa66ac5ef16f884805296e89c64fbc695dc778238bd4f45c9fc7b133ea";
const char *const kForwardedAttachmentSha256 =
    "d20de23d4b6cfc2f0060ead4c4a55a1033f34ce59d0dcb84ff1baa71825deec1";

// The text starts directly after the opening parenthesis, as a line break there would put an empty
// line before From and end the headers at once. In the quoted-printable text =3D stands for '=',
// so the link there decodes to id=7.
std::string mixed_message()
{
    return crlf(R"(From: Billing <billing@example.com>
To: Customer <customer@example.org>, other@example.org
Cc: audit@example.org
Reply-To: replies@example.net
Return-Path: <bounce@example.com>
Subject: Your invoice
Date: Fri, 18 Dec 2026 09:00:00 +0100
Message-ID: <mixed-1@example.com>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

This is a multi-part message.
--outer
Content-Type: multipart/alternative; boundary="alt"

--alt
Content-Type: text/plain; charset="ISO-8859-1"
Content-Transfer-Encoding: quoted-printable

Gr=FC=DFe aus K=F6ln, siehe https://example.com/rechnung?id=3D7.
Zweite Zeile
--alt
Content-Type: text/html; charset=utf-8

<html><head><title>Invoice</title><script>var hidden = "https://script.example/";</script></head>
<body><p>See <a href="https://example.com/rechnung?id=7&amp;x=1">the invoice</a></p>
<img src="http://images.example/logo.png">
<form action="https://collect.example/post"><input name="pw"></form>
</body></html>
--alt--
--outer
Content-Type: application/zip; name="archive.zip"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="archive.zip"

UEsDBBQAAAAIAFk/kl3HgDo2DwAAAMgAAAAKAAAAcmVhZG1lLnR4dMtIzcnJV6jKLFDIGNIsAFBL
AQIUAxQAAAAIAFk/kl3HgDo2DwAAAMgAAAAKAAAAAAAAAAAAAACAAQAAAAByZWFkbWUudHh0UEsF
BgAAAAABAAEAOAAAADcAAAAAAA==
--outer
Content-Type: application/pdf
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="invoice.pdf"

TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA
AAAAAAAAAFRoaXMgcHJvZ3JhbSBjYW5ub3QgYmUgcnVuIGluIERPUyBtb2RlLg0K
--outer--
)");
}

// White space between two adjacent encoded words is no part of the text (RFC 2047), and '_' in a Q
// word is a space. The file name's pieces join to "Übersicht März.txt"; the charset stands in the
// first piece only, and the leading blanks make both lines continue the header.
std::string encoded_names_message()
{
    return crlf(R"(From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.de>
Sender: =?ISO-8859-1?B?U2No9m4=?= <sender@example.de>
To: kunde@example.de
Subject: =?UTF-8?B?UmVjaG51bmcgZsO8ciBNw6RyeiDigJMg?= =?UTF-8?Q?bitte_pr=C3=BCfen?=
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/plain; charset=utf-8

Hallo
--b
Content-Type: application/octet-stream
Content-Disposition: attachment;
 filename*0*=UTF-8''%C3%9Cbersicht%20;
 filename*1*=M%C3%A4rz.txt

data
--b--
)");
}

// The two levels need different boundaries. The empty line after --inner-- belongs to the --fwd--
// delimiter, so the embedded message still ends with a line end of its own.
std::string forwarded_message()
{
    return crlf(R"(From: forwarder@example.com
Subject: Fwd: offer
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="fwd"

--fwd
Content-Type: text/plain

See below.
--fwd
Content-Type: message/rfc822

From: original@example.net
Subject: offer
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="inner"

--inner
Content-Type: text/plain

The offer, attached.
--inner
Content-Type: application/pdf; name="offer.pdf"
Content-Transfer-Encoding: base64

JVBERi0xLjQgZm9yd2FyZGVkIGF0dGFjaG1lbnQNCg==
--inner--

--fwd--
)");
}

// The link has two href attributes, and its https address appears again in the visible text of the
// last paragraph.
std::string phishing_message()
{
    return crlf(R"(From: "Your Bank" <security@bank.example>
Subject: Account locked
MIME-Version: 1.0
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: 7bit

<html><body><script>document.write("not text")</script>
<p>Dear customer,</p><p>your account is <b>locked</b>.</p>
<p><a href="hxxp://ignored" href="https://evil.example/login">https://bank.example/unlock</a></p>
<form action="https://evil.example/steal" method="post"><input type="password"></form>
<p>Visit https://evil.example/login again.</p>
</body></html>
)");
}

std::string unclosed_message()
{
    return crlf(R"(From: a@example.com
Subject: unclosed
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="open"

--open
Content-Type: text/plain

first
--open
Content-Type: application/octet-stream
Content-Transfer-Encoding: base64

AAECAw==
)");
}

// Depth 2 gives the n0 header, --n0, the n1 header, --n1, the text, --n1--, --n0--. Depth 0 gives
// a plain text message.
std::string nested_message(int depth)
{
    std::string message = "From: a@example.com\nSubject: deep\nMIME-Version: 1.0\n";
    // The first Content-Type still belongs to the message's own headers, as no empty line precedes
    // it; each later one heads the part its delimiter has just opened. From depth 11 on, --n1 is
    // also the beginning of --n10.
    for (int i = 0; i < depth; ++i)
        message += "Content-Type: multipart/mixed; boundary=\"n" + std::to_string(i) + "\"\n\n--n" +
                   std::to_string(i) + "\n";
    message += "Content-Type: text/plain\n\ndeep inside\n";
    // The innermost multipart is closed first, hence the count downwards.
    for (int i = depth - 1; i >= 0; --i)
        message += "--n" + std::to_string(i) + "--\n";
    return crlf(message);
}

// Parts are numbered from 1. A count of 0 leaves a multipart with its closing delimiter and no
// part.
std::string many_parts_message(int count)
{
    std::string message =
        "From: a@example.com\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n";
    for (int i = 0; i < count; ++i)
        message += "--m\nContent-Type: text/plain\n\npart " + std::to_string(i + 1) + "\n";
    return crlf(message + "--m--\n");
}

// Without MIME headers the body is text/plain by default. With 0 lines the message ends after the
// empty line that closes the headers.
std::string plain_message(int lines)
{
    std::string message = "From: a@example.com\nSubject: plain\n\n";
    for (int i = 0; i < lines; ++i)
        message += "line " + std::to_string(i + 1) + "\n";
    return crlf(message);
}
