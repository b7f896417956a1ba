/* A small message catalog built in memory for the logging tests, laid out as
 * the loader lays out a real one: 16-byte slots per id, then the texts with
 * their insertion points, all little-endian. */
#ifndef QZ_TESTS_QZLOGGER_TEST_CATALOG_H
#define QZ_TESTS_QZLOGGER_TEST_CATALOG_H

#include "messages/qzmres.h"

#include <cstdint>
#include <string>
#include <vector>

struct TestMessage {
    unsigned id;
    /* The text; "%1" to "%9" mark where argument 1 to 9 goes. */
    std::string text;
};

class TestCatalog {
  public:
    TestCatalog(unsigned highest_id, const std::vector<TestMessage> &messages);
    TestCatalog(const TestCatalog &) = delete;
    TestCatalog &operator=(const TestCatalog &) = delete;

    QzmRes *handle() { return &handle_; }

  private:
    std::vector<uint8_t> table_;
    QzmRes handle_{};
};

#endif
