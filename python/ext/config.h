#ifndef TAVRIN_PYTHON_CONFIG_H
#define TAVRIN_PYTHON_CONFIG_H

#include <tavrin/sequence/tracker_config.h>

#include <pybind11/pybind11.h>

#include <string>

namespace tavrin_python {

// Which settings a caller may give: a Tracker takes the tracker's parameters, a whole file
// also the settings about reading and writing it (seconds, interpolation, bad lines).
enum class Settings { Tracker, File };

// The defaults with the given keyword arguments set: the keys and types of the config file.
// Raises TypeError for an unknown key or a value of the wrong type, ValueError for a value
// the tools refuse.
tavrin::TrackerConfig config_from_kwargs(const pybind11::kwargs& kwargs, Settings settings);

// The settings a caller of that kind may give, as a dict of key to value.
pybind11::dict config_dict(const tavrin::TrackerConfig& config, Settings settings);

// "key=value, ..." of those settings, values written as Python reads them back.
std::string config_arguments(const tavrin::TrackerConfig& config, Settings settings);

// One line per setting: the key, its default and what it does (for docstrings).
std::string settings_doc(Settings settings);

}  // namespace tavrin_python

#endif
