/*
 * Checks which source, output, encoder and service records the core accepts, and what it stores,
 * logs and releases. Helper functions build complete records; a test removes or changes one part,
 * registers the record, then looks at the type lists, the captured log and the count of released
 * type data. That count is shared by all tests and reset by the fixture. A refused record has its
 * type data released at once if its stated size covers it, while an accepted one keeps it until
 * shut-down.
 */
#include "core_test.hpp"

#include <cstddef>
#include <string>
#include <vector>

using core_test::Core;
using core_test::LogCapture;

namespace
{

const char *get_name(void *)
{
	return "name";
}

uint32_t get_size(void *)
{
	return 16;
}

bool audio_render(void *, uint64_t *, struct vek_source_audio_mix *, uint32_t, size_t, size_t)
{
	return false;
}

void *create_source(vek_data_t *, vek_source_t *)
{
	return nullptr;
}

void *create_output(vek_data_t *, vek_output_t *)
{
	return nullptr;
}

void *create_encoder(vek_data_t *, vek_encoder_t *)
{
	return nullptr;
}

void *create_service(vek_data_t *, vek_service_t *)
{
	return nullptr;
}

void destroy(void *) {}
bool start(void *)
{
	return true;
}
void stop(void *, uint64_t) {}
void raw_video(void *, struct video_data *) {}
void raw_audio(void *, struct audio_data *) {}
void raw_audio2(void *, size_t, struct audio_data *) {}
void encoded_packet(void *, struct encoder_packet *) {}
bool encode(void *, struct encoder_frame *, struct encoder_packet *, bool *)
{
	return false;
}
bool encode_texture(void *, uint32_t, int64_t, uint64_t, uint64_t *, struct encoder_packet *,
		    bool *)
{
	return false;
}
size_t frame_size(void *)
{
	return 1024;
}

/* Counts free_type_data calls per kind. */
int freed = 0;
// Each kind points at an int holding 1, so the sum equals the number of calls. A release with null
// type data would crash here, which shows that the core skips it.
void free_type_data(void *type_data)
{
	freed += *static_cast<int *>(type_data);
}
int type_data_one = 1;

// Complete enough to register unchanged: the video flag demands both size callbacks, so they are
// filled in. Tests that drop those callbacks must also change the flags or expect a refusal.
struct vek_source_info input_kind(const char *id)
{
	struct vek_source_info info = {};
	info.id = id;
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO;
	info.get_name = get_name;
	info.create = create_source;
	info.destroy = destroy;
	info.get_width = get_size;
	info.get_height = get_size;
	info.type_data = &type_data_one;
	info.free_type_data = free_type_data;
	return info;
}

// Fills in every data callback whatever the flags, so a test can null one and see whether the
// given flags require it.
struct vek_output_info output_kind(const char *id, uint32_t flags)
{
	struct vek_output_info info = {};
	info.id = id;
	info.flags = flags;
	info.get_name = get_name;
	info.create = create_output;
	info.destroy = destroy;
	info.start = start;
	info.stop = stop;
	info.raw_video = raw_video;
	info.raw_audio = raw_audio;
	info.encoded_packet = encoded_packet;
	info.raw_audio2 = raw_audio2;
	info.type_data = &type_data_one;
	info.free_type_data = free_type_data;
	return info;
}

struct vek_encoder_info encoder_kind(const char *id, enum vek_encoder_type type)
{
	struct vek_encoder_info info = {};
	info.id = id;
	info.type = type;
	info.codec = "h264";
	info.get_name = get_name;
	info.create = create_encoder;
	info.destroy = destroy;
	info.encode = encode;
	info.get_frame_size = frame_size;
	info.type_data = &type_data_one;
	info.free_type_data = free_type_data;
	return info;
}

struct vek_service_info service_kind(const char *id)
{
	struct vek_service_info info = {};
	info.id = id;
	info.get_name = get_name;
	info.create = create_service;
	info.destroy = destroy;
	info.type_data = &type_data_one;
	info.free_type_data = free_type_data;
	return info;
}

// Returns a pointer into the core's array. Another registration may move that array, so look the
// kind up again afterwards.
const struct vek_source_info *input_named(const char *id)
{
	for (size_t i = 0; i < vek->input_types.num; i++)
		if (strcmp(vek->input_types.array[i].id, id) == 0)
			return &vek->input_types.array[i];
	return nullptr;
}

// Asks for index 0, 1 and so on until the core answers false, which yields the ids in registration
// order.
std::vector<std::string> ids(bool (*enum_types)(size_t, const char **))
{
	std::vector<std::string> out;
	const char *id;
	for (size_t i = 0; enum_types(i, &id); i++)
		out.push_back(id);
	return out;
}

struct Kinds : Core {
	// As a member it is built before SetUp and destroyed after TearDown, so it also sees the core
	// start and stop.
	LogCapture log;
	void SetUp() override
	{
		Core::SetUp();
		// The counter is global and may still hold releases from an earlier test's shut-down.
		freed = 0;
	}
};

} // namespace

