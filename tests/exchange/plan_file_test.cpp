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

// As Excel's "Unicode Text" writes it: UTF-16 LE with its byte-order mark.
std::string utf16(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) bytes += std::string{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
}

// A UTF-16 plan whose text is `size` bytes as UTF-8: one row, then comment
// lines of euro signs, which take three bytes there and two here.
std::string utf16_plan_of_text_size(std::size_t size) {
    std::u16string text = u"A1,10.9.0.101,255.255.255.0\n";
    std::size_t length = text.size();
    const std::u16string euros = u"#" + std::u16string(300, u'\u20ac') + u"\n";
    const std::size_t euros_length = 2 + 3 * 300;
    for (; size - length >= euros_length + 2; length += euros_length) text += euros;
    text += u"#" + std::u16string(size - length - 2, u'x') + u"\n";
    return utf16(text);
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
        // A line is shown with all of its faults: one that does not fit is counted with the rest.
        {"twenty-one-faults.csv", bad_lines(19) + "B20,10.9.0,255.0.0.0,x\n",
         first_20.substr(0, first_20.rfind("fatal:")) + "fatal: plan 'P': 1 more bad line\n", 0},
        {"two-faults.csv", "A1,10.9.0\n",
         "fatal: plan 'P' line 1: ip '10.9.0' " + NOT_FOUR +
             "\nfatal: plan 'P' line 1: with DHCP off a row needs an ip and a mask\n",
         0},
        {"unicode.txt", utf16(u"Serial Number\tIP Address\tSubnet mask\r\nA1\t10.9.0.101\t255.255.255.0\r\n"), "", 1},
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

    // 1 MiB is the most a plan may hold: one byte more is refused.
    const std::string largest = write("largest.csv", plan_of_size(MAX_PLAN_BYTES));
    ASSERT_EQ(std::filesystem::file_size(largest), MAX_PLAN_BYTES);
    EXPECT_EQ(load(largest).err, "");
    EXPECT_EQ(load(largest).rows, 1);
    const std::string larger = write("larger.csv", plan_of_size(MAX_PLAN_BYTES + 1));
    EXPECT_EQ(load(larger).err, cannot_read(larger) + "it is larger than 1 MiB\n");
    EXPECT_FALSE(load(larger).usable);

    // For UTF-16 the limit holds for the text as UTF-8: ASCII takes twice
    // as many bytes of the file, a euro sign two thirds.
    std::u16string ascii;
    for (const char c : plan_of_size(MAX_PLAN_BYTES)) ascii += static_cast<char16_t>(c);
    const std::string largest_utf16 = write("largest-utf16.txt", utf16(ascii));
    ASSERT_EQ(std::filesystem::file_size(largest_utf16), MAX_PLAN_FILE_BYTES);
    EXPECT_EQ(load(largest_utf16).err, "");
    EXPECT_EQ(load(largest_utf16).rows, 1);
    const std::string larger_utf16 = write("larger-utf16.txt", utf16(ascii + u"\n"));
    EXPECT_EQ(load(larger_utf16).err, cannot_read(larger_utf16) + "it is larger than 1 MiB\n");
    const std::string euros = write("euros.txt", utf16_plan_of_text_size(MAX_PLAN_BYTES));
    ASSERT_LT(std::filesystem::file_size(euros), MAX_PLAN_BYTES);
    EXPECT_EQ(load(euros).err, "");
    const std::string more_euros = write("more-euros.txt", utf16_plan_of_text_size(MAX_PLAN_BYTES + 1));
    EXPECT_EQ(load(more_euros).err, cannot_read(more_euros) + "it is larger than 1 MiB\n");
}

}  // namespace
