/* Deinterlacing on the CPU, for renderers that are themselves the CPU: the
 * frames are converted to 8-bit RGB as the GPU conversion samples them, each
 * field is computed in linear light as the deinterlace effects compute it,
 * and only the finished field is uploaded and drawn. The effects' passes on
 * a software renderer cost many times this. Inside graphics only. */

#include "vek-source-async.hpp"
#include "util/atomic.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

/* One converted frame: the 8-bit BGRX picture and its linear-light
 * planes. */
struct deinterlace_cpu_frame {
	std::vector<uint8_t> bgrx;
	std::vector<float> linear[3]; /* r, g, b */
	bool ready = false;
};

struct deinterlace_cpu {
	uint32_t width = 0, height = 0;
	deinterlace_cpu_frame current, previous;
	/* bumped by every new current frame: the field drawn last is kept
	 * until the frame, the mode or the field changes */
	uint64_t generation = 0;
	uint64_t drawn_key = UINT64_MAX;
	std::vector<uint8_t> field;
	gs_texture_t *texture = nullptr;
};

namespace
{

/* Linear light of each 8-bit code, and the code of each of encode_steps
 * linear values: fine enough near black (the steepest part of the curve)
 * to stay within a fifth of a code of the exact encode. */
constexpr int encode_steps = 16384;

struct srgb_tables {
	float to_linear[256];
	uint8_t to_code[encode_steps + 1];
	srgb_tables()
	{
		for (int i = 0; i < 256; i++) {
			const double c = i / 255.0;
			to_linear[i] =
			    (float)(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
		}
		for (int i = 0; i <= encode_steps; i++) {
			const double l = (double)i / encode_steps;
			const double c =
			    l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
			to_code[i] = (uint8_t)std::lround(c * 255.0);
		}
	}
};

const srgb_tables tables;

uint8_t to_code(float linear)
{
	const float l = std::clamp(linear, 0.0f, 1.0f);
	return tables.to_code[(int)(l * encode_steps + 0.5f)];
}

/* Bilinear taps along one axis of a half-size chroma plane, clamped at the
 * edges as the sampler clamps. */
struct taps {
	uint32_t i0, i1;
	float f;
};

taps tap_at(float coord, uint32_t size)
{
	const float c = std::floor(coord);
	const auto clamp_index = [size](float v) {
		return (uint32_t)std::clamp(v, 0.0f, (float)(size - 1));
	};
	return {clamp_index(c), clamp_index(c + 1.0f), coord - c};
}

bool convertible(const vek_source_frame *frame)
{
	const async_convert kind = async_convert_of(frame->format, frame->full_range, frame->trc);
	return (kind == async_convert::i420 || kind == async_convert::nv12) &&
	       !async_frame_is_float(frame->format, frame->trc);
}

/* The frame's planes to RGB as the I420 and NV12 conversion techniques
 * sample them: luma at the pixel, chroma filtered at its site half a luma
 * pixel to the right, limits and matrix of the frame. */
void convert(const vek_source_frame *frame, deinterlace_cpu_frame &out)
{
	const uint32_t w = frame->width, h = frame->height;
	const uint32_t w2 = (w + 1) / 2, h2 = (h + 1) / 2;
	const bool nv12 = frame->format == VIDEO_FORMAT_NV12;
	out.bgrx.resize((size_t)w * h * 4);
	for (std::vector<float> &plane : out.linear)
		plane.resize((size_t)w * h);

	float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {1.0f, 1.0f, 1.0f};
	if (!frame->full_range) {
		std::copy(frame->color_range_min, frame->color_range_min + 3, lo);
		std::copy(frame->color_range_max, frame->color_range_max + 3, hi);
	}
	const float *m = frame->color_matrix;

	std::vector<taps> columns(w);
	for (uint32_t x = 0; x < w; x++)
		columns[x] = tap_at(((x + 0.5f) / w + 0.5f / w) * w2 - 0.5f, w2);

	for (uint32_t y = 0; y < h; y++) {
		const taps row = tap_at((y + 0.5f) / h * h2 - 0.5f, h2);
		const uint8_t *luma = frame->data[0] + (size_t)y * frame->linesize[0];
		auto chroma_row = [&](size_t plane, uint32_t r) {
			return frame->data[plane] + (size_t)r * frame->linesize[plane];
		};
		const uint8_t *u0 = chroma_row(1, row.i0), *u1 = chroma_row(1, row.i1);
		const uint8_t *v0 = nv12 ? u0 : chroma_row(2, row.i0);
		const uint8_t *v1 = nv12 ? u1 : chroma_row(2, row.i1);
		const size_t step = nv12 ? 2 : 1, v_offset = nv12 ? 1 : 0;
		uint8_t *dst = out.bgrx.data() + (size_t)y * w * 4;
		const size_t base = (size_t)y * w;

		for (uint32_t x = 0; x < w; x++) {
			const taps &col = columns[x];
			auto sample = [&](const uint8_t *r0, const uint8_t *r1, size_t offset) {
				const size_t a = col.i0 * step + offset, b = col.i1 * step + offset;
				const float top = r0[a] + (r0[b] - r0[a]) * col.f;
				const float bottom = r1[a] + (r1[b] - r1[a]) * col.f;
				return (top + (bottom - top) * row.f) / 255.0f;
			};
			const float yuv[3] = {
			    std::clamp(luma[x] / 255.0f, lo[0], hi[0]),
			    std::clamp(sample(u0, u1, 0), lo[1], hi[1]),
			    std::clamp(sample(v0, v1, v_offset), lo[2], hi[2]),
			};
			uint8_t rgb[3];
			for (int c = 0; c < 3; c++) {
				const float *r = m + 4 * c;
				const float v =
				    r[0] * yuv[0] + r[1] * yuv[1] + r[2] * yuv[2] + r[3];
				rgb[c] = (uint8_t)std::lrint(std::clamp(v, 0.0f, 1.0f) * 255.0f);
				out.linear[c][base + x] = tables.to_linear[rgb[c]];
			}
			dst[4 * x] = rgb[2];
			dst[4 * x + 1] = rgb[1];
			dst[4 * x + 2] = rgb[0];
			dst[4 * x + 3] = 255;
		}
	}
	out.ready = true;
}

/* What one field is made of, as the effects read their parameters. */
struct field_spec {
	uint32_t mode;
	int parity; /* rows of this parity are the shown field */
	bool second;
};

class field_builder
{
      public:
	field_builder(const deinterlace_cpu &state, const field_spec &spec, uint8_t *out)
	    : cur(state.current), prev(state.previous), w(state.width), last((int)state.height - 1),
	      spec(spec), out(out)
	{
	}

