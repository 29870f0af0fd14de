// A listening run's end against the scripted platform: the table of the
// sorters heard on -t, Ctrl+C or a request to end, and -o, the plan file
// written from them, whole and never over a file that is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "exchange/exchange.h"
#include "fakes/fake_platform.h"
#include "fakes/private_file.h"
#include "fakes/test_support.h"
#include "peer/expected_text.h"

namespace {

using test_support::Arguments;
using test_support::CapturedStream;
using test_support::RecordBytes;

const IpAddress SORTER_A{{192, 168, 1, 50}};
const IpAddress SORTER_B{{192, 168, 1, 51}};
const IpAddress AWAY{{10, 7, 0, 5}};

// Builds a sorter broadcast with a /24 mask and the given serial; callers chain gateway, mask or
// dhcp onto the result to vary one sorter.
RecordBytes broadcast_of(const char* serial) {
    return RecordBytes().magic().byte(9, 1).serial(serial).mask("255.255.255.0");
}

// The opening every text run prints before any announcement, naming the interface address that
// fresh() sets up.
const std::string START =
    "vormcfg running on network interface 192.168.1.10\n"
    "Listening mode: Waiting for Lumatrex Expert broadcast activity...\n"
    "Press CTRL + C to quit\n\n";

class ListeningEnd : public ::testing::Test {
protected:
    // The folder is made once per test and outlives each call to fresh(), so a file written in one
    // loop case stays there unless the case removes it; the ASSERT ends the test, with the reason
    // given, when no folder can be made.
    void SetUp() override {
        std::string why_not;
        folder_ = test_support::make_private_folder("vormcfg-plant", why_not);
        ASSERT_FALSE(folder_.empty()) << why_not;
        fresh();
    }
    // A new run on the same host, with fresh streams.
    void fresh() {
        // SetUp calls fresh() and so does the top of each loop case, so every case scripts its
        // arrivals on a platform just reset.
        fake::reset();
        // The host's one interface, so that the table names it and knows its subnet.
        fake::state().interfaces.push_back(fake::Interface{platform::INTERFACE_UP | platform::INTERFACE_BROADCAST,
                                                           IpAddress{{192, 168, 1, 10}}, IpAddress{{192, 168, 1, 255}},
                                                           IpAddress{{255, 255, 255, 0}}, 0, "eth0"});
        // New streams, so that out() and err() hold only the text of the run that follows.
        out_ = std::make_unique<CapturedStream>();
        err_ = std::make_unique<CapturedStream>();
    }
    void TearDown() override {
        // With an error_code, a folder that cannot be removed does not make TearDown throw.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Returns run_exchange's exit status; both streams are the captured ones, read back through
    // out() and err().
    int run(const std::vector<std::string>& words) {
        Arguments arguments(words);
        return run_exchange(arguments.argc(), arguments.argv(), out_->get(), err_->get());
    }
    std::string out() const { return out_->text(); }
    std::string err() const { return err_->text(); }
    // A name in the test's folder, with forward slashes as it shows.
    std::string path(const char* name) const { return (folder_ / name).generic_string(); }
    static std::string contents(const std::string& path) {
        // Binary mode, so the plan file's \r\n line ends are compared exactly as written.
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // SN-A and SN-B on one address, SN-AWAY outside the interface's subnet.
    static void three_sorters() {
        // Order matters: SN-B arrives first, so SN-A on the same address draws the warning naming
        // SN-B. SN-AWAY arrives with a /16 mask and DHCP on.
        fake::arrive(broadcast_of("SN-B").gateway(192, 168, 1, 1), SORTER_B);
        fake::arrive(broadcast_of("SN-A"), SORTER_B);
        fake::arrive(broadcast_of("SN-AWAY").mask("255.255.0.0").dhcp(1), AWAY);
    }

private:
    std::filesystem::path folder_;
    std::unique_ptr<CapturedStream> out_;
    std::unique_ptr<CapturedStream> err_;
};

const std::string TABLE =
    "\n"
    "Serial  Address      Mask Gateway     DHCP Interface Notes\n"
    "SN-AWAY 10.7.0.5     /16  -           On   eth0      subnet\n"
    "SN-B    192.168.1.51 /24  192.168.1.1 Off  eth0      dup\n"
    "SN-A    192.168.1.51 /24  -           Off  eth0      dup\n";

TEST_F(ListeningEnd, EndsWithTheTableOnItsTimeOrWhenStopped) {
    // name, the run's words, Ctrl+C (130) or a request to end (143) at 1.6 s or none, status
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int stop;
        int status;
        // The exit status expected: 0 for a run that ends on -t, otherwise the same code that was
        // given to request_stop.
        const char* count_line;
    };
    const Case cases[] = {
        {"-t", {"-t", "3"}, 0, 0, "Sorters heard: 3 in 3 seconds.\n"},
        {"Ctrl+C", {}, 130, 130, "Sorters heard: 3 in 2 seconds.\n"},
        {"a request to end", {"-t", "30"}, 143, 143, "Sorters heard: 3 in 2 seconds.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        three_sorters();
        if (c.stop != 0) {
            // Fake time moves 1600 ms before the stop, and the count line reads 2 seconds; the
            // stop at 500 ms in the -o test reads 1 second.
            fake::elapse(1600);
            fake::request_stop(c.stop);
        }
        EXPECT_EQ(run(c.words), c.status);
        EXPECT_EQ(out(), START + peer::announcement("SN-B") + peer::announcement("SN-A") +
                             peer::announcement("SN-AWAY") + c.count_line + TABLE);
        EXPECT_EQ(err(), "Warning: 192.168.1.51 is also the address of sorter 'SN-B'.\n");
        // Expected in every case, including the -t run that nobody stops.
        EXPECT_TRUE(fake::state().stop_handlers_installed);
    }
}

TEST_F(ListeningEnd, JsonEndsWithOnePlantEventOfEveryRowInFull) {
    const std::string serial(27, '7');
    fake::arrive(broadcast_of(serial.c_str()), SORTER_A);
    fake::arrive(broadcast_of("B\x1b").dhcp(1), SORTER_A);
    EXPECT_EQ(run({"-j", "-t", "1"}), 0);
    const std::string out_text = out();
    // rfind, so that the last plant event is the one checked; the ASSERT keeps substr from running
    // on npos.
    const std::size_t last = out_text.rfind("{\"event\":\"plant\"");
    ASSERT_NE(last, std::string::npos) << out_text;
    EXPECT_EQ(out_text.substr(last),
              "{\"event\":\"plant\",\"sorters\":2,\"rows\":["
              "{\"serial\":\"" + serial + "\",\"ip\":\"192.168.1.50\",\"mask\":\"255.255.255.0\",\"gateway\":null,"
              "\"dhcp\":false,\"interface\":\"192.168.1.10\",\"interface_name\":\"eth0\",\"notes\":[\"dup\"],"
              "\"dup_of\":\"B\\u001b\",\"dup_of_hex\":\"421b\"},"
              "{\"serial\":\"B\\u001b\",\"serial_hex\":\"421b\",\"ip\":\"192.168.1.50\",\"mask\":\"255.255.255.0\","
              "\"gateway\":null,\"dhcp\":true,\"interface\":\"192.168.1.10\",\"interface_name\":\"eth0\","
              "\"notes\":[\"dup\"],\"dup_of\":\"" + serial + "\"}]}\n");
}

TEST_F(ListeningEnd, WritesThePlantAsAPlanFileWhenTheRunEnds) {
    const std::string file = path("plant.csv");
    three_sorters();
    fake::elapse(500);
    fake::request_stop(130);
    // Even a run ended by Ctrl+C after 500 ms writes the file, and the status stays 130.
    EXPECT_EQ(run({"-o", file}), 130);
    EXPECT_EQ(out(), START + peer::announcement("SN-B") + peer::announcement("SN-A") +
                         peer::announcement("SN-AWAY") + "Sorters heard: 3 in 1 second.\n" + TABLE + "Wrote 3 sorters to '" +
                         file + "'.\n");
    EXPECT_EQ(err(), "Warning: 192.168.1.51 is also the address of sorter 'SN-B'.\n"
                     "Note: 1 sorter is written as a comment ('# ...'): as it stands, a plan would not take it.\n");
    EXPECT_EQ(contents(file),
              "serial,ip,mask,gateway,dhcp,location,interface_ip,interface_name\r\n"
              "SN-AWAY,,,none,on,,192.168.1.10,eth0\r\n"
              "SN-B,192.168.1.51,255.255.255.0,192.168.1.1,off,,192.168.1.10,eth0\r\n"
              "# ip 192.168.1.51 is also on line 3: SN-A,192.168.1.51,255.255.255.0,none,off,,192.168.1.10,eth0\r\n");
    // Once the plan is written in full, no partial file is left next to it.
    EXPECT_FALSE(std::filesystem::exists(file + ".partial"));
}

// Neither the name nor its partial file is ever written over: refused
// before anything opens.
TEST_F(ListeningEnd, ANameThatIsTakenIsRefusedBeforeAnythingOpens) {
    for (const char* taken : {"plant.csv", "plant.csv.partial"}) {
        SCOPED_TRACE(taken);
        fresh();
        const std::string held = path(taken);
        // The temporary stream writes "keep" and closes at the end of the statement, before the
        // run starts.
        std::ofstream(held, std::ios::binary) << "keep";
        three_sorters();
        EXPECT_EQ(run({"-o", path("plant.csv"), "-t", "1"}), 2);
        EXPECT_EQ(out(), "");
        EXPECT_EQ(err(), "fatal: '" + held + "' already exists; remove it or name another file.\n");
        // No network start shows that the name is refused before listening begins.
        EXPECT_EQ(fake::state().network_starts, 0);
        EXPECT_EQ(contents(held), "keep");
        // Removed, so that the next case finds only the file it makes itself.
        std::filesystem::remove(held);
    }
}

}  // namespace
