/* Stands in for a muxing process whose upload no longer moves: it never
 * reads its input again and never ends on its own, as the real process
 * blocked in a write to an ingest that stopped reading. */
#include <unistd.h>

int main(void)
{
	for (;;)
		pause();
}
