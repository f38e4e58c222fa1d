// tavrin: the everyday command around the tracking library.
//   tavrin track   detection files and benchmark folders -> result files
//   tavrin eval    result files against ground truth -> HOTA, CLEAR and identity metrics
//   tavrin render  a video with tracks drawn over it -> an annotated video file
#include "commands.h"

#include <exception>
#include <iostream>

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
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const std::exception& e) {
        std::cerr << "tavrin: " << e.what() << '\n';
        return 1;
    }
    return status;
}
