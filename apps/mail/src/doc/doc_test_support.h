// Small helpers shared by the mailbox document tests.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "doc/mailbox.h"
#include "lib/base/temp_dir.h"

namespace mail::doc::testing {

using TempDir = lib::ScratchDir;

inline void change_ok(Doc& d, const std::function<void(Tx&)>& fn) {
    auto status = d.change(fn);
    ASSERT_TRUE(status.ok()) << status.error();
}

}  // namespace mail::doc::testing
