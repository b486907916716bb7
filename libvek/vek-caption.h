#pragma once

/* Caption text to CEA-608 pop-on captions carried as ATSC A/53 "GA94" user
 * data in H.264 SEI messages. */

#include "util/c99defs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAPTION_GRID_ROWS 15
#define CAPTION_GRID_COLS 32
#define CC708_MAX_CC_COUNT 31

/* SEI payload type 4: user data registered by ITU-T T.35 */
#define CAPTION_SEI_TYPE_USER_DATA_REGISTERED 4

struct caption_cell {
	uint32_t underline : 1;
	uint32_t style : 3; /* 0 is white */
	uint32_t : 28;
	char data[5]; /* one UTF-8 character; empty cell: data[0] == 0 */
};

struct caption_screen {
	struct caption_cell cell[CAPTION_GRID_ROWS][CAPTION_GRID_COLS];
};

struct caption_grid {
	double timestamp; /* seconds; -1.0 after initialisation */
	uint8_t reserved[48];
	uint8_t state[8];            /* decoder cursor state, not used here */
	struct caption_screen front; /* read and encoded */
	struct caption_screen back;  /* being written */
	struct caption_screen *write;
};

struct cc708_cc_data {
	uint32_t marker_bits : 5;
	uint32_t cc_valid : 1;
	uint32_t cc_type : 2; /* 0: field 1 */
	uint32_t cc_data : 16;
};

/* One ATSC A/53 cc_data packet. */
struct cc708_user_data {
	int32_t country;
	int32_t provider;
	uint32_t user_identifier;
	uint8_t user_data_type_code;
	uint8_t directv_user_data_length;
	uint8_t process_em_data_flag : 1;
	uint8_t process_cc_data_flag : 1;
	uint8_t additional_data_flag : 1;
	uint8_t cc_count : 5;
	uint8_t em_data;
	struct cc708_cc_data cc_data[CC708_MAX_CC_COUNT];
	double timestamp;
};

/* Allocated with the system allocator (malloc/free); the payload follows the
 * record (caption_sei_message_data). */
struct caption_sei_message {
	uint64_t size;
	int type;
	struct caption_sei_message *next;
};

struct caption_sei {
	double timestamp;
	struct caption_sei_message *head;
	struct caption_sei_message *tail;
};

EXPORT void caption_grid_init(struct caption_grid *grid);
/* Lays the text out on a fresh grid (wrapping at 32 columns, 15 rows at most);
 * returns 0. */
EXPORT int caption_grid_from_text(struct caption_grid *grid, const char *text);
/* The character of a front cell, "" outside the grid. */
EXPORT const char *caption_grid_read_cell(const struct caption_grid *grid, int row, int col,
					  int *style, int *underline);

EXPORT void cc708_init(struct cc708_user_data *user_data, double timestamp);
/* False when the packet already holds CC708_MAX_CC_COUNT entries. */
EXPORT bool cc708_add_cc_data(struct cc708_user_data *user_data, int valid, int type,
			      uint16_t cc_data);
/* Renders the packet into data; its length, 0 when it does not fit. */
EXPORT size_t cc708_render(const struct cc708_user_data *user_data, uint8_t *data, size_t size);

EXPORT void caption_sei_init(struct caption_sei *sei, double timestamp);
EXPORT void caption_sei_free(struct caption_sei *sei);
/* Encodes the grid's front as one pop-on caption; returns 1. */
EXPORT int caption_grid_to_cc608(struct caption_sei *sei, const struct caption_grid *grid);
/* Upper bound of what caption_sei_write writes. */
EXPORT size_t caption_sei_size(const struct caption_sei *sei);
/* Renders the SEI NAL unit (without start code) into data; its length, 0
 * without messages or with an empty one. */
EXPORT size_t caption_sei_write(const struct caption_sei *sei, uint8_t *data);

EXPORT struct caption_sei_message *caption_sei_message_new(int type, const uint8_t *data,
							   size_t size);
EXPORT void caption_sei_append_message(struct caption_sei *sei,
				       struct caption_sei_message *message);
EXPORT uint8_t *caption_sei_message_data(struct caption_sei_message *message);

#ifdef __cplusplus
}
#endif
