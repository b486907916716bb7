#pragma once

/* The engine's per-stream decoders. Engine thread only. */

#include "media.h"

bool mp_decode_init(mp_media_t *media, enum AVMediaType type, bool hw);
void mp_decode_free(struct mp_decode *decode);
void mp_decode_clear_packets(struct mp_decode *decode);
void mp_decode_push_packet(struct mp_decode *decode, AVPacket *pkt);
/* Decodes until a frame is ready, the queue runs dry or the stream ends. */
bool mp_decode_next(struct mp_decode *decode);
void mp_decode_flush(struct mp_decode *decode);

/* Hands a packet back to the engine's pool. */
void mp_media_free_packet(mp_media_t *media, AVPacket *pkt);
