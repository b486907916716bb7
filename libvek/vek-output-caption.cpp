/* Captions in outputs: CEA-608 triples or caption texts ride in the H.264
 * video as an SEI NAL unit put into a video packet as it is sent. */

#include "vek-internal.h"
#include "vek-caption.h"
#include "vek-avc.h"
#include "vek-nal.h"

#include <cstring>
#include <vector>

namespace
{

constexpr size_t triple_size = 3;
constexpr size_t cc_payload_size = 255;

bool odd_parity(uint8_t byte)
{
	return (__builtin_popcount(byte) & 1) != 0;
}

/* A triple worth sending: field 1 (cc type 0), not padding, not empty, both
 * data bytes of odd parity. */
bool keep_triple(const uint8_t *triple)
{
	const uint16_t data = static_cast<uint16_t>(triple[1] << 8 | triple[2]);
	return (triple[0] & 0x3) == 0 && data != 0x8080 && data != 0 && odd_parity(triple[1]) &&
	       odd_parity(triple[2]);
}

/* Caller holds the caption lock. At most one CEA-708 packet's worth of
 * triples goes out; the rest waits for the next video packet. */
void add_raw_captions(vek_output_t *output, struct caption_sei *sei)
{
	struct cc708_user_data user_data;
	cc708_init(&user_data, 0.0);

	size_t kept = 0;
	while (kept < CC708_MAX_CC_COUNT && output->caption_data.size >= triple_size) {
		uint8_t triple[triple_size];
		ring_buffer_pop_front(&output->caption_data, triple, sizeof(triple));
		if (!keep_triple(triple))
			continue;
		cc708_add_cc_data(&user_data, 1, 0,
				  static_cast<uint16_t>(triple[1] << 8 | triple[2]));
		kept++;
	}

	struct caption_sei_message *message = caption_sei_message_new(
	    CAPTION_SEI_TYPE_USER_DATA_REGISTERED, nullptr, cc_payload_size);
	if (!message)
		return;
	message->size =
	    cc708_render(&user_data, caption_sei_message_data(message), cc_payload_size);
	caption_sei_append_message(sei, message);
}

/* Caller holds the caption lock. */
void add_text_caption(vek_output_t *output, struct caption_sei *sei)
{
	struct caption_text *head = output->caption_head;
	auto *grid = static_cast<struct caption_grid *>(core_zalloc(sizeof(struct caption_grid)));
	caption_grid_init(grid);
	caption_grid_from_text(grid, head->text);
	caption_grid_to_cc608(sei, grid);
	bfree(grid);

	output->caption_head = head->next;
	if (!output->caption_head)
		output->caption_tail = nullptr;
	bfree(head);
}

/* The offset of the first slice's start code, else the size: an SEI
 * must come before the picture's first slice, or decoders take it for the
 * start of the next picture. */
size_t first_slice_offset(const uint8_t *data, size_t size)
{
	const uint8_t *end = data + size;
	for (const uint8_t *p = vek_nal_find_startcode(data, end); p < end;) {
		const uint8_t *unit = p;
		while (unit < end && *unit == 0)
			unit++;
		if (unit + 1 >= end)
			break;
		const int type = unit[1] & 0x1f;
		if (type >= VEK_NAL_SLICE && type <= VEK_NAL_SLICE_IDR)
			return static_cast<size_t>(p - data);
		p = vek_nal_find_startcode(unit + 1, end);
	}
	return size;
}

/* Rewrites a video packet so that an SEI NAL unit with the waiting captions
 * comes before the frame's first slice. Caller holds the caption lock. */
bool add_caption(vek_output_t *output, struct encoder_packet *packet)
{
	if (packet->priority > 1)
		return false;

	struct caption_sei sei;
	caption_sei_init(&sei, 0.0);
	if (output->caption_data.size > 0)
		add_raw_captions(output, &sei);
	else if (output->caption_head)
		add_text_caption(output, &sei);

	std::vector<uint8_t> nal(caption_sei_size(&sei));
	const size_t nal_size = caption_sei_write(&sei, nal.data());
	caption_sei_free(&sei);

	static const uint8_t start_code[] = {0, 0, 0, 1};
	const size_t size = packet->size + sizeof(start_code) + nal_size;
	auto *buffer = static_cast<uint8_t *>(bmalloc(sizeof(int32_t) + size));
	const int32_t refs = 1;
	memcpy(buffer, &refs, sizeof(refs));
	uint8_t *data = buffer + sizeof(int32_t);
	const size_t at = first_slice_offset(packet->data, packet->size);
	if (at)
		memcpy(data, packet->data, at);
	memcpy(data + at, start_code, sizeof(start_code));
	if (nal_size)
		memcpy(data + at + sizeof(start_code), nal.data(), nal_size);
	if (packet->size > at)
		memcpy(data + at + sizeof(start_code) + nal_size, packet->data + at,
		       packet->size - at);

	const struct encoder_packet kept = *packet;
	vek_encoder_packet_release(packet);
	*packet = kept;
	packet->data = data;
	packet->size = size;
	return true;
}

} // namespace

