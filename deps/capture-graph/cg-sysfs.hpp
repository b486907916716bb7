#pragma once
/* Reading sysfs: short attributes and the paths between devices. */

#include <string>

/* A short attribute, its line break dropped; empty when unreadable. */
std::string CgSysfsAttribute(const std::string &path);
/* The path with every link resolved, or empty. */
std::string CgRealPath(const std::string &path);
std::string CgBaseName(const std::string &path);
/* Empty at the top. */
std::string CgParentDir(const std::string &path);
