#include "commands.h"

#include <iostream>

void add_track_command(CLI::App& app, int& status) {
    CLI::App* cmd = app.add_subcommand("track", "(not built yet)");
    cmd->callback([&status] {
        std::cerr << "tavrin track: not built yet\n";
        status = 1;
    });
}
