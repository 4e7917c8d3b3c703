#pragma once
// A terminal host whose fds 1 and 2 go to one memory stream, with a
// session that runs typed commands: the base of the host tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/host/host.h"
#include "shell/session.h"

namespace shell_test {

class HostFixture : public ::testing::Test {
protected:
    // (Re)creates the host with the block's first and largest sizes (with
    // terminal, as the terminal makes it).
    void startHost(int64_t memMin, int64_t memMax, bool terminal = false) {
        if (host_.ctx != nullptr) orv::destroyHost(&host_);
        if (output_ == nullptr) output_ = open_memstream(&buffer_, &size_);
        ASSERT_NE(output_, nullptr);
        host_.out = output_;
        host_.err = output_;
        ASSERT_EQ(orv::createHost(&host_, memMin, memMax, terminal), 0);
        session_.host = &host_;
    }
    void TearDown() override {
        if (host_.ctx != nullptr) orv::destroyHost(&host_);
        if (output_ != nullptr) std::fclose(output_);
        std::free(buffer_);
    }
    // What a command wrote to fds 1 and 2.
    std::string run(const std::string& command) {
        std::fflush(output_);
        const size_t before = size_;
        orv::runCommand(&session_, command);
        std::fflush(output_);
        return std::string(buffer_ + before, size_ - before);
    }

    orv::Host host_;
    orv::Session session_;
    std::FILE* output_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

}  // namespace shell_test
