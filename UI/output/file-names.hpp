#pragma once

/* Safe and unused file names for recordings, replay saves, screenshots and
 * new scene collections. Names use "/" as the folder separator. UI thread. */

#include <functional>
#include <string>

/* Empty when the folder is unusable, after reportBadPath (when given) told
 * the operator. With overwrite off the returned name is reserved: an empty
 * file exists there, created exclusively, so two recorders never get the
 * same name. */
std::string MakeOutputFileName(const char *folder, const char *extension, bool noSpace,
			       bool overwrite, const char *format,
			       const std::function<void()> &reportBadPath = {});
std::string BuildFileNameFormat(const char *format, const char *prefix, const char *suffix);

void ReplaceReservedFileCharacters(std::string &text);
void AvoidExistingFileName(std::string &path, bool noSpace);
void CreateParentDirectory(std::string &path);

bool MakeSceneCollectionFileName(const std::string &name, std::string &file);
bool MakeFileSafeName(const std::string &name, std::string &file);
bool MakeUnusedFileName(std::string &path, const char *extension);
