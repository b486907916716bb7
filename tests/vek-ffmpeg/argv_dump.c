/* Writes each argument after the program name to the file named by the
 * environment variable ARGV_DUMP_FILE, each ended by a NUL byte. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
	const char *path = getenv("ARGV_DUMP_FILE");
	FILE *f = path ? fopen(path, "wb") : NULL;
	if (!f)
		return 1;
	for (int i = 1; i < argc; i++)
		fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
	fclose(f);
	return 0;
}
