#ifndef TAVRIN_APPS_TAVRIN_COMMANDS_H
#define TAVRIN_APPS_TAVRIN_COMMANDS_H

#include <CLI/CLI.hpp>

// Each verb adds its subcommand to the app. The callback it sets runs the verb when the
// command line names it and leaves the verb's exit status in `status`.
void add_track_command(CLI::App& app, int& status);
void add_eval_command(CLI::App& app, int& status);
void add_render_command(CLI::App& app, int& status);

#endif
