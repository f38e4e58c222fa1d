// tavrin: the everyday command around the tracking library.
//   tavrin track   detection files and benchmark folders -> result files
//   tavrin eval    result files against ground truth -> HOTA, CLEAR and identity metrics
//   tavrin render  a video with tracks drawn over it -> an annotated video file
#include "commands.h"

#include <exception>
#include <iostream>
#include <string>

namespace {

// "tavrin <verb>" for the verb the command line named, else "tavrin".
std::string command_name(CLI::App& app) {
    const std::vector<CLI::App*> verbs = app.get_subcommands();
    return verbs.empty() ? "tavrin" : "tavrin " + verbs.front()->get_name();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Tavrin: multi-object tracking of detector output, its evaluation and its rendering"};
    app.name("tavrin");
    app.set_version_flag("--version", std::string("tavrin ") + TAVRIN_VERSION);
    app.require_subcommand(1);

    int status = 0;
    add_track_command(app, status);
    add_eval_command(app, status);
    add_render_command(app, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        const std::string name = command_name(app);
        std::cerr << name << ": " << (app.get_subcommands().empty() && argc < 2 ? "needs a verb: track, eval or render"
                                                                                 : std::string(e.what()))
                  << " (see " << name << " --help)\n";
        return kUsage;
    } catch (const std::exception& e) {
        std::cerr << command_name(app) << ": " << e.what() << '\n';
        return kFailed;
    }
    return status;
}
