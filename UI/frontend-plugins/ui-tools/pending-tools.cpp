#include "tools-module.hpp"

/* The scripts window is not built yet: the entry keeps its place in the
 * order. */
void InstallScriptsTool() {}
void RemoveScriptsTool() {}
