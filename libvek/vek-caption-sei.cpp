/*
 * Builds closed-caption data as bytes in two stages. A cc708_user_data packet is prepared by
 * cc708_init, filled by cc708_add_cc_data and turned into bytes by cc708_render, which can then
 * serve as the payload of a caption_sei_message. Messages hang in a singly linked list that owns
 * them, and caption_sei_write joins the list into one SEI unit, escaping each payload on the way.
 * Size the buffer with caption_sei_size first, because caption_sei_write is not told how long it
 * is.
 */
#include "vek-caption.h"
#include "util/base.h"

#include <cstdlib>
#include <cstring>

namespace
{

constexpr int32_t country_united_states = 181;
constexpr int32_t provider_atsc = 49;
constexpr int32_t provider_directv = 47;
constexpr uint32_t user_identifier_ga94 = 0x47413934;

/* type and size of an SEI message: one 0xff per full 255, then the rest */
size_t write_sei_number(uint8_t *out, uint64_t value)
{
	size_t n = 0;
	// 300 gives 0xff 0x2d, and exactly 255 gives 0xff 0x00: a reader stops at the first byte below
	// 0xff, so that last byte is written even when it is zero.
	for (; value >= 255; value -= 255)
		out[n++] = 0xff;
	out[n++] = (uint8_t)value;
	return n;
}

/* Inserts 0x03 wherever two zero bytes would be followed by a byte of 0x03
 * or less, so that the payload never imitates a start code. */
size_t write_escaped(uint8_t *out, const uint8_t *data, uint64_t size)
{
	size_t n = 0;
	int zeros = 0;
	for (uint64_t i = 0; i < size; i++) {
		if (zeros >= 2 && data[i] <= 0x03) {
			out[n++] = 0x03;
			// The inserted byte ends the run, so counting starts afresh: four zeros become 00 00
			// 03 00 00.
			zeros = 0;
		}
		out[n++] = data[i];
		zeros = data[i] == 0 ? zeros + 1 : 0;
	}
	return n;
}

} // namespace

/* ------------------------------------------------------------------------- */
/* cc_data packets */

void cc708_init(struct cc708_user_data *user_data, double timestamp)
{
	if (!user_data) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "user_data");
		return;
	}

	memset(user_data, 0, sizeof(*user_data));
	user_data->country = country_united_states;
	user_data->provider = provider_atsc;
	user_data->user_identifier = user_identifier_ga94;
	user_data->user_data_type_code = 3;
	user_data->directv_user_data_length = 0;
	user_data->process_em_data_flag = 0;
	user_data->process_cc_data_flag = 1;
	user_data->additional_data_flag = 0;
	user_data->cc_count = 0;
	user_data->em_data = 0xff;
	user_data->timestamp = timestamp;
}

bool cc708_add_cc_data(struct cc708_user_data *user_data, int valid, int type, uint16_t cc_data)
{
	if (!user_data) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "user_data");
		return false;
	}
	// cc_count is a 5-bit field, so counting past 31 would wrap it to 0 and drop the entries
	// already stored.
	if (user_data->cc_count >= CC708_MAX_CC_COUNT)
		return false;

	struct cc708_cc_data &entry = user_data->cc_data[user_data->cc_count];
	entry.marker_bits = 0x1f;
	entry.cc_valid = valid ? 1 : 0;
	entry.cc_type = (uint32_t)type & 3;
	entry.cc_data = cc_data;
	user_data->cc_count++;
	return true;
}

