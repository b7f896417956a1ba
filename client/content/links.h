/* The links of a text and of an HTML document, and the visible text of the
 * HTML (gumbo), collected as distinct URLs in the order found. */
#ifndef QZ_CLIENT_CONTENT_LINKS_H
#define QZ_CLIENT_CONTENT_LINKS_H

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

/* Distinct URLs in the order added, at most max of them, each at most
 * max_bytes long (cut there). */
class UrlList {
  public:
    UrlList(std::size_t max, std::size_t max_bytes) : max_(max), max_bytes_(max_bytes) {}
    void add(std::string url);
    bool overflowed() const { return overflowed_; }
    std::vector<std::string> take() { return std::move(urls_); }

  private:
    std::size_t max_, max_bytes_;
    std::vector<std::string> urls_;
    std::unordered_set<std::string> seen_;
    bool overflowed_ = false;
};

/* Adds the http, https and ftp URLs written in text (UTF-8). */
void scan_text_urls(const std::string &text, UrlList *urls);

/* Parses html (UTF-8) with gumbo, in pieces of about 16 KiB cut after an
 * end tag (gumbo takes time with the square of the nesting): adds the values of every href, src and
 * action attribute and the URLs written in its text, in document order, and
 * returns its visible text (without scripts and styles), one line for each
 * block. */
std::string scan_html(const std::string &html, UrlList *urls);

#endif
