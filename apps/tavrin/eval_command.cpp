#include "commands.h"

#include <iostream>

void add_eval_command(CLI::App& app, int& status) {
    CLI::App* cmd = app.add_subcommand("eval", "(not built yet)");
    cmd->callback([&status] {
        std::cerr << "tavrin eval: not built yet\n";
        status = 1;
    });
}
