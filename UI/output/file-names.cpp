/*
 * Builds paths for output files from a folder, a naming format and an extension, and turns a scene
 * collection's free-text name into a file name. For an output, the folder is tested, the generated
 * name appended, missing subfolders created and, unless overwriting is on, the first free name
 * claimed by creating it. For a collection, the text is reduced to letters, digits and
 * underscores, then tried inside the scenes folder until no file matches. Nothing is remembered
 * between calls; the file system alone decides which names are taken.
 */
#include "output/file-names.hpp"
#include "widgets/qt-wrappers.hpp"
#include "app-core/user-dirs.hpp"
#include "vek-app.hpp"

#include <util/base.h>
#include <util/bmem.h>
#include <util/platform.h>

#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace std;

static bool is_usable_folder(const char *folder)
{
	// Rejecting the empty string also keeps path.back() in MakeOutputFileName valid, since an
	// empty string has no last character.
	if (!folder || !*folder)
		return false;
	os_dir_t *dir = os_opendir(folder);
	if (!dir)
		return false;
	os_closedir(dir);
	return true;
}

/* path with its number before the extension's dot: "clip (2).mkv" or, with
 * noSpace, "clip_2.mkv". */
static string numbered_name(const string &path, size_t dot, int n, bool noSpace)
{
	string number = noSpace ? "_" + to_string(n) : " (" + to_string(n) + ")";
	return path.substr(0, dot) + number + path.substr(dot);
}

/* Creates the first free candidate exclusively, so that nobody else takes it
 * between the test and the output's own open. */
static void reserve_file_name(string &path, bool noSpace)
{
	size_t dot = path.rfind('.');
	if (dot == string::npos)
		dot = path.size();

	for (int n = 1;; n++) {
		// The plain path is tried first and numbering starts at 2: with "clip.mkv" taken, the next
		// candidate is "clip (2).mkv".
		string candidate = n == 1 ? path : numbered_name(path, dot, n, noSpace);
		int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd >= 0) {
			close(fd);
			path = candidate;
			return;
		}
		// Only a taken name is worth another number. An error such as a missing permission would
		// meet every candidate alike, and the loop would not end.
		if (errno != EEXIST) {
			/* The output reports the failure when it opens the file. */
			blog(LOG_WARNING, "Could not reserve output file '%s': %s",
			     candidate.c_str(), strerror(errno));
			path = candidate;
			return;
		}
	}
}

string MakeOutputFileName(const char *folder, const char *extension, bool noSpace, bool overwrite,
			  const char *format, const std::function<void()> &reportBadPath)
{
	if (!is_usable_folder(folder)) {
		if (reportBadPath)
			reportBadPath();
		return "";
	}

	string path = folder;
	char last = path.back();
	if (last != '/' && last != '\\')
		path += "/";

	char *name = os_generate_formatted_filename(extension, !noSpace, format);
	path += name;
	bfree(name);

	// Has to come before the reservation: the format may name subfolders, and creating a file
	// fails while its folder is missing.
	CreateParentDirectory(path);
	if (!overwrite)
		reserve_file_name(path, noSpace);
	return path;
}

string BuildFileNameFormat(const char *format, const char *prefix, const char *suffix)
{
	string f = format ? format : "";

	if (prefix && *prefix) {
		string p = prefix;
		if (p.back() != ' ')
			p += " ";

		/* The prefix goes in front of the file part, never into a folder. */
		size_t pos = 0;
		// Both separators count here because backslashes are not converted until the end:
		// "day/clip" with the prefix "Replay" becomes "day/Replay clip".
		size_t slash = f.rfind('/');
		if (slash != string::npos && slash > 0)
			pos = slash + 1;
		size_t backslash = f.rfind('\\');
		if (backslash != string::npos && backslash > pos)
			pos = backslash + 1;
		f.insert(pos, p);
	}

	if (suffix && *suffix) {
		if (*suffix != ' ')
			f += " ";
		f += suffix;
	}

	ReplaceReservedFileCharacters(f);
	return f;
}

void ReplaceReservedFileCharacters(string &text)
{
	for (char &c : text) {
		if (c == '\\')
			c = '/';
		else if (strchr("*?\"|:><", c))
			c = '_';
	}
}

void AvoidExistingFileName(string &path, bool noSpace)
{
	if (!os_file_exists(path.c_str()))
		return;
	size_t dot = path.rfind('.');
	if (dot == string::npos)
		return;

	for (int n = 2;; n++) {
		string candidate = numbered_name(path, dot, n, noSpace);
		if (!os_file_exists(candidate.c_str())) {
			path = candidate;
			return;
		}
	}
}

void CreateParentDirectory(string &path)
{
	for (char &c : path)
		if (c == '\\')
			c = '/';

	size_t slash = path.rfind('/');
	if (slash != string::npos)
		os_mkdirs(path.substr(0, slash).c_str());
}

bool MakeSceneCollectionFileName(const string &name, string &file)
{
	if (!MakeFileSafeName(name, file)) {
		blog(LOG_WARNING, "Failed to create safe file name for '%s'", name.c_str());
		return false;
	}

	char path[512];
	if (GetConfigPath(path, sizeof(path), "Devud/basic/scenes/") <= 0) {
		blog(LOG_WARNING, "Failed to get scene collection config path");
		return false;
	}

	string folder = path;
	file.insert(0, folder);
	MakeUnusedFileName(file, "json");
	// Drops the five characters of ".json" and then the folder, leaving the bare name. If
	// "Live.json" exists, "Live" comes back as "Live2".
	file.erase(file.size() - 5);
	file.erase(0, folder.size());
	return true;
}

/* Letters and digits of every script stay; white space becomes "_". */
bool MakeFileSafeName(const string &name, string &file)
{
	QStringDecoder decode(QStringDecoder::Utf8);
	QString text = decode(QByteArray::fromRawData(name.data(), (qsizetype)name.size()));
	if (decode.hasError() || text.isEmpty())
		return false;

	QList<uint> chars = text.toUcs4();
	// Walks backwards so that a removal shifts only characters already visited. "My Scene!"
	// becomes "My_Scene".
	for (qsizetype i = chars.size(); i-- > 0;) {
		uint c = chars[i];
		if (QChar::isSpace(c))
			chars[i] = '_';
		else if (c != '_' && !QChar::isLetterOrNumber(c))
			chars.remove(i);
	}

	if (chars.isEmpty())
		file = "characters_only";
	else
		file = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()),
					 chars.size())
			   .toStdString();
	return true;
}

bool MakeUnusedFileName(string &path, const char *extension)
{
	size_t length = path.size();
	string ext = extension ? string(".") + extension : "";

	path += ext;
	for (int index = 2; os_file_exists(path.c_str()); index++) {
		path.resize(length);
		path += to_string(index) + ext;
	}
	return true;
}
