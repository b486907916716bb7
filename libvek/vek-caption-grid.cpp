/*
 * Lays UTF-8 text out on a grid of 15 rows by 32 columns and turns a grid into CEA-608 byte pairs
 * packed in SEI messages. Text is wrapped into the back screen and then copied to the front one,
 * which the cell reader and the encoder look at. Encoding goes row by row: encode_row picks the
 * pairs and Cc608Writer collects them, closing a packet when it is full and at the end. Layout and
 * encoding share code_of, and the layout leaves the cell of a character without a code empty.
 */
#include "vek-caption.h"
#include "util/base.h"

#include <algorithm>
#include <cstring>
#include <iterator>

static_assert(sizeof(struct caption_cell) == 12, "a grid is 15 x 32 x 12 bytes");

namespace
{

/* CEA-608 pairs before parity, channel 1, field 1 */
constexpr uint16_t cc_rcl = 0x1420; /* resume caption loading */
constexpr uint16_t cc_enm = 0x142e; /* erase non-displayed memory */
constexpr uint16_t cc_eoc = 0x142f; /* end of caption */
constexpr uint16_t cc_tab_offset = 0x1720;
constexpr uint16_t cc_midrow = 0x1120;
constexpr uint16_t cc_space = 0x2000;

/* preamble address row codes of grid rows 0 to 14 (screen rows 1 to 15) */
constexpr uint8_t pac_row_codes[CAPTION_GRID_ROWS] = {2,  3,  4, 5, 10, 11, 12, 13,
						      14, 15, 0, 6, 7,  8,  9};

// A basic character has its byte in the high half and 0 below, such as 0x4100 for A, so two can be
// merged into one pair; the other codes fill both bytes.
struct CodePoint {
	uint32_t code_point;
	uint16_t code;
};

/* every character outside printable ASCII that has a code */
constexpr CodePoint extra_codes[] = {
    {0x00A0, 0x1139}, {0x00A1, 0x1227}, {0x00A2, 0x1135}, {0x00A3, 0x1136}, {0x00A4, 0x1336},
    {0x00A5, 0x1335}, {0x00A6, 0x1337}, {0x00A9, 0x122B}, {0x00AB, 0x123E}, {0x00AE, 0x1130},
    {0x00B0, 0x1131}, {0x00BB, 0x123F}, {0x00BD, 0x1132}, {0x00BF, 0x1133}, {0x00C0, 0x1230},
    {0x00C1, 0x1220}, {0x00C2, 0x1231}, {0x00C3, 0x1320}, {0x00C4, 0x1330}, {0x00C5, 0x1338},
    {0x00C7, 0x1232}, {0x00C8, 0x1233}, {0x00C9, 0x1221}, {0x00CA, 0x1234}, {0x00CB, 0x1235},
    {0x00CC, 0x1323}, {0x00CD, 0x1322}, {0x00CE, 0x1237}, {0x00CF, 0x1238}, {0x00D1, 0x7D00},
    {0x00D2, 0x1325}, {0x00D3, 0x1222}, {0x00D4, 0x123A}, {0x00D5, 0x1327}, {0x00D6, 0x1332},
    {0x00D8, 0x133A}, {0x00D9, 0x123B}, {0x00DA, 0x1223}, {0x00DB, 0x123D}, {0x00DC, 0x1224},
    {0x00DF, 0x1334}, {0x00E0, 0x1138}, {0x00E1, 0x2A00}, {0x00E2, 0x113B}, {0x00E3, 0x1321},
    {0x00E4, 0x1331}, {0x00E5, 0x1339}, {0x00E7, 0x7B00}, {0x00E8, 0x113A}, {0x00E9, 0x5C00},
    {0x00EA, 0x113C}, {0x00EB, 0x1236}, {0x00EC, 0x1324}, {0x00ED, 0x5E00}, {0x00EE, 0x113D},
    {0x00EF, 0x1239}, {0x00F1, 0x7E00}, {0x00F2, 0x1326}, {0x00F3, 0x5F00}, {0x00F4, 0x113E},
    {0x00F5, 0x1328}, {0x00F6, 0x1333}, {0x00F7, 0x7C00}, {0x00F8, 0x133B}, {0x00F9, 0x123C},
    {0x00FA, 0x6000}, {0x00FB, 0x113F}, {0x00FC, 0x1225}, {0x2014, 0x122A}, {0x2018, 0x1226},
    {0x2019, 0x2700}, {0x201C, 0x122E}, {0x201D, 0x122F}, {0x2022, 0x122D}, {0x2120, 0x122C},
    {0x2122, 0x1134}, {0x250C, 0x133C}, {0x2510, 0x133D}, {0x2514, 0x133E}, {0x2518, 0x133F},
    {0x2588, 0x7F00}, {0x266A, 0x1137},
};

/* ASCII characters whose basic positions CEA-608 gives to other characters */
constexpr CodePoint ascii_moved[] = {
    {'\'', 0x1229}, {'*', 0x1228}, {'\\', 0x132B}, {'^', 0x132C}, {'_', 0x132D},
    {'`', 0x1226},  {'{', 0x1329}, {'|', 0x132E},  {'}', 0x132A}, {'~', 0x132F},
};

/* UTF-8 length by lead byte; 0 for a byte that cannot lead, and for a
 * sequence cut short by the end of the text. */
size_t char_length(const char *p)
{
	const uint8_t lead = (uint8_t)p[0];
	size_t len;
	if (lead < 0x80)
		len = 1;
	else if (lead < 0xc0)
		len = 0;
	else if (lead < 0xe0)
		len = 2;
	else if (lead < 0xf0)
		len = 3;
	else if (lead < 0xf8)
		len = 4;
	else
		len = 0;

	for (size_t i = 1; i < len; i++) {
		if (p[i] == 0)
			return 0;
	}
	return len;
}

// The bytes C3 A9 give 3 << 6 | 0x29 = 0xE9. A length of 0 gives 0, for which code_of has no code.
uint32_t decode(const char *p, size_t len)
{
	const auto *b = (const uint8_t *)p;
	switch (len) {
	case 1:
		return b[0];
	case 2:
		return (uint32_t)(b[0] & 0x1f) << 6 | (b[1] & 0x3f);
	case 3:
		return (uint32_t)(b[0] & 0x0f) << 12 | (uint32_t)(b[1] & 0x3f) << 6 | (b[2] & 0x3f);
	case 4:
		return (uint32_t)(b[0] & 0x07) << 18 | (uint32_t)(b[1] & 0x3f) << 12 |
		       (uint32_t)(b[2] & 0x3f) << 6 | (b[3] & 0x3f);
	default:
		return 0;
	}
}

/* The character's code before parity, 0 when it has none. */
uint16_t code_of(uint32_t cp)
{
	if (cp >= 0x20 && cp <= 0x7e) {
		// Must come before the shift: the position of * (0x2A) belongs to U+00E1 in CEA-608, which
		// extra_codes maps to 0x2A00.
		for (const CodePoint &m : ascii_moved) {
			if (m.code_point == cp)
				return m.code;
		}
		return (uint16_t)(cp << 8);
	}

	// The binary search needs extra_codes in ascending order of code point, so a new entry has to
	// go in its sorted place.
	auto it = std::lower_bound(std::begin(extra_codes), std::end(extra_codes), cp,
				   [](const CodePoint &e, uint32_t v) { return e.code_point < v; });
	if (it != std::end(extra_codes) && it->code_point == cp)
		return it->code;
	return 0;
}

uint16_t code_of(const char *p, size_t len)
{
	return len ? code_of(decode(p, len)) : 0;
}

bool is_whitespace(const char *p)
{
	const uint8_t c = (uint8_t)p[0];
	// The terminating zero counts as whitespace too, so loops have to test for the end first. The
	// two-byte case is the no-break space, C2 A0.
	if (c <= 0x20 || c == 0x7f)
		return true;
	return c == 0xc2 && (uint8_t)p[1] == 0xa0;
}

size_t whitespace_length(const char *p)
{
	return (uint8_t)p[0] == 0xc2 ? 2 : 1;
}

bool is_basic(uint16_t code)
{
	return (code >> 8) >= 0x20 && (code & 0xff) == 0;
}

bool is_special_na(uint16_t code)
{
	return code >= 0x1130 && code <= 0x113f;
}

bool is_extended(uint16_t code)
{
	return (code >= 0x1220 && code <= 0x123f) || (code >= 0x1320 && code <= 0x133f);
}

/* odd parity in bit 7 */
uint8_t parity(uint8_t byte)
{
	byte &= 0x7f;
	// 0x14 has two bits set and becomes 0x94, while 0x20 has one and stays. A 0 becomes 0x80, so
	// no pair with parity equals 0, the end mark of encode_pair.
	return __builtin_popcount(byte) % 2 == 0 ? (uint8_t)(byte | 0x80) : byte;
}

uint16_t with_parity(uint16_t pair)
{
	return (uint16_t)(parity((uint8_t)(pair >> 8)) << 8 | parity((uint8_t)pair));
}

uint16_t preamble_column(int row, int col)
{
	// The indent goes in steps of four columns; encode_row adds the rest as a tab offset. For row
	// 14, column 10, row code 9 gives 0x14 and 0x70 + 4, so 0x1474 before parity, and a tab of 2
	// follows.
	const int k = pac_row_codes[row];
	const int first = 0x10 + k / 2;
	const int second = 0x40 + 0x20 * (k % 2) + 0x10 + ((col / 4) << 1);
	return with_parity((uint16_t)(first << 8 | second));
}

uint16_t preamble_style(int row, int style, int underline)
{
	const int k = pac_row_codes[row];
	const int first = 0x10 + k / 2;
	// style * 2 + underline has to stay below 0x10, the bit that marks an indent, so style may be
	// at most 7.
	const int second = 0x40 + 0x20 * (k % 2) + style * 2 + underline;
	return with_parity((uint16_t)(first << 8 | second));
}

void clear_screen(struct caption_screen *screen)
{
	memset(screen, 0, sizeof(*screen));
}

void reset_grid(struct caption_grid *grid)
{
	grid->timestamp = -1.0;
	memset(grid->reserved, 0, sizeof(grid->reserved));
	memset(grid->state, 0, sizeof(grid->state));
	grid->state[4] = 14; /* cursor row */
	clear_screen(&grid->front);
	clear_screen(&grid->back);
}

/* Number of characters that go on the next row: up to a line break, else up
 * to the last whitespace within 33 characters, else 32. The end of the text
 * counts as whitespace. */
int wrap_length(const char *p)
{
	int last_space = -1;
	// Looks one character beyond the row, so that 32 letters followed by a space still fill a
	// whole row: the space is found at index 32.
	for (int i = 0; i <= CAPTION_GRID_COLS; i++) {
		if (!*p)
			return CAPTION_GRID_COLS;
		if (*p == '\r' || *p == '\n')
			return i;
		if (is_whitespace(p))
			last_space = i;
		p += char_length(p);
	}
	return last_space >= 0 ? last_space : CAPTION_GRID_COLS;
}

/* Packs pairs into cc_data packets, each closed into an SEI message. */
class Cc608Writer
{
      public:
	explicit Cc608Writer(struct caption_sei *sei) : sei_(sei)
	{
		cc708_init(&packet_, sei_->timestamp);
	}

