#pragma once

/* Where a Python runtime may live under the folder the operator chose: an
 * installation prefix, or a virtual environment whose pyvenv.cfg names the
 * folder of the interpreter it was made from. */

#include <string>
#include <vector>

namespace python_venv
{

/* The value of the "home" key of a pyvenv.cfg text ("key = value" lines),
 * trailing slashes dropped; empty when there is none. */
std::string home_of_config(const std::string &text);

/* The installation prefix a venv's home names: the folder above its bin
 * folder (a home of "/usr/bin" gives "/usr"); empty for an empty home. */
std::string prefix_of_home(const std::string &home);

/* The folders searched for the runtime library under a prefix (ending in
 * "/"): its lib/ folder, then its multiarch library folder. */
std::vector<std::string> library_folders(const std::string &prefix);

} // namespace python_venv
