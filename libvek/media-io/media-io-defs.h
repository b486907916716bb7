#pragma once

/* Planes carried by one raw audio or video buffer. */
#define MAX_AV_PLANES 8
