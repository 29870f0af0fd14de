// The run's output for a person at a console: the tool's own lines, the
// progress and results on the output stream, failures and warnings on the
// error stream.
#pragma once

#include <cstdio>

#include "report/report.h"

class TextReport final : public Report {
public:
    // `verbose` adds each sorter's settings to its announcement;
    // `every_interface` (-b all) adds the interface that heard it.
    TextReport(std::FILE* out, std::FILE* err, bool verbose, bool every_interface)
        : out_(out), err_(err), verbose_(verbose), every_interface_(every_interface) {}

    void scanning_interfaces() override;
    void interface(const platform::InterfaceRecord& record) override;
    void started(const StartedEvent& event) override;
    void sorter(const SorterEvent& event) override;
    void table_full(int capacity) override;
    void sent(const SentEvent& event) override;
    void target_not_heard(const SndpCfgMsg& msg, int seconds) override;
    void listening_done(int sorters, int seconds) override;
    void nothing_heard(const IpAddress& listened_on, int seconds, bool firewall_may_drop) override;
    void verifying(const SndpCfgMsg& msg, int seconds) override;
    void verified(const SndpCfgMsg& msg, const platform::Endpoint& source) override;
    void not_verified(const NotVerifiedEvent& event) override;
    void conflict(const IpAddress& address, const SndpCfgMsg& record) override;
    void failed(const FailedEvent& event) override;
    void no_route(const IpAddress& local, const IpAddress& destination) override;

private:
    std::FILE* out_;
    std::FILE* err_;
    bool verbose_;
    bool every_interface_;
};