TEST_F(Kinds, SourceRecordSizes)
{
	/* shorter: everything past the size reads as absent */
	struct vek_source_info shorter = input_kind("shorter");
	// The video flag would demand get_width, which lies past the stated size and so counts as
	// missing.
	shorter.output_flags = 0;
	vek_register_source_s(&shorter, offsetof(struct vek_source_info, create));
	const struct vek_source_info *kept = input_named("shorter");
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->get_name, get_name);
	EXPECT_EQ(kept->create, nullptr);
	EXPECT_EQ(kept->get_width, nullptr);
	EXPECT_EQ(kept->type_data, nullptr);
	EXPECT_EQ(kept->version, 0u);

	/* half a slot is no slot: get_name is missing */
	struct vek_source_info half = input_kind("half");
	half.output_flags = 0;
	// Covers four of the pointer's eight bytes. A partly covered field counts as absent instead of
	// being read as a broken pointer.
	vek_register_source_s(&half, offsetof(struct vek_source_info, get_name) + 4);
	EXPECT_EQ(input_named("half"), nullptr);
	EXPECT_TRUE(log.has(LOG_ERROR, "Required value 'get_name' for 'half' not found.  "
				       "vek_register_source failed."));

	/* equal */
	struct vek_source_info equal = input_kind("equal");
	vek_register_source(&equal);
	kept = input_named("equal");
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->free_type_data, free_type_data);
	EXPECT_STREQ(kept->unversioned_id, "equal");
	// The stored id is the core's own string, not the module's pointer.
	EXPECT_NE(kept->id, equal.id);

	/* larger: refused, and its type data is not leaked */
	struct Bigger {
		struct vek_source_info info;
		void *extra;
	} bigger = {input_kind("bigger"), nullptr};
	vek_register_source_s(&bigger.info, sizeof(bigger));
	EXPECT_EQ(input_named("bigger"), nullptr);
	// Just the oversized record adds to the count: in "half" the type data lay past the stated
	// size, and the other two records were accepted.
	EXPECT_EQ(freed, 1);
	// The trailing pointer adds 8 bytes to the 400 the core knows, giving 408.
	EXPECT_TRUE(log.has(LOG_WARNING, "vek_register_source: Tried to register vek_source_info "
					 "with size 408 which is more than libvek currently "
					 "supports (400)"));
}

TEST_F(Kinds, VersionedSourceIds)
{
	struct vek_source_info v0 = input_kind("foo");
	struct vek_source_info v1 = input_kind("foo");
	v1.version = 1;
	struct vek_source_info v2 = input_kind("foo");
	v2.version = 2;
	struct vek_source_info again = input_kind("foo");
	again.version = 2;

	// Registered out of version order on purpose, to separate registration order from version
	// order. The last record repeats version 2, so its id "foo_v2" is already taken.
	vek_register_source(&v0);
	vek_register_source(&v2);
	vek_register_source(&v1);
	vek_register_source(&again);
	EXPECT_TRUE(log.has(
	    LOG_WARNING, "vek_register_source: Source 'foo' already exists!  Duplicate library?"));
	EXPECT_EQ(freed, 1);

	// Version 0 keeps the plain id and others gain a suffix. The core's own "audio_line" comes
	// first, having been registered at start-up.
	EXPECT_EQ(ids(vek_enum_input_types),
		  (std::vector<std::string>{"audio_line", "foo", "foo_v2", "foo_v1"}));
	const struct vek_source_info *foo2 = input_named("foo_v2");
	ASSERT_NE(foo2, nullptr);
	EXPECT_STREQ(foo2->unversioned_id, "foo");
	/* the module's own text: not a copy */
	EXPECT_EQ(foo2->unversioned_id, v2.id);

	const char *id = nullptr, *unversioned = nullptr;
	ASSERT_TRUE(vek_enum_input_types2(2, &id, &unversioned));
	EXPECT_STREQ(id, "foo_v2");
	EXPECT_STREQ(unversioned, "foo");
	// Either output pointer may be null, which makes this a plain test for whether the index
	// exists.
	EXPECT_TRUE(vek_enum_input_types2(2, nullptr, nullptr));
	// There are four input kinds, so index 4 is the first one past the end.
	EXPECT_FALSE(vek_enum_input_types2(4, &id, &unversioned));

	// Picks the highest version and not the newest registration: version 1 was registered after
	// version 2.
	EXPECT_STREQ(vek_get_latest_input_type_id("foo"), "foo_v2");
	EXPECT_EQ(vek_get_latest_input_type_id("bar"), nullptr);
	EXPECT_EQ(vek_get_latest_input_type_id(nullptr), nullptr);

	/* every accepted kind's type data is freed at shut-down */
	vek_shutdown();
	// One release for the refused duplicate and three for the accepted versions 0, 2 and 1.
	EXPECT_EQ(freed, 4);
	// TearDown shuts the core down once more, so it has to be running again.
	ASSERT_TRUE(vek_startup(nullptr, nullptr, nullptr));
}

