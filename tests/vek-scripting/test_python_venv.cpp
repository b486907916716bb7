/* The home a pyvenv.cfg names and the folders searched for its runtime. */

#include "python-venv.hpp"

#include <gtest/gtest.h>

using namespace python_venv;

// The key matches in any case but must be the whole word, so "homedir" is passed over. Blanks, a
// carriage return and trailing slashes are dropped, except that "/" stays. No usable home gives an
// empty text.
TEST(PythonVenvConfig, HomeOfConfig)
{
	const struct {
		const char *text;
		const char *home;
	} cases[] = {
	    {"home = /usr/bin\ninclude-system-site-packages = false\nversion = 3.11.2\n",
	     "/usr/bin"},
	    {"version = 3.11.2\r\nHome=/opt/py/bin/\r\n", "/opt/py/bin"},
	    {"  home\t=\t/usr/local/bin  ", "/usr/local/bin"},
	    {"homedir = /x\nhome = /y\n", "/y"},
	    {"# home = /commented\n", ""},
	    {"home\n", ""},
	    {"home =\n", ""},
	    {"", ""},
	    {"home = /\n", "/"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(home_of_config(c.text), c.home) << c.text;
}

// Drops the last folder after trailing slashes: "/opt/py/bin//" gives "/opt/py", a bare "bin"
// gives ".".
TEST(PythonVenvConfig, PrefixOfHome)
{
	const struct {
		const char *home;
		const char *prefix;
	} cases[] = {
	    {"/usr/bin", "/usr"}, {"/opt/py/bin//", "/opt/py"}, {"/bin", "/"}, {"/", "/"}, {"", ""},
	    {"bin", "."},
	};
	for (const auto &c : cases)
		EXPECT_EQ(prefix_of_home(c.home), c.prefix) << c.home;
}

// The trailing slash must not be doubled.
TEST(PythonVenvConfig, LibraryFoldersIncludeMultiarch)
{
	EXPECT_EQ(library_folders("/usr/"),
		  (std::vector<std::string>{"/usr/lib/", "/usr/lib/x86_64-linux-gnu/"}));
}