	void add(uint16_t pair) { cc708_add_cc_data(&packet_, 1, 0, pair); }

	/* pair 0 ends the caption */
	void encode_pair(uint16_t pair)
	{
		// A later packet starts by repeating the loading command; the first one does not, because
		// caption_grid_to_cc608 has already added two pairs.
		if (packet_.cc_count == CC708_MAX_CC_COUNT)
			close();
		if (packet_.cc_count == 0) {
			add(with_parity(cc_rcl));
			add(with_parity(cc_rcl));
		}

		if (pair) {
			add(pair);
		} else {
			// The recursion ends after one level, as these pairs are not 0. It passes the
			// full-packet test again, so the end codes may land in a fresh packet.
			encode_pair(with_parity(cc_eoc));
			encode_pair(with_parity(cc_eoc));
			close();
		}
	}

	void close()
	{
		// Allocated for the largest size and then set to what was rendered. Without a message the
		// pairs are lost, but the packet is restarted all the same.
		struct caption_sei_message *message =
		    caption_sei_message_new(CAPTION_SEI_TYPE_USER_DATA_REGISTERED, nullptr, 255);
		if (message) {
			message->size =
			    cc708_render(&packet_, caption_sei_message_data(message), 255);
			caption_sei_append_message(sei_, message);
		}
		cc708_init(&packet_, sei_->timestamp);
	}

