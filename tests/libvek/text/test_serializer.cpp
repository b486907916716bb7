/*
 * Checks the in-memory and file serializers and the bit reader against exact bytes, positions and
 * return values. The array tests write through the serializer and compare the collected bytes, and
 * the bit reader tests look at the reader's position and bit mask around the end of the data. The
 * file tests work in a temporary directory from the shared fixture. Those for the safe writer
 * follow the temporary file and the target through success, a failed rename and a failed write,
 * where the result of the free call tells whether the data arrived.
 */
#include "text-test-util.hpp"

#include <util/array-serializer.h>
#include <util/bitstream.h>
#include <util/file-serializer.h>

#include <csignal>
#include <sys/resource.h>
#include <vector>

namespace
{

std::vector<uint8_t> bytes_of(const array_output_state &state)
{
	// Copies the bytes, so the result does not depend on the state being freed later.
	return std::vector<uint8_t>(state.bytes.array, state.bytes.array + state.bytes.num);
}

} // namespace

TEST(ArraySerializer, AppendsWritesAndReportsPosition)
{
	serializer s;
	array_output_state state;
	array_output_serializer_init(&s, &state);
	EXPECT_EQ(s.read, nullptr);
	EXPECT_EQ(s.seek, nullptr);

	const uint8_t abc[] = {1, 2, 3};
	const uint8_t de[] = {4, 5};
	EXPECT_EQ(s_write(&s, abc, 3), 3u);
	EXPECT_EQ(s.write(s.data, abc, 0), 0u);
	// The returned 7 does not move the position: it is 5 below, from the 3 and 2 real bytes.
	EXPECT_EQ(s.write(s.data, nullptr, 7), 7u) << "a null source writes nothing but counts";
	EXPECT_EQ(s_write(&s, de, 2), 2u);

	EXPECT_EQ(s_getpos(&s), 5);
	EXPECT_EQ(bytes_of(state), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

	array_output_serializer_free(&state);
	EXPECT_EQ(state.bytes.array, nullptr);
	EXPECT_EQ(state.bytes.num, 0u);
}

TEST(ArraySerializer, MultiByteHelpersWriteBytewise)
{
	serializer s;
	array_output_state state;
	array_output_serializer_init(&s, &state);

	s_wb16(&s, 0x0102);
	s_wb24(&s, 0x030405);
	s_wb32(&s, 0x06070809);
	s_wl16(&s, 0x0102);
	s_wl32(&s, 0x03040506);
	s_wb64(&s, 0x1122334455667788ULL);
	s_wbd(&s, 1.0);

	// The "wb" helpers put the high byte first and the "wl" helpers the low byte, so 0x0102
	// appears as 1, 2 and later as 2, 1. The double 1.0 has the bits 0x3FF0000000000000, hence
	// 0x3f, 0xf0 and six zeros.
	EXPECT_EQ(bytes_of(state),
		  (std::vector<uint8_t>{
		      1,    2,    3,    4,    5,    6,    7,    8,    9,    2, 1, 6, 5, 4, 3, 0x11,
		      0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}));
	array_output_serializer_free(&state);
}

TEST(Serializer, MissingFunctionsDoNothing)
{
	// Value initialisation makes the function pointers null, which the helpers must notice before
	// calling them.
	serializer s = {};
	uint8_t byte = 7;
	EXPECT_EQ(s_write(&s, &byte, 1), 0u);
	EXPECT_EQ(s_read(&s, &byte, 1), 0u);
	EXPECT_EQ(s_seek(&s, 0, SERIALIZE_SEEK_START), -1);
	EXPECT_EQ(s_getpos(&s), -1);
	s_wb32(&s, 1);
	EXPECT_EQ(byte, 7);
}

TEST(BitstreamReader, ReadsMostSignificantBitFirstAndStopsAtTheEnd)
{
	const uint8_t byte = 0xA5;
	bitstream_reader r;

	bitstream_reader_init(&r, &byte, 1);
	std::vector<int> bits;
	for (int i = 0; i < 8; i++)
		bits.push_back(bitstream_reader_read_bits(&r, 1));
	// 0xA5 is 1010 0101 in binary.
	EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));

	bitstream_reader_init(&r, &byte, 1);
	EXPECT_EQ(bitstream_reader_read_bits(&r, 4), 0xA);
	EXPECT_EQ(bitstream_reader_read_bits(&r, 4), 0x5);
	// Reads past the end give 0 and leave the reader parked: pos equals the length, and bit is
	// back at the mask of the top bit.
	EXPECT_EQ(bitstream_reader_read_bits(&r, 1), 0);
	EXPECT_EQ(bitstream_reader_r8(&r), 0);
	EXPECT_EQ(r.pos, 1);
	EXPECT_EQ(r.bit, 0x80);
}