TEST_F(Kinds, SourceRules)
{
	struct Case {
		const char *id;
		// A plain integer, because one row uses 7, which is no known source type.
		uint32_t type;
		uint32_t flags;
		// Whether both size callbacks are kept.
		bool width;
		bool render;
		bool accepted;
		// The flags after registration, which may add some: the audio filter gains the async flag,
		// and a transition given 0 is stored with 0x49. Not looked at for refused rows.
		uint32_t stored_flags;
		// The full line expected in the log with its level in front, or null if the row expects
		// none.
		const char *message;
	};
	// The async composite row sets no async flag and is still refused as async, because
	// registration adds that flag to a filter without video. The async input shows the reverse
	// benefit: with that flag a video source needs no size callbacks.
	const Case cases[] = {
	    {"unknown", 7, 0, true, false, false, 0,
	     "200:vek_register_source: Tried to register unknown source type: 7"},
	    {"audio_filter", VEK_SOURCE_TYPE_FILTER, VEK_SOURCE_AUDIO, false, false, true,
	     VEK_SOURCE_AUDIO | VEK_SOURCE_ASYNC, nullptr},
	    {"video_filter", VEK_SOURCE_TYPE_FILTER, VEK_SOURCE_VIDEO, false, false, true,
	     VEK_SOURCE_VIDEO, nullptr},
	    {"plain_transition", VEK_SOURCE_TYPE_TRANSITION, 0, false, true, true, 0x49, nullptr},
	    {"sized_transition", VEK_SOURCE_TYPE_TRANSITION, 0, true, true, true, 0x49,
	     "200:vek_register_source: get_height ignored registering transition "
	     "'sized_transition'"},
	    {"bare_transition", VEK_SOURCE_TYPE_TRANSITION, 0, false, false, false, 0,
	     "100:Required value 'audio_render' for 'bare_transition' not found.  "
	     "vek_register_source failed."},
	    {"loud_composite", VEK_SOURCE_TYPE_INPUT, VEK_SOURCE_COMPOSITE | VEK_SOURCE_AUDIO,
	     false, true, false, 0,
	     "200:vek_register_source: Source 'loud_composite': Composite sources cannot be "
	     "audio sources"},
	    {"async_composite", VEK_SOURCE_TYPE_FILTER, VEK_SOURCE_COMPOSITE, false, true, false, 0,
	     "200:vek_register_source: Source 'async_composite': Composite sources cannot be "
	     "async sources"},
	    {"sizeless_input", VEK_SOURCE_TYPE_INPUT, VEK_SOURCE_VIDEO, false, false, false, 0,
	     "100:Required value 'get_width' for 'sizeless_input' not found.  "
	     "vek_register_source failed."},
	    {"async_input", VEK_SOURCE_TYPE_INPUT, VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC, false,
	     false, true, VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC, nullptr},
	    {"scene_kind", VEK_SOURCE_TYPE_SCENE, VEK_SOURCE_VIDEO, true, false, true,
	     VEK_SOURCE_VIDEO, nullptr},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.id);
		struct vek_source_info info = input_kind(c.id);
		uint32_t raw_type = c.type;
		// Copies the raw bits, so the unknown value reaches the core without a conversion to the
		// enum.
		memcpy(&info.type, &raw_type, sizeof(raw_type));
		info.output_flags = c.flags;
		if (!c.width) {
			info.get_width = nullptr;
			info.get_height = nullptr;
		}
		info.audio_render = c.render ? audio_render : nullptr;

		freed = 0;
		// Accepted kinds are appended, so the old count is also the index of the new entry.
		size_t before = vek->source_types.num;
		vek_register_source(&info);

		ASSERT_EQ(vek->source_types.num, before + (c.accepted ? 1 : 0));
		// Refusal releases the type data at once; acceptance must not release it yet.
		EXPECT_EQ(freed, c.accepted ? 0 : 1);
		if (c.accepted) {
			EXPECT_EQ(vek->source_types.array[before].output_flags, c.stored_flags);
		}
		if (c.message) {
			// The log keeps growing over all rows. The ids in the messages, or the type number in
			// the first row, tie a line to its row.
			EXPECT_NE(log.text().find(std::string(c.message) + "\n"), std::string::npos)
			    << log.text();
		}
	}

	// The sized transition logs two warnings and its table row holds one of them; this is the
	// other.
	EXPECT_TRUE(log.has(LOG_WARNING, "vek_register_source: get_width ignored registering "
					 "transition 'sized_transition'"));
	/* per-type lists; scenes only in the list of all kinds */
	EXPECT_EQ(ids(vek_enum_filter_types),
		  (std::vector<std::string>{"audio_filter", "video_filter"}));
	EXPECT_EQ(ids(vek_enum_transition_types),
		  (std::vector<std::string>{"plain_transition", "sized_transition"}));
	EXPECT_EQ(ids(vek_enum_input_types),
		  (std::vector<std::string>{"audio_line", "async_input"}));
	EXPECT_EQ(ids(vek_enum_source_types).back(), "scene_kind");
}

