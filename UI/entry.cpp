/* The process entry: arguments already arrive as UTF-8 here. */

#include "vek-main.hpp"

int main(int argc, char *argv[])
{
	return RunMain(argc, argv);
}
