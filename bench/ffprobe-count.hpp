#pragma once
/* Video packets in a media file as ffprobe counts them, for benchmarks that
 * compare the files two programs wrote. */

#include <cstdio>
#include <string>

/* -1 when ffprobe cannot tell. The path is one the bench made itself. */
inline int video_packets(const std::string &path)
{
	const std::string cmd = "ffprobe -v error -count_packets -select_streams v -show_entries "
				"stream=nb_read_packets -of csv=p=0 '" +
				path + "'";
	FILE *p = popen(cmd.c_str(), "r");
	int n = -1;
	if (p) {
		if (fscanf(p, "%d", &n) != 1)
			n = -1;
		pclose(p);
	}
	return n;
}