TEST_F(Kinds, OutputRules)
{
	struct vek_output_info encoded =
	    output_kind("encoded", VEK_OUTPUT_ENCODED | VEK_OUTPUT_VIDEO);
	// Allowed to be missing, because an encoded output receives packets instead of raw frames.
	encoded.raw_video = nullptr;
	vek_register_output(&encoded);

	struct vek_output_info multi =
	    output_kind("multi", VEK_OUTPUT_AUDIO | VEK_OUTPUT_MULTI_TRACK);
	// With several tracks the per-track callback is the required one; having plain raw_audio does
	// not make up for it.
	multi.raw_audio2 = nullptr;
	vek_register_output(&multi);
	EXPECT_TRUE(log.has(LOG_ERROR, "Required value 'raw_audio2' for 'multi' not found.  "
				       "vek_register_output failed."));

	struct vek_output_info raw = output_kind("raw", VEK_OUTPUT_VIDEO | VEK_OUTPUT_AUDIO);
	// The single-track counterpart: here raw_audio is required and the filled-in raw_audio2 does
	// not replace it.
	raw.raw_audio = nullptr;
	vek_register_output(&raw);
	EXPECT_TRUE(log.has(LOG_ERROR, "Required value 'raw_audio' for 'raw' not found.  "
				       "vek_register_output failed."));

	struct vek_output_info twice = output_kind("encoded", VEK_OUTPUT_ENCODED);
	vek_register_output(&twice);
	EXPECT_TRUE(log.has(LOG_WARNING,
			    "vek_register_output: Output id 'encoded' already exists!  "
			    "Duplicate library?"));

	// The extra byte gives the 337 stated bytes real storage behind the 336-byte record.
	struct {
		struct vek_output_info info;
		char extra;
	} larger = {output_kind("larger", 0), 0};
	vek_register_output_s(&larger.info, sizeof(larger.info) + 1);
	EXPECT_TRUE(log.has(LOG_ERROR, "Tried to register vek_output_info with size 337 which is "
				       "more than libvek currently supports (336)"));

	// A null id is refused like any other missing value, and the message prints it as "(null)".
	struct vek_output_info unnamed = output_kind(nullptr, 0);
	vek_register_output(&unnamed);
	EXPECT_TRUE(log.has(LOG_ERROR, "Required value 'id' for '(null)' not found.  "
				       "vek_register_output failed."));

	EXPECT_EQ(ids(vek_enum_output_types), (std::vector<std::string>{"encoded"}));
	// Five refusals: multi, raw, the repeated "encoded", larger and the unnamed one. The first
	// output was accepted and still holds its type data.
	EXPECT_EQ(freed, 5);
}

