#pragma once

/* A model folder of the test's own: the token search finds a recogniser
 * for each language given (its files are empty, so only a scripted
 * recogniser can run on them). Removed with the object. */

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class ModelFolder
{
      public:
	std::string path;

	/* names: lower-case locale names such as "de-de". */
	explicit ModelFolder(const std::vector<std::string> &names)
	{
		char dir[] = "/tmp/vek-models-XXXXXX";
		if (mkdtemp(dir))
			path = dir;
		for (const std::string &n : names) {
			const std::filesystem::path folder = std::filesystem::path(path) / n;
			std::filesystem::create_directories(folder / n);
			std::ofstream(folder / (n + ".lm.bin"));
			std::ofstream(folder / ("cmudict-" + n + ".dict"));
		}
	}
	~ModelFolder()
	{
		std::error_code ec;
		if (!path.empty())
			std::filesystem::remove_all(path, ec);
	}
	ModelFolder(const ModelFolder &) = delete;
	ModelFolder &operator=(const ModelFolder &) = delete;
};
