#include "exchange/exchange.h"

#include <cstdio>

#include "cli/command_line.h"
#include "exchange/command_line_output.h"
#include "exchange/interface_list.h"
#include "exchange/inventory_file.h"
#include "exchange/loop.h"
#include "exchange/plan_file.h"
#include "exchange/rollback_file.h"
#include "exchange/session.h"
#include "platform/interfaces.h"
#include "platform/signals.h"
#include "platform/sockets.h"
#include "platform/terminal.h"
#include "protocol/sndp_msg.h"
#include "report/console.h"
#include "report/json_report.h"
#include "report/report.h"
#include "report/text_report.h"

namespace {

static_assert(MAX_LISTENERS >= platform::MAX_SOCKETS, "the engine knows every socket of a set");

// Every subnet of each socket's interface: the interface is the one the
// list gives the bound address, and its subnets are all of its addresses'.
void add_listener_subnets(const Session& session, EngineConfig* config) {
    const InterfaceList& interfaces = session.listeners.interfaces;
    for (int listener = 0; listener < session.listeners.count; ++listener) {
        const IpAddress& bound = session.listeners.chosen[listener].address;
        int holder = -1;
        for (int i = 0; i < interfaces.count && holder < 0; ++i) {
            if (interfaces.records[i].address == bound) holder = i;
        }
        if (holder < 0) continue;
        for (int i = 0; i < interfaces.count && config->listener_subnet_count < MAX_NETWORKS; ++i) {
            const platform::InterfaceRecord& record = interfaces.records[i];
            if (record.index != interfaces.records[holder].index) continue;
            config->listener_subnets[config->listener_subnet_count++] =
                ListenerSubnet{listener, record.address, record.netmask};
        }
    }
}

EngineConfig engine_config(const Session& session) {
    const RunOptions& run = session.run;
    EngineConfig config;
    config.mode = run.mode;
    config.timeout_seconds = run.timeout_seconds;
    config.verify_seconds = run.verify_seconds;
    config.preview = run.plan_preview;
    config.bind_all = run.bind_all;
    config.verbose = run.verbose;
    config.probe = run.probe;
    const InterfaceList& interfaces = session.listeners.interfaces;
    for (int i = 0; i < interfaces.count && config.network_count < MAX_NETWORKS; ++i) {
        const platform::InterfaceRecord& record = interfaces.records[i];
        if ((record.flags & platform::INTERFACE_UP) == 0) continue;
        config.networks[config.network_count++] = Network{record.address, record.netmask, record.name};
    }
    add_listener_subnets(session, &config);
    config.unicast_reply = run.unicast_reply;
    config.remote_address = run.remote_address;
    config.sorter_port = SNDP_SORTER_PORT;
    for (int i = 0; i < session.listeners.count; ++i) config.listeners[i] = session.listeners.chosen[i].address;
    config.listener_count = session.listeners.count;
    config.firewall_listener = session.firewall_listener;
    config.plan_file = run.plan_file;
    config.live = run.live;
    config.keeps_before = session.rollback != nullptr;
    return config;
}

// The rows the engine answers: a plan's, the command line's one sorter, or
// none when only listening.
void give_rows(Engine& engine, const RunOptions& run, const SndpCfgMsg& msg, const Plan& plan) {
    if (run.mode == RunMode::plan) {
        for (int i = 0; i < plan.count; ++i) {
            engine.add_row(plan.rows[i].settings, plan.rows[i].gives, plan.rows[i].pending);
        }
    } else if (run.mode != RunMode::listening) {
        engine.add_row(msg, run.gives);
    }
}

// A listening run's -o: written once the run has ended as a listening run
// ends, not after a failure.
int run_without_rollback(Session& session, RunTables& tables) {
    const int status = run_loop(session, tables.engine);
    if (session.run.output_file == nullptr || !tables.engine.over()) return status;
    return write_output(session, tables.engine.sorter_table(), status);
}

// A run that answers with -o: however it ends, what was sent is undone by
// the file, so it is written then, a stop included.
int run_with_rollback(Session& session, RunTables& tables) {
    RollbackFile rollback(session, session.run.mode == RunMode::plan ? &tables.plan : nullptr);
    session.rollback = &rollback;
    tables.engine.begin(engine_config(session));
    give_rows(tables.engine, session.run, session.msg, tables.plan);
    const int status = run_loop(session, tables.engine);
    const int written = rollback.finish(status);
    session.rollback = nullptr;
    return written;
}

int run(const RunOptions& run, const SndpCfgMsg& msg, Report& report, RunTables& tables) {
    const bool plan_mode = run.mode == RunMode::plan;
    const bool rollback = run.output_file != nullptr && run.mode != RunMode::listening;
    // Every kind of run says where it stood when stopped: before anything
    // opens, so that the sockets' wait wakes for a stop.
    platform::install_stop_handlers();
    Session session(run, msg, report);
    session.plan_row_count = plan_mode ? tables.plan.count : 0;
    if (!start_up(session)) return session.failure_status;
    if (rollback) return run_with_rollback(session, tables);
    tables.engine.begin(engine_config(session));
    give_rows(tables.engine, run, msg, tables.plan);
    return run_without_rollback(session, tables);
}

}  // namespace

int run_exchange(int argc, char* argv[], std::FILE* out, std::FILE* err, RunTables& tables) {
    SndpCfgMsg msg{};
    RunOptions run_options;
    switch (parse_command_line(argc, argv, msg, run_options, err)) {
        case ParseOutcome::help: print_usage(err); return EXIT_STATUS_SUCCESS;
        case ParseOutcome::usage_error: print_usage(err); return EXIT_STATUS_USAGE;
        case ParseOutcome::run: break;
    }
    // A name that is taken is refused before anything opens, not after the listening.
    if (run_options.output_file != nullptr && !output_name_free(run_options.output_file, err)) {
        return EXIT_STATUS_USAGE;
    }
    switch (resolve_bind_name(run_options, err)) {
        case BindName::refused: print_usage(err); return EXIT_STATUS_USAGE;
        case BindName::failed: return EXIT_STATUS_NETWORK_FAILURE;
        case BindName::ready: break;
    }
    // The live table is redrawn where a person watches it, and nowhere else.
    if (run_options.live && !platform::is_terminal(out)) {
        console_print(err, "fatal: the '-l' option needs a terminal: the output goes to a file or a pipe.\n");
        print_usage(err);
        return EXIT_STATUS_USAGE;
    }
    // A plan is read whole, and every bad line shown, before anything opens.
    const bool plan_mode = run_options.mode == RunMode::plan;
    if (plan_mode && !load_plan(run_options.plan_file, &tables.plan, err)) return EXIT_STATUS_USAGE;
    TextSettings settings;
    settings.verbose = run_options.verbose;
    settings.every_interface = run_options.bind_all;
    // The live table says more than the status line, and in its place.
    settings.progress = plan_mode && !run_options.live && platform::is_terminal(err);
    settings.verifies = run_options.verify_seconds != 0;
    if (plan_mode && tables.plan.has_location) settings.plan_locations = tables.plan.locations;
    platform::TerminalMode terminal_before{};
    if (run_options.live) {
        settings.live = platform::enable_cursor_control(out, &terminal_before) ? LiveView::redraw : LiveView::lines;
    }
    TextReport text(out, err, settings);
    JsonReport json(out, err, settings);
    Report& report = run_options.json ? static_cast<Report&>(json) : text;
    const int status = run(run_options, msg, report, tables);
    if (run_options.live) platform::restore_terminal(out, terminal_before);
    return status;
}
