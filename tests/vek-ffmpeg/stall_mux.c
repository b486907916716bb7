/* Stands in for the muxing process and holds a save open: reads its input
 * to the end, then waits until the test opens the FIFO "<target>.go" for
 * writing, and exits 0. The target is the first argument. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	char buf[4096];
	if (argc < 2 || strlen(argv[1]) > sizeof(buf) - 4)
		return 1;
	while (read(STDIN_FILENO, buf, sizeof(buf)) > 0)
		;
	snprintf(buf, sizeof(buf), "%s.go", argv[1]);
	const int fd = open(buf, O_RDONLY);
	if (fd < 0)
		return 1;
	close(fd);
	return 0;
}
