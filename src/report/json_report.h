// The run's output for scripts: one JSON object per event and line on the
// output stream. What the text form writes to the error stream for a person
// (the -t and -w lines, warnings, notes, failures) still goes there.
#pragma once

#include <cstdio>

#include "report/json_line.h"
#include "report/report.h"
#include "report/text_report.h"

class JsonReport final : public Report {
public:
    JsonReport(std::FILE* out, std::FILE* err, const TextSettings& settings)
        : out_(out), err_(err), person_(err, err, settings), every_interface_(settings.every_interface) {}

    void scanning_interfaces() override;
    void interface(const platform::InterfaceRecord& record) override;
    void started(const StartedEvent& event) override;
    void sorter(const SorterEvent& event) override;
    void table_full(int capacity) override;
    void sent(const SentEvent& event) override;
    void target_not_heard(const SndpCfgMsg& msg, int seconds, int every_interface) override;
    void listening_done(int sorters, int seconds) override;
    void sorter_table(const SorterTableEvent& event) override;
    void inventory_written(const InventoryWritten& event) override;
    void rollback_not_written(const char* file) override;
    void nothing_heard(const IpAddress& listened_on, int seconds, bool firewall_may_drop) override;
    void verifying(const SndpCfgMsg& msg, int seconds) override;
    void verified(const SndpCfgMsg& msg, const platform::Endpoint& source) override;
    void not_verified(const NotVerifiedEvent& event) override;
    void conflict(const IpAddress& address, const SndpCfgMsg& holder, const SndpCfgMsg& other) override;
    void refused(const Refusal& refusal) override;
    void probe_note(ProbeNoteKind kind, const IpAddress& address) override;
    void wrong_remote(const SndpCfgMsg& target, const IpAddress& broadcasts_from, const IpAddress& remote) override;
    void warning(const RowWarning& warning, const char* interface_name) override;
    void changing(const Changing& changing) override;
    void failed(const FailedEvent& event) override;
    void no_route(const IpAddress& local, const IpAddress& destination) override;
    void interrupted(const Interrupted& event) override;
    void row_answered(const RowAnsweredEvent& event) override;
    void row_verified(const RowVerifiedEvent& event) override;
    void row_skipped(const SndpCfgMsg& row, const AddressHolder& holder, const SkipReason& why) override;
    void progress(const PlanProgress& progress) override;
    void plan_done(const PlanSummary& summary, const char* const* interface_names) override;
    // -l is refused with -j: a table redrawn in place is no line for a program.
    void live_plan(const LivePlan&) override {}
    void live_sorters(const LiveSorters&, const char* const*) override {}

private:
    // Writes one object as its line, the status line wiped first.
    void write(JsonLine& line);

    std::FILE* out_;
    std::FILE* err_;
    // The text form's lines for a person, all on the error stream.
    TextReport person_;
    // -b all: the run knows each interface's subnets, and so whether a
    // sorter can be reached where it was heard.
    bool every_interface_;
};
