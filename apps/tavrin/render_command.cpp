#include "commands.h"

#include <iostream>

void add_render_command(CLI::App& app, int& status) {
    CLI::App* cmd = app.add_subcommand("render", "(not built yet)");
    cmd->callback([&status] {
        std::cerr << "tavrin render: not built yet\n";
        status = 1;
    });
}