      private:
	struct caption_sei *sei_;
	struct cc708_user_data packet_;
};

void encode_row(Cc608Writer &w, const struct caption_grid *grid, int row)
{
	const struct caption_cell *cells = grid->front.cell[row];

	int c = 0;
	while (c < CAPTION_GRID_COLS && !cells[c].data[0])
		c++;
	if (c == CAPTION_GRID_COLS)
		return;

	int style, underline;
	// A preamble carries either an indent or a style. With an indent the row starts plain, and a
	// styled first cell gets its mid-row code in the loop below.
	if (c > 0 || (cells[0].style == 0 && !cells[0].underline)) {
		w.encode_pair(preamble_column(row, c));
		if (c % 4)
			w.encode_pair(with_parity((uint16_t)(cc_tab_offset + c % 4)));
		style = 0;
		underline = 0;
	} else {
		style = cells[0].style;
		underline = cells[0].underline;
		w.encode_pair(preamble_style(row, style, underline));
	}

	uint16_t pending = 0; /* a basic character waiting for its partner */
	for (int col = c; col < CAPTION_GRID_COLS && cells[col].data[0]; col++) {
		const struct caption_cell &cell = cells[col];
		if ((int)cell.style != style || (int)cell.underline != underline) {
			style = cell.style;
			underline = cell.underline;
			w.encode_pair(with_parity((uint16_t)(cc_midrow + style * 2 + underline)));
		}

		const uint16_t code = code_of(cell.data, char_length(cell.data));
		if (!code)
			continue;

		if (pending) {
			if (is_basic(code)) {
				// H (0x4800) waiting and i (0x6900) arriving share the pair 0x4869.
				w.encode_pair(with_parity((uint16_t)(pending | code >> 8)));
			} else if (is_extended(code)) {
				// The extended code overwrites the character before it, so a space is put there to
				// be replaced; U+00C0 after A gives 0x4120, then 0x1230.
				w.encode_pair(with_parity((uint16_t)(pending | cc_space >> 8)));
				w.encode_pair(with_parity(code));
			} else {
				// A two-byte code cannot share a pair, so the waiting character goes out first
				// with an empty second byte.
				w.encode_pair(with_parity(pending));
				w.encode_pair(with_parity(code));
			}
			pending = 0;
		} else if (is_extended(code)) {
			/* an extended character replaces the one before it */
			w.encode_pair(with_parity(cc_space));
			w.encode_pair(with_parity(code));
		} else if (is_basic(code)) {
			pending = code;
		} else {
			w.encode_pair(with_parity(code));
		}

		/* decoders drop a repeated identical pair */
		if (is_special_na(code))
			w.encode_pair(with_parity(cc_rcl));
	}

	if (pending)
		w.encode_pair(with_parity(pending));
}

} // namespace