	void build()
	{
		for (int y = 0; y <= last; y++) {
			switch (spec.mode) {
			case VEK_DEINTERLACE_MODE_DISCARD:
			case VEK_DEINTERLACE_MODE_RETRO:
				copy_row(y, field_row(y));
				break;
			case VEK_DEINTERLACE_MODE_BLEND:
			case VEK_DEINTERLACE_MODE_BLEND_2X:
				blend_row(y);
				break;
			case VEK_DEINTERLACE_MODE_LINEAR:
			case VEK_DEINTERLACE_MODE_LINEAR_2X:
				if (in_field(y))
					copy_row(y, y);
				else
					mean_row(y, cur, above(y), cur, below(y));
				break;
			default:
				if (in_field(y))
					copy_row(y, y);
				else
					yadif_row(y);
				break;
			}
		}
	}

      private:
	const deinterlace_cpu_frame &cur, &prev;
	const uint32_t w;
	const int last;
	const field_spec spec;
	uint8_t *out;
	std::vector<float> line;

	int row_clamped(int y) const { return std::clamp(y, 0, last); }
	bool in_field(int y) const { return y % 2 == spec.parity; }
	int field_row(int y) const { return row_clamped(in_field(y) ? y : (y == 0 ? 1 : y - 1)); }
	int above(int y) const { return row_clamped(y > 0 ? y - 1 : y + 1); }
	int below(int y) const { return row_clamped(y < last ? y + 1 : y - 1); }

	void copy_row(int y, int from)
	{
		std::copy_n(cur.bgrx.data() + (size_t)from * w * 4, (size_t)w * 4,
			    out + (size_t)y * w * 4);
	}

