// A directory of no files that holds still: every call answers "nothing
// there". Tests of the threads hand it where a job needs a directory they
// never read, and override the one call their case is about.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hosts/host.h"

namespace test {

class still_directory : public host_directory {
public:
    bool read_names(std::vector<std::string> &) override { return true; }
    bool stat(const char *, host_entry &) override { return false; }
    bool stat_self(host_entry &) override { return false; }
    std::shared_ptr<host_directory> open_directory(const char *, host_error &error) override {
        error = host_error::missing;
        return nullptr;
    }
    FILE *open_file(const char *, const char *, int64_t) override { return nullptr; }
    bool is_link(const char *) override { return false; }
    FILE *create_new(const char *, const char *, const char *, std::string &) override { return nullptr; }
    bool rename_new(const std::string &, const char *) override { return false; }
    void remove_new(const std::string &) override {}
    bool remove(const char *) override { return false; }
};

}  // namespace test