void caption_grid_init(struct caption_grid *grid)
{
	if (!grid) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "grid");
		return;
	}
	reset_grid(grid);
	grid->write = nullptr;
}

int caption_grid_from_text(struct caption_grid *grid, const char *text)
{
	if (!grid) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "grid");
		return 0;
	}

	reset_grid(grid);
	// Points into this same grid, so a copy of the struct would still refer to the original's back
	// screen.
	grid->write = &grid->back;

	const char *p = text ? text : "";
	int row = 0;
	while (*p && row < CAPTION_GRID_ROWS) {
		while (*p && is_whitespace(p))
			p += whitespace_length(p);
		if (!*p)
			break;

		const int n = wrap_length(p);
		for (int col = 0; col < n && *p; col++) {
			const size_t len = char_length(p);
			if (code_of(p, len)) {
				struct caption_cell &cell = grid->write->cell[row][col];
				// Needs len + 1 bytes of the cell, up to 5.
				memcpy(cell.data, p, len);
				cell.data[len] = 0;
				cell.style = 0;
				cell.underline = 0;
			}
			p += len;
		}

		if (n > 0)
			row++;
	}

	grid->front = grid->back;
	clear_screen(&grid->back);
	return 0;
}

const char *caption_grid_read_cell(const struct caption_grid *grid, int row, int col, int *style,
				   int *underline)
{
	int s = 0, u = 0;
	const char *text = "";
	if (!grid) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, "grid");
	} else if (row >= 0 && row < CAPTION_GRID_ROWS && col >= 0 && col < CAPTION_GRID_COLS) {
		const struct caption_cell &cell = grid->front.cell[row][col];
		s = cell.style;
		u = cell.underline;
		// Points into the grid, so the text is valid as long as the grid is kept and not laid out
		// again.
		text = cell.data;
	}
	if (style)
		*style = s;
	if (underline)
		*underline = u;
	return text;
}

int caption_grid_to_cc608(struct caption_sei *sei, const struct caption_grid *grid)
{
	if (!sei || !grid) {
		blog(LOG_DEBUG, "%s: Null '%s' parameter", __func__, !sei ? "sei" : "grid");
		return 0;
	}

	// Frees before initialising, so sei must already hold a valid, possibly empty, state.
	caption_sei_free(sei);
	caption_sei_init(sei, grid->timestamp);

	Cc608Writer w(sei);
	// Erases the hidden memory first, so that text left from an earlier caption does not appear
	// when the end code swaps it in. An empty grid still sends these codes and so blanks the
	// screen.
	w.add(with_parity(cc_enm));
	w.add(with_parity(cc_rcl));

	for (int row = 0; row < CAPTION_GRID_ROWS; row++)
		encode_row(w, grid, row);

	w.encode_pair(0);
	return 1;
}