TEST(BitstreamReader, NonPositiveCountsReadNothing)
{
	const uint8_t byte = 0xFF;
	bitstream_reader r;
	bitstream_reader_init(&r, &byte, 1);

	EXPECT_EQ(bitstream_reader_read_bits(&r, 0), 0);
	EXPECT_EQ(bitstream_reader_read_bits(&r, -3), 0);
	EXPECT_EQ(r.pos, 0);
	EXPECT_EQ(r.bit, 0x80);
	// The ignored counts used up no bits, so this takes the first three ones, binary 111.
	EXPECT_EQ(bitstream_reader_read_bits(&r, 3), 7);
}

TEST(BitstreamReader, ReadsAcrossByteBoundaries)
{
	const uint8_t data[] = {0x12, 0x34, 0x56};
	bitstream_reader r;
	bitstream_reader_init(&r, data, sizeof(data));

	EXPECT_EQ(bitstream_reader_read_bits(&r, 4), 0x1);
	// Takes the low nibble of 0x12 and the high nibble of 0x34. The next read gets 4, 5 and 6 and
	// is filled up with zero bits.
	EXPECT_EQ(bitstream_reader_r8(&r), 0x23);
	EXPECT_EQ(bitstream_reader_r16(&r), 0x4560) << "the last nibble runs past the end";

	bitstream_reader_init(&r, data, sizeof(data));
	// The 12 bits are 0x123, of which 0x23 remains, but all 12 are consumed, so the next nibble is
	// 4.
	EXPECT_EQ(bitstream_reader_read_bits(&r, 12), 0x23) << "only the last 8 bits are kept";
	EXPECT_EQ(bitstream_reader_read_bits(&r, 4), 0x4);
}

TEST(BitstreamReader, StopsAtByte255InsteadOfWrapping)
{
	std::vector<uint8_t> data(300, 0xFF);
	data[0] = 0x00;
	bitstream_reader r;
	bitstream_reader_init(&r, data.data(), data.size());

	for (int i = 0; i < 256; i++)
		bitstream_reader_r8(&r);
	EXPECT_EQ(r.pos, 255);
	// Going on to byte 256 would give 0xFF here. Wrapping would give the zero of byte 0, and then
	// the one-bit read would find a 1 in byte 1.
	EXPECT_EQ(bitstream_reader_r8(&r), 0) << "must not wrap to byte 0 or go on";
	EXPECT_EQ(bitstream_reader_read_bits(&r, 1), 0);
}

class FileSerializer : public TempDirTest
{
};

TEST_F(FileSerializer, ReadsSeeksAndReportsPosition)
{
	write_file("in.bin", "0123456789");
	serializer s;
	ASSERT_TRUE(file_input_serializer_init(&s, path("in.bin").c_str()));
	EXPECT_EQ(s.write, nullptr);

	// Only three of the four zeroed bytes are filled, so the last one ends the string.
	char buf[4] = {};
	EXPECT_EQ(s_read(&s, buf, 3), 3u);
	EXPECT_EQ(std::string(buf), "012");
	EXPECT_EQ(s_getpos(&s), 3);
	// The file has 10 bytes, so 2 before the end is 8 and only two bytes are left to read. From
	// 10, one step further gives 11: seeking past the end is allowed.
	EXPECT_EQ(s_seek(&s, -2, SERIALIZE_SEEK_END), 8);
	EXPECT_EQ(s_read(&s, buf, 3), 2u) << "short read at the end";
	EXPECT_EQ(s_seek(&s, 1, SERIALIZE_SEEK_CURRENT), 11);
	EXPECT_EQ(s_seek(&s, 4, (serialize_seek_type)7), 4)
	    << "unknown origins seek from the start";
	EXPECT_EQ(s_seek(&s, -20, SERIALIZE_SEEK_START), -1);
	file_input_serializer_free(&s);
	EXPECT_EQ(s.data, nullptr);

	EXPECT_FALSE(file_input_serializer_init(&s, path("missing.bin").c_str()));
	EXPECT_EQ(s.read, nullptr);
}

