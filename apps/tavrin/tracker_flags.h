#ifndef TAVRIN_APPS_TAVRIN_TRACKER_FLAGS_H
#define TAVRIN_APPS_TAVRIN_TRACKER_FLAGS_H

// The tracker settings as command-line flags, one per setting, the same for every verb that
// tracks (tavrin track, tavrin render --detections).

#include <tavrin/sequence/tracker_config.h>

#include <CLI/CLI.hpp>

#include <string>

// Adds one flag per tracker setting to `cmd`, writing into `flags`, with the defaults shown.
void add_tracker_flags(CLI::App& cmd, tavrin::TrackerConfig& flags);

// The config a run uses: defaults, then `config_file` (when given), then the flags that the
// command line gave. Throws InputError for an unusable file or setting.
tavrin::TrackerConfig resolve_tracker_config(const std::string& config_file, const tavrin::TrackerConfig& flags,
                                             const CLI::App& cmd);

#endif