TEST_F(Kinds, EncoderRules)
{
	struct vek_encoder_info texture = encoder_kind("texture", VEK_ENCODER_VIDEO);
	texture.caps = VEK_ENCODER_CAP_PASS_TEXTURE;
	texture.encode_texture = encode_texture;
	/* encode_texture sits at 160: a 160-byte record does not reach it */
	vek_register_encoder_s(&texture, 160);
	EXPECT_TRUE(log.has(LOG_ERROR, "Required value 'encode_texture' for 'texture' not found.  "
				       "vek_register_encoder failed."));
	// The same record at its full size reaches the callback and is accepted.
	vek_register_encoder(&texture);

	struct vek_encoder_info audio = encoder_kind("audio", VEK_ENCODER_AUDIO);
	// Required for audio encoders; the video encoder below registers without it.
	audio.get_frame_size = nullptr;
	vek_register_encoder(&audio);
	EXPECT_TRUE(log.has(LOG_ERROR, "Required value 'get_frame_size' for 'audio' not found.  "
				       "vek_register_encoder failed."));

	struct vek_encoder_info video = encoder_kind("video", VEK_ENCODER_VIDEO);
	video.get_frame_size = nullptr;
	vek_register_encoder(&video);

	// Both a duplicate and too large. The duplicate warning is the one expected, so the id is
	// compared before the size is judged.
	vek_register_encoder_s(&video, sizeof(video) + 8);
	EXPECT_TRUE(log.has(LOG_WARNING,
			    "vek_register_encoder: Encoder id 'video' already exists!  "
			    "Duplicate library?"));

	struct vek_encoder_info big = encoder_kind("big", VEK_ENCODER_VIDEO);
	vek_register_encoder_s(&big, sizeof(big) + 8);
	EXPECT_TRUE(log.has(LOG_ERROR, "Tried to register vek_encoder_info with size 176 which is "
				       "more than libvek currently supports (168)"));

	EXPECT_EQ(ids(vek_enum_encoder_types), (std::vector<std::string>{"texture", "video"}));
	// The short texture record, the audio encoder, the repeated video encoder and the oversized
	// one each release once.
	EXPECT_EQ(freed, 4);
}

TEST_F(Kinds, ServiceRules)
{
	struct vek_service_info service = service_kind("svc");
	service.destroy = nullptr;
	vek_register_service(&service);
	EXPECT_TRUE(log.has(LOG_ERROR, "Required value 'destroy' for 'svc' not found.  "
				       "vek_register_service failed."));

	// Builds the record afresh to bring back the destroy callback removed above.
	service = service_kind("svc");
	vek_register_service(&service);
	vek_register_service(&service);
	EXPECT_TRUE(log.has(LOG_WARNING, "vek_register_service: Service id 'svc' already exists!  "
					 "Duplicate library?"));

	struct vek_service_info big = service_kind("big");
	vek_register_service_s(&big, sizeof(big) + 1);
	EXPECT_TRUE(log.has(LOG_ERROR, "Tried to register vek_service_info with size 241 which is "
				       "more than libvek currently supports (240)"));

	/* a short record without type data frees nothing on refusal */
	struct vek_service_info tiny = service_kind("tiny");
	vek_register_service_s(&tiny, offsetof(struct vek_service_info, destroy));

	EXPECT_EQ(ids(vek_enum_service_types), (std::vector<std::string>{"svc"}));
	// One release each for the missing destroy, the duplicate and the oversized record; the tiny
	// one adds none.
	EXPECT_EQ(freed, 3);

	// A null record and a size of zero change nothing and release nothing.
	vek_register_service(nullptr);
	vek_register_service_s(&tiny, 0);
	EXPECT_EQ(freed, 3);
}

// Uses no fixture, so no core is running. The refused record still gets its type data released,
// which spares modules a separate clean-up, and enumeration answers false without touching the
// null output pointer.
TEST(KindsWithoutCore, RegistrationNeedsTheCore)
{
	freed = 0;
	struct vek_service_info service = service_kind("svc");
	vek_register_service(&service);
	EXPECT_EQ(freed, 1);
	EXPECT_FALSE(vek_enum_service_types(0, nullptr));
}