	void put(int y, uint32_t x, float r, float g, float b)
	{
		uint8_t *p = out + ((size_t)y * w + x) * 4;
		p[0] = to_code(b);
		p[1] = to_code(g);
		p[2] = to_code(r);
		p[3] = 255;
	}

	void mean_row(int y, const deinterlace_cpu_frame &fa, int ya,
		      const deinterlace_cpu_frame &fb, int yb)
	{
		const size_t a = (size_t)ya * w, b = (size_t)yb * w;
		for (uint32_t x = 0; x < w; x++) {
			float rgb[3];
			for (int c = 0; c < 3; c++)
				rgb[c] = (fa.linear[c][a + x] + fb.linear[c][b + x]) * 0.5f;
			put(y, x, rgb[0], rgb[1], rgb[2]);
		}
	}

	/* Each shown row with the row of the other field below it; in the
	 * second half of a 2x frame the other field is this frame's, in the
	 * first half the previous frame's. */
	void blend_row(int y)
	{
		const int shown = field_row(y);
		const int other = row_clamped(shown < last ? shown + 1 : shown - 1);
		const bool from_previous =
		    spec.mode == VEK_DEINTERLACE_MODE_BLEND_2X && !spec.second;
		mean_row(y, cur, shown, from_previous ? prev : cur, other);
	}

