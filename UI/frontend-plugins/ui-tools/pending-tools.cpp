#include "tools-module.hpp"

void InstallSceneSwitcher() {}
void RemoveSceneSwitcher() {}
void InstallScriptsTool() {}
void RemoveScriptsTool() {}
