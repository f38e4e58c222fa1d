#ifndef TAVRIN_APPS_TAVRIN_COMMANDS_H
#define TAVRIN_APPS_TAVRIN_COMMANDS_H

#include <CLI/CLI.hpp>

// Exit statuses of every verb: an input could not be used, or the command line (or config
// file) could not; the flag parser's own codes are its internals. A signal's status is
// interruption::exit_status.
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// Each verb adds its subcommand to the app. The callback it sets runs the verb when the
// command line names it and leaves the verb's exit status in `status`.
void add_track_command(CLI::App& app, int& status);
void add_eval_command(CLI::App& app, int& status);
void add_render_command(CLI::App& app, int& status);

#endif