	void yadif_row(int y)
	{
		const int up = above(y), down = below(y);
		const bool inner = y > 0 && y < last;
		const int up2 = row_clamped(y > 1 ? y - 2 : y);
		const int down2 = row_clamped(y < last - 1 ? y + 2 : y);
		/* the missing field half a frame before the shown one */
		const deinterlace_cpu_frame &before = spec.second ? cur : prev;
		const int wi = (int)w;
		struct rows {
			const float *up, *down, *here, *prev_up, *prev_down, *before_here,
			    *before_up2, *up2, *before_down2, *down2;
		} r[3];
		for (int c = 0; c < 3; c++) {
			auto row = [this, c](const deinterlace_cpu_frame &f, int at) {
				return f.linear[c].data() + (size_t)at * w;
			};
			r[c] = {row(cur, up),       row(cur, down), row(cur, y),      row(prev, up),
				row(prev, down),    row(before, y), row(before, up2), row(cur, up2),
				row(before, down2), row(cur, down2)};
		}

		/* the linear results of the row, then encoded; the inner columns
		 * need no clamping, which lets the compiler vectorise them */
		line.resize((size_t)w * 3);
		float *out_r = line.data(), *out_g = out_r + w, *out_b = out_g + w;
		auto pixel = [&](int x, int xm2, int xm1, int xp1, int xp2)
		    __attribute__((always_inline))
		{
			auto score = [&](int ca, int cb) {
				return std::fabs(r[0].up[ca] - r[0].down[cb]) +
				       std::fabs(r[1].up[ca] - r[1].down[cb]) +
				       std::fabs(r[2].up[ca] - r[2].down[cb]);
			};
			/* edge direction, of three, from the rows around */
			const float centre = score(xm1, xm1) + score(x, x) + score(xp1, xp1);
			const float left = score(xm2, x) + score(xm1, xp1) + score(x, xp2);
			const float right = score(x, xm2) + score(xp1, xm1) + score(xp2, x);
			const bool use_left = left < centre;
			const bool use_right = right < (use_left ? left : centre);

			float *outs[3] = {out_r, out_g, out_b};
			for (int c = 0; c < 3; c++) {
				const rows &k = r[c];
				const float cu = k.up[x], e = k.down[x];
				const float b4 = k.before_here[x], af = k.here[x];
				const float d = (b4 + af) * 0.5f;
				float diff = std::max(
				    std::fabs(b4 - af) * 0.5f,
				    (std::fabs(k.prev_up[x] - cu) + std::fabs(k.prev_down[x] - e)) *
					0.5f);
				if (inner) {
					const float b = (k.before_up2[x] + k.up2[x]) * 0.5f;
					const float f = (k.before_down2[x] + k.down2[x]) * 0.5f;
					const float most = std::max(std::max(d - e, d - cu),
								    std::min(b - cu, f - e));
					const float least = std::min(std::min(d - e, d - cu),
								     std::max(b - cu, f - e));
					diff = std::max(std::max(diff, least), -most);
				}
				const float mid = (cu + e) * 0.5f;
				const float from_left = (k.up[xm1] + k.down[xp1]) * 0.5f;
				const float from_right = (k.up[xp1] + k.down[xm1]) * 0.5f;
				const float spatial =
				    use_right ? from_right : (use_left ? from_left : mid);
				outs[c][x] = std::min(std::max(spatial, d - diff), d + diff);
			}
		};
		auto col = [wi](int v) { return std::clamp(v, 0, wi - 1); };
		for (int x = 0; x < wi; x++) {
			if (x == 2 && wi > 4)
				x = wi - 2;
			pixel(x, col(x - 2), col(x - 1), col(x + 1), col(x + 2));
		}
		for (int x = 2; x < wi - 2; x++)
			pixel(x, x - 2, x - 1, x + 1, x + 2);
		for (uint32_t x = 0; x < w; x++)
			put(y, x, out_r[x], out_g[x], out_b[x]);
	}
};

deinterlace_cpu *state_of(vek_source_t *source, uint32_t width, uint32_t height)
{
	deinterlace_cpu *state = source->deinterlace_cpu;
	if (state && (state->width != width || state->height != height)) {
		deinterlace_cpu_free(source);
		state = nullptr;
	}
	if (!state) {
		state = new deinterlace_cpu;
		state->width = width;
		state->height = height;
		source->deinterlace_cpu = state;
	}
	return state;
}

} // namespace

bool deinterlace_cpu_takes(const vek_source_t *source, const vek_source_frame *frame)
{
	return vek->video.deinterlace_on_cpu && deinterlacing_enabled(source) &&
	       convertible(frame) && frame->width && frame->height;
}

void deinterlace_cpu_convert(vek_source_t *source, const vek_source_frame *frame, bool previous)
{
	deinterlace_cpu *state = state_of(source, frame->width, frame->height);
	convert(frame, previous ? state->previous : state->current);
	if (!previous)
		state->generation++;
}

void deinterlace_cpu_swap(vek_source_t *source)
{
	deinterlace_cpu *state = source->deinterlace_cpu;
	if (state)
		std::swap(state->current, state->previous);
}

gs_texture_t *deinterlace_cpu_field(vek_source_t *source, uint32_t mode, bool top_first,
				    bool second)
{
	deinterlace_cpu *state = source->deinterlace_cpu;
	if (!state || !state->current.ready)
		return nullptr;
	if (!state->previous.ready) {
		/* before a second frame came, as the effects read a new
		 * texture: black */
		const size_t pixels = (size_t)state->width * state->height;
		state->previous.bgrx.assign(pixels * 4, 0);
		for (std::vector<float> &plane : state->previous.linear)
			plane.assign(pixels, 0.0f);
		state->previous.ready = true;
	}

	const bool two_x =
	    mode == VEK_DEINTERLACE_MODE_RETRO || mode == VEK_DEINTERLACE_MODE_BLEND_2X ||
	    mode == VEK_DEINTERLACE_MODE_LINEAR_2X || mode == VEK_DEINTERLACE_MODE_YADIF_2X;
	const bool shown_second = two_x && second;
	const int first = top_first ? 0 : 1;
	const field_spec spec = {mode, shown_second ? 1 - first : first, shown_second};
	const uint64_t key = state->generation << 8 | (uint64_t)mode << 2 |
			     (uint64_t)spec.parity << 1 | (shown_second ? 1 : 0);

	if (!state->texture)
		state->texture =
		    gs_texture_create(state->width, state->height, GS_BGRX, 1, nullptr, GS_DYNAMIC);
	if (!state->texture)
		return nullptr;
	if (key != state->drawn_key) {
		state->field.resize((size_t)state->width * state->height * 4);
		field_builder(*state, spec, state->field.data()).build();
		gs_texture_set_image(state->texture, state->field.data(), state->width * 4, false);
		state->drawn_key = key;
	}
	return state->texture;
}

void deinterlace_cpu_free(vek_source_t *source)
{
	deinterlace_cpu *state = source->deinterlace_cpu;
	if (!state)
		return;
	gs_texture_destroy(state->texture);
	delete state;
	source->deinterlace_cpu = nullptr;
}
