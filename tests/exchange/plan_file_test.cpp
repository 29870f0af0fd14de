#include "exchange/plan_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/test_support.h"

namespace {

using test_support::CapturedStream;

const std::string NOT_FOUR = "is not four decimal numbers joined by dots";
const std::string ROW_1 = "A1,10.9.0.101,255.255.255.0\n";

struct Bad {
    int line;
    std::string text;
};

// `count` lines that each give an address of three numbers.
std::string bad_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "B" + std::to_string(i) + ",10.9.0,255.255.255.0\n";
    return text;
}

std::vector<Bad> bad_line_errors(int count) {
    std::vector<Bad> errors;
    for (int i = 1; i <= count; ++i) errors.push_back({i, "ip '10.9.0' " + NOT_FOUR});
    return errors;
}

// Plan files on the real file system, in a directory of the test's own.
class LoadPlan : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        std::string why_not;
        directory_ = test_support::make_private_folder("vormcfg-plan", why_not);
        ASSERT_FALSE(directory_.empty()) << "cannot make a folder for the plans: " << why_not;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::string path(const char* name) const { return (directory_ / name).string(); }

    std::string write(const char* name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    struct Loaded {
        bool usable;
        std::string err;
        int rows;
    };

    static Loaded load(const std::string& file) {
        auto plan = std::make_unique<Plan>();
        CapturedStream err;
        const bool usable = load_plan(file.c_str(), plan.get(), err.get());
        return {usable, err.text(), usable ? plan->count : 0};
    }

    std::filesystem::path directory_;
};

// A plan of `size` bytes: one row, then comment lines as long as a line may be.
std::string plan_of_size(std::size_t size) {
    std::string text = ROW_1;
    while (text.size() < size) {
        const std::size_t line = std::min(size - text.size(), MAX_PLAN_LINE + 1);
        text += "#" + std::string(line - 2, 'x') + "\n";
    }
    return text;
}

TEST_F(LoadPlan, PrintsEveryBadLineWithTheFileAndItsNumber) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string err;  // with P where the file's path goes
        int rows;
    };
    std::string first_20;
    for (const Bad& bad : bad_line_errors(20)) {
        first_20 += "fatal: plan 'P' line " + std::to_string(bad.line) + ": " + bad.text + "\n";
    }
    const Case cases[] = {
        {"good.csv", ROW_1 + "A2,,,,on\n", "", 2},
        {"bad.csv", ROW_1 + "A2,10.9.0,255.255.255.0\n\nA1,,,,on\n",
         "fatal: plan 'P' line 2: ip '10.9.0' " + NOT_FOUR + "\nfatal: plan 'P' line 4: serial 'A1' is also on line 1\n",
         0},
        {"twenty.csv", bad_lines(20), first_20, 0},
        {"twenty-three.csv", bad_lines(23), first_20 + "fatal: plan 'P': 3 more bad lines\n", 0},
        {"empty.csv", "# to do\n", "fatal: plan 'P': holds no sorter\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write(c.name, c.bytes);
        std::string expected = c.err;
        for (std::size_t at; (at = expected.find("'P'")) != std::string::npos;) expected.replace(at + 1, 1, file);
        const Loaded loaded = load(file);
        EXPECT_EQ(loaded.err, expected);
        EXPECT_EQ(loaded.usable, c.err.empty());
        EXPECT_EQ(loaded.rows, c.rows);
    }
}

TEST_F(LoadPlan, SaysWhyAFileCannotBeRead) {
    const auto cannot_read = [](const std::string& file) { return "fatal: cannot read plan '" + file + "': "; };

    const std::string missing = path("missing.csv");
    EXPECT_EQ(load(missing).err, cannot_read(missing) + std::strerror(ENOENT) + "\n");

    const std::string directory = path("plans.csv");
    std::filesystem::create_directory(directory);
    const Loaded loaded = load(directory);
    EXPECT_FALSE(loaded.usable);
#if defined(_WIN32)
    // Windows will not open a directory as a file; its C library chooses the reason.
    EXPECT_EQ(loaded.err.rfind(cannot_read(directory), 0), 0u) << loaded.err;
#else
    EXPECT_EQ(loaded.err, cannot_read(directory) + std::strerror(EISDIR) + "\n");
#endif

    // 1 MiB is the most a plan may hold: one byte more is refused unread.
    const std::string largest = write("largest.csv", plan_of_size(MAX_PLAN_BYTES));
    ASSERT_EQ(std::filesystem::file_size(largest), MAX_PLAN_BYTES);
    EXPECT_EQ(load(largest).err, "");
    EXPECT_EQ(load(largest).rows, 1);
    const std::string larger = write("larger.csv", plan_of_size(MAX_PLAN_BYTES + 1));
    EXPECT_EQ(load(larger).err, cannot_read(larger) + "it is larger than 1 MiB\n");
    EXPECT_FALSE(load(larger).usable);
}

}  // namespace