void vek_output_caption(vek_output_t *output, const struct vek_source_cea_708 *captions)
{
	if (!CORE_PTR_VALID(output) || !CORE_PTR_VALID(captions))
		return;
	pthread_mutex_lock(&output->caption_mutex);
	if (captions->data && captions->packets)
		ring_buffer_push_back(&output->caption_data, captions->data,
				      static_cast<size_t>(captions->packets) * triple_size);
	pthread_mutex_unlock(&output->caption_mutex);
}

void vek_output_output_caption_text2(vek_output_t *output, const char *text,
				     double display_duration)
{
	if (!CORE_PTR_VALID(output) || !CORE_PTR_VALID(text))
		return;
	if (!flag_get(&output->active))
		return;

	blog(LOG_DEBUG, "Caption text: %s", text);

	auto *caption =
	    static_cast<struct caption_text *>(core_zalloc(sizeof(struct caption_text)));
	strncpy(caption->text, text, CAPTION_TEXT_MAX);
	caption->display_duration = display_duration;

	pthread_mutex_lock(&output->caption_mutex);
	if (output->caption_tail)
		output->caption_tail->next = caption;
	else
		output->caption_head = caption;
	output->caption_tail = caption;
	pthread_mutex_unlock(&output->caption_mutex);
}

void vek_output_output_caption_text1(vek_output_t *output, const char *text)
{
	vek_output_output_caption_text2(output, text, 2.0);
}

/* A video packet the interleaver sends; encoding thread, under the
 * interleave and caption locks. */
void output_caption_insert(vek_output_t *output, struct encoder_packet *packet)
{
	const int64_t den = packet->timebase_den ? packet->timebase_den : 1;
	const double frame_ts =
	    static_cast<double>(static_cast<int64_t>(packet->timebase_num) * packet->pts) /
	    static_cast<double>(den);

	if (output->caption_head && output->caption_timestamp <= frame_ts) {
		blog(LOG_DEBUG, "Sending caption: %f \"%s\"", frame_ts, output->caption_head->text);
		const double duration = output->caption_head->display_duration;
		if (add_caption(output, packet))
			output->caption_timestamp = frame_ts + duration;
	}

	if (output->caption_data.size > 0 && output->last_caption_timestamp < frame_ts) {
		output->last_caption_timestamp = frame_ts;
		add_caption(output, packet);
	}
}

/* The output stops or goes away: queued texts are dropped. */
void output_caption_clear_texts(vek_output_t *output)
{
	pthread_mutex_lock(&output->caption_mutex);
	while (output->caption_head) {
		struct caption_text *next = output->caption_head->next;
		bfree(output->caption_head);
		output->caption_head = next;
	}
	output->caption_tail = nullptr;
	pthread_mutex_unlock(&output->caption_mutex);
}
