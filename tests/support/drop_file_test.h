// The drop-file fixtures on disk and a test fixture that reads drop files in a
// fresh session, for the tests of the drop-file reader, writer and search.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
#include "platform/testing/fake_environment.h"
#include "tests/support/temp_dir.h"

// The bytes of tests/fixtures/dropfiles/<name>.
inline std::string drop_fixture(const std::string& name) {
    std::ifstream in(std::string(TESSAVANE_SOURCE_DIR) + "/tests/fixtures/dropfiles/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test works in a fresh temporary directory with an empty environment.
class DropFileTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { door_reset_runtime(); }

    // A session as start-up leaves it before the drop file is read.
    void fresh() {
        door_reset_runtime();
        door_allocate_kept_lines();
        door.node_number = 1;
    }
    // Writes the file under the name and reads it as the drop file.
    uint8_t read_as(const std::string& name, const std::string& content) {
        fresh();
        dir.write(name, content);
        std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "%s", name.c_str());
        drop_read();
        return door.drop_file_kind;
    }

    TempDir dir;
    FakeEnvironment env;
};
