/*
 * Checks the AMF0 and AMF3 encoders and decoders against byte strings put together by hand, so
 * that an encoder and a decoder with the same mistake cannot confirm each other. Most tests decode
 * a buffer, compare the number of bytes consumed (-1 for a refusal) and then look at the resulting
 * properties. Broken input is covered as closely as good input, with log lines captured to tell
 * which check refused it. Decoded objects are released at the end of a test, after failed decodes
 * too.
 */
#include "rtmp-test-util.hpp"

#include <gtest/gtest.h>

namespace
{

struct put_string_case {
	const char *what;
	// text_len is the length of the string and room the space the encoder is told it has. The
	// short form writes 3 + length bytes but asks for 5 + length: 5 characters need 10 bytes of
	// room and fill 8. From 65536 characters on, the length no longer fits 16 bits, and the long
	// form writes 5 + length.
	size_t text_len;
	size_t room;
	long written; /* -1: refused */
	int marker;
};

TEST(AMFEncode, PutStringRoomAndForm)
{
	const put_string_case cases[] = {
	    {"5 bytes in 8 of room", 5, 8, -1, 0},
	    {"5 bytes in 9 of room (short form still asks 5 + length)", 5, 9, -1, 0},
	    {"5 bytes in 10 of room", 5, 10, 8, 0x02},
	    {"65535 bytes stay short", 65535, 65540, 65538, 0x02},
	    {"65536 bytes become a long string", 65536, 65541, 65541, 0x0c},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::string text(c.text_len, 'x');
		// Four bytes more than the encoder is told about, filled with a pattern. The pattern shows
		// whether a refused call has touched the start of the buffer.
		std::vector<char> buf(c.room + 4, '\x55');
		const AMFText t = text_of(text);
		char *end = AMF_PutString(buf.data(), buf.data() + c.room, &t);
		if (c.written < 0) {
			EXPECT_EQ(end, nullptr);
			EXPECT_EQ(buf[0], '\x55') << "nothing is written when refused";
			continue;
		}
		ASSERT_NE(end, nullptr);
		EXPECT_EQ(end - buf.data(), c.written);
		EXPECT_EQ((uint8_t)buf[0], c.marker);
		// The long form carries a 32-bit length after its marker, the short form a 16-bit one.
		if (c.marker == 0x0c)
			EXPECT_EQ(AMF_GetInt32(buf.data() + 1), 65536u);
		else
			EXPECT_EQ(AMF_GetInt16(buf.data() + 1), c.text_len);
	}
}

TEST(AMFEncode, NamedValuesAndIntegers)
{
	char buf[64];
	const AMFText name = AMF_TEXT("duration");
	// The name takes 2 + 8 bytes and the number 9, so the returned end lies 19 bytes into the
	// buffer. The tests build a string from start and end, which checks length and content
	// together.
	char *p = AMF_PutNamedNumber(buf, buf + sizeof(buf), &name, 12.5);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(std::string(buf, p), amf_name("duration") + amf_num(12.5));

	p = AMF_PutNamedBoolean(buf, buf + sizeof(buf), &name, 1);
	EXPECT_EQ(std::string(buf, p), amf_name("duration") + bytes({0x01, 0x01}));

	/* The name fits, the value does not: the name stays written. */
	EXPECT_EQ(AMF_PutNamedNumber(buf, buf + 12, &name, 1.0), nullptr);
	EXPECT_EQ(std::string(buf, 10), amf_name("duration"));

	EXPECT_EQ(std::string(buf, AMF_PutInt24(buf, buf + 3, 0x123456)),
		  bytes({0x12, 0x34, 0x56}));
	// One byte short in each case: an integer is refused as a whole, with null as the result.
	EXPECT_EQ(AMF_PutInt32(buf, buf + 3, 1), nullptr);
	EXPECT_EQ(AMF_PutInt16(buf, buf + 1, 1), nullptr);
}

TEST(AMFEncode, PropertyRoundTrip)
{
	// Two unnamed values: a string, then an ECMA array whose second entry is itself a strict
	// array. The strict array has a count and no end marker, so the one end marker belongs to the
	// ECMA array.
	const std::string body = amf_str("onMetaData") + bytes({0x08, 0, 0, 0, 2}) +
				 amf_name("width") + amf_num(1280) + amf_name("tags") +
				 bytes({0x0a, 0, 0, 0, 2}) + amf_str("a") + amf_num(2) + amf_end();
	AMFObject obj;
	ASSERT_EQ(AMF_DecodeObject(&obj, body.data(), (int)body.size(), 0), (int)body.size());
	ASSERT_EQ(obj.count, 2);
	EXPECT_EQ(obj.props[1].type, AMF_ECMA_ARRAY);

	char out[256];
	char *p = out;
	for (int i = 0; i < obj.count; i++) {
		// Each call returns where the next value starts, so the properties are written back to
		// back.
		p = AMFProp_Encode(&obj.props[i], p, out + sizeof(out));
		ASSERT_NE(p, nullptr);
	}
	EXPECT_EQ(std::string(out, p), body);

	/* Too little room: the array gets its end marker where the list
	 * stopped, and the failing index is logged. */
	rtmp_log_capture log;
	// The array header and "width" take 5 + 16 = 21 bytes and the name "tags" 6 more, up to 27.
	// The 5-byte header of the inner array would end at 32, past the 30 allowed. The call still
	// returns a position, not null.
	const char *last = AMFProp_Encode(&obj.props[1], out, out + 30);
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(std::string(last - 3, last), amf_end());
	EXPECT_TRUE(log.contains("AMF_Encode - failed to encode property in index 1"));
	AMF_FreeObject(&obj);
}

TEST(AMFDecode, CommandResult)
{
	// The usual form of a reply: command name, transaction number, null, then an information
	// object. The four values have no names, so they are looked up by index with a null name; the
	// members of the object are looked up by name with index -1.
	const std::string body = amf_str("_result") + amf_num(1) + bytes({0x05}) + bytes({0x03}) +
				 amf_name("code") + amf_str("NetConnection.Connect.Success") +
				 amf_name("level") + amf_str("status") + amf_end();
	AMFObject obj;
	ASSERT_EQ(AMF_DecodeObject(&obj, body.data(), (int)body.size(), 0), (int)body.size());
	ASSERT_EQ(obj.count, 4);
	AMFText method;
	AMFProp_GetString(AMF_FindProperty(&obj, nullptr, 0), &method);
	EXPECT_EQ(str_of(method), "_result");
	EXPECT_EQ(AMFProp_GetNumber(AMF_FindProperty(&obj, nullptr, 1)), 1.0);
	EXPECT_EQ(AMF_FindProperty(&obj, nullptr, 2)->type, AMF_NULL);

	AMFObject info;
	AMFProp_GetObject(AMF_FindProperty(&obj, nullptr, 3), &info);
	ASSERT_EQ(info.count, 2);
	const AMFText code_name = AMF_TEXT("code");
	AMFText code;
	AMFProp_GetString(AMF_FindProperty(&info, &code_name, -1), &code);
	EXPECT_EQ(str_of(code), "NetConnection.Connect.Success");

	/* Failed look-ups give the shared invalid property and empty values. */
	const AMFText missing = AMF_TEXT("missing");
	EXPECT_EQ(AMF_FindProperty(&info, &missing, -1)->type, AMF_INVALID);
	EXPECT_EQ(AMF_FindProperty(&obj, nullptr, 7)->type, AMF_INVALID);
	AMFText not_text;
	// Asking a number property for its text gives an empty text rather than the bytes of the
	// number.
	AMFProp_GetString(AMF_FindProperty(&obj, nullptr, 1), &not_text);
	EXPECT_EQ(not_text.len, 0);
	// Only obj is released: info was filled from one of its properties and gets no release of its
	// own.
	AMF_FreeObject(&obj);
	EXPECT_EQ(obj.count, 0);
}

struct decode_case {
	const char *what;
	std::string data;
	int with_name;
	int result; /* -1 or bytes consumed */
	// The type expected even when decoding fails. Once the marker has been read the type stays
	// set, so a truncated number gives -1 with AMF_NUMBER; a failure before the marker, as in the
	// name cases, leaves AMF_INVALID.
	int type;
	const char *log; /* a line expected in the log, or null */
};

TEST(AMFDecode, PropertyCases)
{
	const std::string long_str = bytes({0x0c, 0, 0, 0, 3}) + "abc";
	// The results count the marker too: the long string is 1 + 4 + 3 = 8 bytes, the date 1 + 8 + 2
	// = 11. The date reuses amf_num without its first byte, which leaves the plain eight-byte
	// value. An object whose data simply ends is accepted with what it has, here 1 + 3 + 9 = 13
	// bytes. Lengths and counts near the 32-bit limits check that a size is compared with the data
	// left before it is used.
	const decode_case cases[] = {
	    {"long string reports type string", long_str, 0, 8, AMF_STRING, nullptr},
	    {"XML keeps its type", bytes({0x0f, 0, 0, 0, 1}) + "<", 0, 6, AMF_XML_DOC, nullptr},
	    {"undefined is null", bytes({0x06}), 0, 1, AMF_NULL, nullptr},
	    {"date", bytes({0x0b}) + amf_num(5).substr(1) + bytes({0, 60}), 0, 11, AMF_DATE,
	     "AMF_DATE"},
	    {"object without end marker", bytes({0x03}) + amf_name("a") + amf_num(1), 0, 13,
	     AMF_OBJECT, nullptr},
	    {"empty buffer", "", 0, -1, AMF_INVALID,
	     "AMFProp_Decode: Empty buffer/no buffer pointer!"},
	    {"name needs four bytes", bytes({0, 1, 'a'}), 1, -1, AMF_INVALID,
	     "Not enough data for decoding with name, less than 4 bytes!"},
	    {"name past the data", bytes({0, 9, 'a', 'b', 0x05}), 1, -1, AMF_INVALID,
	     "Name size out of range: namesize (9) > len (5) - 2"},
	    {"name without marker", bytes({0, 2, 'a', 'b'}), 1, -1, AMF_INVALID, nullptr},
	    {"truncated number", bytes({0x00, 1, 2, 3}), 0, -1, AMF_NUMBER, nullptr},
	    {"string past the data", bytes({0x02, 0, 10, 'a'}), 0, -1, AMF_STRING, nullptr},
	    {"long string past the data", bytes({0x0c, 0xff, 0xff, 0xff, 0xff, 'a'}), 0, -1,
	     AMF_LONG_STRING, nullptr},
	    {"strict array count past the data", bytes({0x0a, 0x7f, 0xff, 0xff, 0xff, 0x05}), 0, -1,
	     AMF_STRICT_ARRAY, nullptr},
	    {"movie clip", bytes({0x04}), 0, -1, AMF_MOVIECLIP, "AMF_MOVIECLIP reserved!"},
	    {"reference", bytes({0x07, 0, 0}), 0, -1, AMF_REFERENCE,
	     "AMF_REFERENCE not supported!"},
	    {"recordset", bytes({0x0e}), 0, -1, AMF_RECORDSET, "AMF_RECORDSET reserved!"},
	    {"typed object", bytes({0x10}), 0, -1, AMF_TYPED_OBJECT,
	     "AMF_TYPED_OBJECT not supported!"},
	    {"lone object end", bytes({0x09}), 0, -1, AMF_OBJECT_END, nullptr},
	    {"unknown marker", bytes({0x20}), 0, -1, 0x20,
	     "AMFProp_Decode - unknown datatype 0x20"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		rtmp_log_capture log;
		// Not filled in beforehand: the type compared below has to be set by the decoder, even for
		// an empty buffer.
		AMFObjectProperty prop;
		EXPECT_EQ(AMFProp_Decode(&prop, c.data.data(), (int)c.data.size(), c.with_name),
			  c.result);
		EXPECT_EQ(prop.type, c.type);
		if (c.log) {
			EXPECT_TRUE(log.contains(c.log)) << log.all();
		}
		AMFProp_Reset(&prop);
	}
}

TEST(AMFDecode, NestingIsBounded)
{
	const struct {
		// Exactly at the limit, one past it, and a depth at which a decoder that recursed without
		// a bound would need 100000 nested calls.
		int levels;
		bool ok;
	} cases[] = {{AMF_MAX_DEPTH, true}, {AMF_MAX_DEPTH + 1, false}, {100000, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.levels);
		rtmp_log_capture log;
		std::string s = amf_str("x");
		// The first object is an unnamed value after the string; each further one is a member "o"
		// of the object before it. The innermost holds "n", and one end marker per level closes
		// them.
		for (int i = 0; i < c.levels; i++)
			s += i == 0 ? bytes({0x03}) : amf_name("o") + bytes({0x03});
		s += amf_name("n") + amf_num(1);
		for (int i = 0; i < c.levels; i++)
			s += amf_end();
		AMFObject obj;
		const int n = AMF_DecodeObject(&obj, s.data(), (int)s.size(), 0);
		if (c.ok) {
			EXPECT_EQ(n, (int)s.size());
		} else {
			EXPECT_EQ(n, -1);
			EXPECT_TRUE(log.contains("nesting deeper than 64 levels"));
		}
		// Needed after a refusal as well, since the levels decoded up to that point may hold
		// memory.
		AMF_FreeObject(&obj);
	}
}

/* A server's array of one-byte nulls: up to the limit it decodes, one more
 * fails the decode instead of growing without end. */
TEST(AMFDecode, PropertiesPerObjectAreBounded)
{
	for (const int count : {AMF_MAX_PROPS, AMF_MAX_PROPS + 1}) {
		SCOPED_TRACE(count);
		rtmp_log_capture log;
		// A strict array with its count in big-endian order, followed by that many null markers.
		// 4096 is written as 00 00 10 00, and the whole value is 5 + 4096 bytes long.
		std::string s = bytes({0x0a}) + std::string(1, (char)(count >> 24)) +
				std::string(1, (char)(count >> 16)) +
				std::string(1, (char)(count >> 8)) + std::string(1, (char)count) +
				std::string((size_t)count, '\x05');
		AMFObjectProperty prop = {};
		const int n = AMFProp_Decode(&prop, s.data(), (int)s.size(), 0);
		if (count <= AMF_MAX_PROPS) {
			EXPECT_EQ(n, (int)s.size());
			EXPECT_EQ(prop.value.object.count, count);
		} else {
			EXPECT_EQ(n, -1);
			EXPECT_TRUE(log.contains("more than 4096 properties in one object"));
		}
		/* a failed decode leaves what it had for the caller to free */
		AMFProp_Reset(&prop);
	}
}

TEST(AMF3, U29AndStrings)
{
	// The first three bytes give 7 bits each, with the top bit meaning that more follow; a fourth
	// byte gives all 8. So 81 00 is 1 << 7 = 0x80, and 80 c0 80 00 is 0x40 << 15 = 0x200000. With
	// 29 bits the highest is the sign: four ff bytes read as -1, while bf ff ff ff is the largest
	// positive value. Data that ends on a byte announcing another is refused.
	const struct {
		std::string data;
		int used;
		int32_t value;
	} u29[] = {
	    {bytes({0x7f}), 1, 0x7f},
	    {bytes({0x81, 0x00}), 2, 0x80},
	    {bytes({0xff, 0xff, 0x7f}), 3, 0x1fffff},
	    {bytes({0x80, 0xc0, 0x80, 0x00}), 4, 0x200000},
	    {bytes({0xff, 0xff, 0xff, 0xff}), 4, -1},
	    {bytes({0xbf, 0xff, 0xff, 0xff}), 4, 0x0fffffff},
	    {bytes({0x81}), -1, 0},
	    {bytes({0xff, 0xff, 0xff}), -1, 0},
	};
	for (const auto &c : u29) {
		int32_t v = 0;
		EXPECT_EQ(AMF3ReadU29(c.data.data(), (int)c.data.size(), &v), c.used);
		if (c.used > 0) {
			EXPECT_EQ(v, c.value);
		}
	}

	AMFText t;
	// The low bit of the prefix marks text that follows inline and the rest is its length: 0x07 is
	// 3 x 2 + 1. The result counts the prefix, hence 4.
	const std::string ok = bytes({0x07}) + "abc";
	EXPECT_EQ(AMF3ReadString(ok.data(), (int)ok.size(), &t), 4);
	EXPECT_EQ(str_of(t), "abc");
	const std::string past = bytes({0x0b}) + "abc"; /* 5 bytes announced */
	EXPECT_EQ(AMF3ReadString(past.data(), (int)past.size(), &t), -1);
	// The prefix is odd, so inline, and reads as -3 once sign-extended. Whether taken as a
	// negative or a huge length, it must not pass the check against the single byte left.
	const std::string huge = bytes({0xff, 0xff, 0xff, 0xfd}) + "a";
	EXPECT_EQ(AMF3ReadString(huge.data(), (int)huge.size(), &t), -1);

	rtmp_log_capture log;
	// The low bit is clear, so this is a reference with index 4 / 2 = 2. It uses up its one byte
	// and gives an empty text instead of an error.
	const std::string ref = bytes({0x04});
	EXPECT_EQ(AMF3ReadString(ref.data(), (int)ref.size(), &t), 1);
	EXPECT_EQ(t.len, 0);
	EXPECT_TRUE(log.contains("AMF3ReadString, string reference, index: 2, not supported"));
}

TEST(AMF3, ObjectsInsideAMF0)
{
	/* AVM+ marker, AMF3 object: inline class "C" with member "a" (integer 5),
	 * dynamic member "b" = "xy", then the empty name. */
	const std::string obj3 = bytes({0x11, 0x0a, 0x1b, 0x03, 'C', 0x03, 'a', 0x04, 0x05, 0x03,
					'b', 0x06, 0x05, 'x', 'y', 0x01});
	// The header 0x1b above is binary 1 1011: object inline, class inline, not externalizable,
	// dynamic, and one fixed member in the bits from the fifth up.
	AMFObjectProperty prop;
	ASSERT_EQ(AMFProp_Decode(&prop, obj3.data(), (int)obj3.size(), 0), (int)obj3.size());
	ASSERT_EQ(prop.type, AMF_OBJECT);
	ASSERT_EQ(prop.value.object.count, 2);
	EXPECT_EQ(str_of(prop.value.object.props[0].name), "a");
	EXPECT_EQ(prop.value.object.props[0].value.number, 5);
	EXPECT_EQ(str_of(prop.value.object.props[1].value.text), "xy");
	AMFProp_Reset(&prop);

	// Damage in the member names ends the object early but still counts as decoded; damage in a
	// value fails the decode. In the first case 0x7f announces 63 bytes with one left, and the
	// result 5 reaches to the end of the class name. The header 0x13 means one fixed member and no
	// dynamic ones, 0x0b the reverse.
	const struct {
		const char *what;
		std::string data;
		int result;
	} faults[] = {
	    {"member string past the data ends the object",
	     bytes({0x11, 0x0a, 0x1b, 0x03, 'C', 0x7f, 'a'}), 5},
	    {"value past the data", bytes({0x11, 0x0a, 0x13, 0x01, 0x03, 'a', 0x06, 0x21, 'x'}),
	     -1},
	    {"member count past the data ends the object",
	     bytes({0x11, 0x0a, 0xbf, 0xff, 0xff, 0xf3, 0x01}), 6},
	    {"dynamic values until the data ends", bytes({0x11, 0x0a, 0x0b, 0x01, 0x03, 'a', 0x02}),
	     -1},
	    {"unsupported array", bytes({0x11, 0x0a, 0x13, 0x01, 0x03, 'a', 0x09}), -1},
	};
	for (const auto &c : faults) {
		SCOPED_TRACE(c.what);
		AMFObjectProperty p;
		EXPECT_EQ(AMFProp_Decode(&p, c.data.data(), (int)c.data.size(), 0), c.result);
		AMFProp_Reset(&p);
	}

	/* AMF3 objects nest under the same bound. */
	std::string deep = bytes({0x11, 0x0a});
	// Each round is an object header with one member "a" and the marker of another object, whose
	// header is the next round. 200 levels are well past the limit of 64.
	for (int i = 0; i < 200; i++)
		deep += bytes({0x13, 0x01, 0x03, 'a', 0x0a});
	deep += bytes({0x01});
	AMFObjectProperty p;
	EXPECT_EQ(AMFProp_Decode(&p, deep.data(), (int)deep.size(), 0), -1);
	AMFProp_Reset(&p);
}

TEST(AMFDump, DebugDumpAndInfoListing)
{
	const std::string body = amf_str("onMetaData") + bytes({0x08, 0, 0, 0, 3}) +
				 amf_name("width") + amf_num(1280) + amf_name("stereo") +
				 bytes({0x01, 0x01}) + amf_name("encoder") + amf_str("enc\n") +
				 amf_end();
	AMFObject obj;
	ASSERT_GT(AMF_DecodeObject(&obj, body.data(), (int)body.size(), 0), 0);

	// Created after the decode, so that only lines from the dump are searched.
	rtmp_log_capture log;
	AMF_DumpObject(&obj);
	EXPECT_TRUE(log.contains("(object begin)"));
	EXPECT_TRUE(log.contains("Property: <Name:           no-name., STRING:\tonMetaData>"))
	    << log.all();
	EXPECT_TRUE(log.contains("Property: <Name:           no-name., ECMA_ARRAY>"));
	EXPECT_TRUE(log.contains("Property: <Name:              width, NUMBER:\t1280.00>"));
	EXPECT_TRUE(log.contains("Property: <Name:             stereo, BOOLEAN:\tTRUE>"));

	// Emptied so that the listing can be checked for its exact number of lines.
	log.clear();
	AMF_LogObject(&obj.props[1].value.object);
	const auto lines = log.snapshot();
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0].level, RTMP_LOGINFO);
	EXPECT_EQ(lines[0].text, "  width                 1280.00");
	EXPECT_EQ(lines[1].text, "  stereo                TRUE");
	// The line break at the end of the value is dropped, so an entry stays one log line.
	EXPECT_EQ(lines[2].text, "  encoder               enc");
	AMF_FreeObject(&obj);
}

} // namespace
