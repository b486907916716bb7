#pragma once

/* The user's configuration tree: every file the program writes for the user
 * lies under the configuration folder "Devud" of one root. Path functions
 * keep no state and may be called from any thread; the rest run on the UI
 * thread during start-up. */

#include <cstddef>
#include <string>

/* The resolved path of name (for example "Devud/global.ini"); a result of 0
 * or less means failure. */
int GetConfigPath(char *path, size_t size, const char *name);
/* A new path freed with bfree, or null. */
char *GetConfigPathAlloc(const char *name);

bool CreateUserDirectories();
bool CreateProfileDirectories();

void MigrateLegacyProfile();
void MigrateLegacySceneCollection();

std::string FindProfileDirByName(const char *name);
std::string FindSceneCollectionFileByName(const char *name);