size_t cc708_render(const struct cc708_user_data *user_data, uint8_t *data, size_t size)
{
	if (!user_data || !data) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, !data ? "data" : "user_data");
		return 0;
	}

	const size_t count = user_data->cc_count;
	// The 11 fixed bytes are country 1, provider 2, identifier 4, type code 1, flags 1, em_data 1
	// and the closing 0xff. Other providers write fewer, so this is an upper bound for them. A
	// full packet of 31 entries needs 104.
	const size_t needed = 11 + 3 * count;
	if (size < needed)
		return 0;

	size_t n = 0;
	data[n++] = (uint8_t)user_data->country;
	data[n++] = (uint8_t)(user_data->provider >> 8);
	data[n++] = (uint8_t)user_data->provider;

	if (user_data->provider == provider_atsc) {
		data[n++] = (uint8_t)(user_data->user_identifier >> 24);
		data[n++] = (uint8_t)(user_data->user_identifier >> 16);
		data[n++] = (uint8_t)(user_data->user_identifier >> 8);
		data[n++] = (uint8_t)user_data->user_identifier;
	}
	if (user_data->provider == provider_atsc || user_data->provider == provider_directv)
		data[n++] = user_data->user_data_type_code;
	if (user_data->provider == provider_directv)
		data[n++] = user_data->directv_user_data_length;

	// With the flags set by cc708_init and two entries this byte is 0x42: bit 6 for cc_data, the
	// count in the low five bits.
	data[n++] =
	    (uint8_t)(user_data->process_em_data_flag << 7 | user_data->process_cc_data_flag << 6 |
		      user_data->additional_data_flag << 5 | count);
	data[n++] = user_data->em_data;

	for (size_t i = 0; i < count; i++) {
		const struct cc708_cc_data &entry = user_data->cc_data[i];
		// A valid entry of type 0 starts with 0xfc: marker bits 0x1f shifted to 0xf8, plus 4 for
		// cc_valid.
		data[n++] = (uint8_t)(entry.marker_bits << 3 | entry.cc_valid << 2 | entry.cc_type);
		data[n++] = (uint8_t)(entry.cc_data >> 8);
		data[n++] = (uint8_t)entry.cc_data;
	}

	data[n++] = 0xff;
	return n;
}

/* ------------------------------------------------------------------------- */
/* SEI records */

void caption_sei_init(struct caption_sei *sei, double timestamp)
{
	if (!sei) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "sei");
		return;
	}
	sei->timestamp = timestamp;
	sei->head = nullptr;
	sei->tail = nullptr;
}

void caption_sei_free(struct caption_sei *sei)
{
	if (!sei)
		return;

	struct caption_sei_message *message = sei->head;
	while (message) {
		// The link lives in the block about to be freed, so it is read first.
		struct caption_sei_message *next = message->next;
		free(message);
		message = next;
	}
	// Leaves an empty list, so a second call finds nothing to free.
	caption_sei_init(sei, 0.0);
}

struct caption_sei_message *caption_sei_message_new(int type, const uint8_t *data, size_t size)
{
	// Record and payload share one block, so a single free releases both.
	struct caption_sei_message *message =
	    (struct caption_sei_message *)malloc(sizeof(struct caption_sei_message) + size);
	if (!message)
		return nullptr;

	message->size = size;
	message->type = type;
	message->next = nullptr;
	if (data)
		memcpy(caption_sei_message_data(message), data, size);
	else
		memset(caption_sei_message_data(message), 0, size);
	return message;
}

uint8_t *caption_sei_message_data(struct caption_sei_message *message)
{
	return message ? (uint8_t *)(message + 1) : nullptr;
}

// The list takes ownership: caption_sei_free frees the message, so it must come from malloc and
// belong to one list only.
void caption_sei_append_message(struct caption_sei *sei, struct caption_sei_message *message)
{
	if (!sei || !message) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, !sei ? "sei" : "message");
		return;
	}

	message->next = nullptr;
	if (sei->tail)
		sei->tail->next = message;
	else
		sei->head = message;
	sei->tail = message;
}

size_t caption_sei_size(const struct caption_sei *sei)
{
	if (!sei || !sei->head)
		return 0;

	/* Escaping can add one byte per two payload bytes (a payload of zeros),
	 * so the payload is counted at 3/2 of its size. */
	size_t size = 2;
	for (const caption_sei_message *m = sei->head; m; m = m->next) {
		uint64_t type = m->type > 0 ? (uint64_t)m->type : 0;
		// Type and size take a byte each beyond their 255 steps; the third spare byte covers the
		// rounding down of 3/2.
		size += (size_t)(m->size * 3 / 2 + type / 255 + m->size / 255 + 3);
	}
	return size;
}

size_t caption_sei_write(const struct caption_sei *sei, uint8_t *data)
{
	if (!sei || !data) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, !sei ? "sei" : "data");
		return 0;
	}
	if (!sei->head)
		return 0;

	size_t n = 0;
	data[n++] = 0x06; /* SEI unit header */

	for (const caption_sei_message *m = sei->head; m; m = m->next) {
		// Bytes of earlier messages may already be in the buffer; a return of 0 means its content
		// is not usable.
		if (m->size == 0 || m->type < 0)
			return 0;

		n += write_sei_number(data + n, (uint64_t)m->type);
		// The size is that of the payload before escaping; inserted bytes are not counted in it.
		n += write_sei_number(data + n, m->size);
		n += write_escaped(data + n, (const uint8_t *)(m + 1), m->size);
	}

	data[n++] = 0x80; /* rbsp trailing bits */
	return n;
}