TEST_F(FileSerializer, PlainWriterWritesAndReportsFailure)
{
	serializer s;
	ASSERT_TRUE(file_output_serializer_init(&s, path("out.bin").c_str()));
	EXPECT_EQ(s.read, nullptr);
	// These are the ASCII codes of "ABCD", high byte first.
	s_wb32(&s, 0x41424344);
	EXPECT_EQ(s_getpos(&s), 4);
	EXPECT_TRUE(file_output_serializer_free(&s));
	EXPECT_EQ(read_file("out.bin"), "ABCD");

	EXPECT_FALSE(file_output_serializer_init(&s, path("no/such/dir/out.bin").c_str()));

	/* The device takes the open but refuses every byte. */
	ASSERT_TRUE(file_output_serializer_init(&s, "/dev/full"));
	s_wb32(&s, 1);
	EXPECT_FALSE(file_output_serializer_free(&s));
}

TEST_F(FileSerializer, SafeWriterReplacesTargetOnlyWhenFreed)
{
	// The extension works with or without its dot; both name a.json.tmp.
	for (const char *ext : {"tmp", ".tmp"}) {
		SCOPED_TRACE(ext);
		write_file("a.json", "old");

		serializer s;
		ASSERT_TRUE(file_output_serializer_init_safe(&s, path("a.json").c_str(), ext));
		const char text[] = "new contents";
		// The size leaves out the terminating zero, which would otherwise land in the file.
		s_write(&s, text, sizeof(text) - 1);
		EXPECT_TRUE(exists("a.json.tmp"));
		EXPECT_EQ(read_file("a.json"), "old") << "untouched until freed";

		EXPECT_TRUE(file_output_serializer_free(&s));
		EXPECT_FALSE(exists("a.json.tmp"));
		EXPECT_EQ(read_file("a.json"), "new contents");
	}

	serializer s;
	EXPECT_FALSE(file_output_serializer_init_safe(&s, path("a.json").c_str(), ""));
	EXPECT_FALSE(file_output_serializer_init_safe(&s, path("a.json").c_str(), nullptr));
	EXPECT_FALSE(file_output_serializer_init_safe(&s, path("none/a.json").c_str(), "tmp"));
}

TEST_F(FileSerializer, SafeWriterKeepsTargetWhenReplacingFails)
{
	/* A non-empty directory cannot be renamed over. */
	std::filesystem::create_directory(dir / "target");
	write_file("target/keep", "kept");

	serializer s;
	// Opening works because the data goes to target.tmp beside the directory; the clash comes only
	// when freeing tries to replace the target.
	ASSERT_TRUE(file_output_serializer_init_safe(&s, path("target").c_str(), "tmp"));
	s_w8(&s, 'x');
	EXPECT_FALSE(file_output_serializer_free(&s));
	EXPECT_EQ(read_file("target/keep"), "kept");
	EXPECT_EQ(read_file("target.tmp"), "x") << "the new data is not thrown away";
}

TEST_F(FileSerializer, SafeWriterKeepsTargetWhenWritingFails)
{
	write_file("big.bin", "previous");

	/* A file size limit makes the writes fail with EFBIG. */
	struct rlimit old_limit;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
	// By default SIGXFSZ ends the process; when it is ignored, the write fails with an error
	// instead.
	auto old_handler = signal(SIGXFSZ, SIG_IGN);
	struct rlimit limit = old_limit;
	// Only the soft limit is lowered, since an unprivileged process could not raise the hard limit
	// again.
	limit.rlim_cur = 1024;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

	serializer s;
	// Kept in a variable instead of asserted: a failing ASSERT returns at once and would leave the
	// size limit and the signal setting in force for later tests.
	bool opened = file_output_serializer_init_safe(&s, path("big.bin").c_str(), "tmp");
	bool freed = true;
	if (opened) {
		// 64 KiB is far above the limit of 1024 bytes, so the data cannot fit.
		std::vector<uint8_t> data(64 * 1024, 'y');
		s_write(&s, data.data(), data.size());
		freed = file_output_serializer_free(&s);
	}

	setrlimit(RLIMIT_FSIZE, &old_limit);
	signal(SIGXFSZ, old_handler);

	ASSERT_TRUE(opened);
	EXPECT_FALSE(freed);
	EXPECT_EQ(read_file("big.bin"), "previous");
	EXPECT_FALSE(exists("big.bin.tmp")) << "the partial file is removed";
}
