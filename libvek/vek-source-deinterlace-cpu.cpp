/* Deinterlacing on the CPU, for renderers that are themselves the CPU: the
 * frames are converted to 8-bit RGB as the GPU conversion samples them, each
 * field is computed in linear light as the deinterlace effects compute it,
 * and only the finished field is uploaded and drawn. The effects' passes on
 * a software renderer cost many times this. Inside graphics only. */

#include "vek-source-async.hpp"
#include "vek-lanes.hpp"
#include "util/atomic.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#ifdef VEK_LANES_AVX2
#include <immintrin.h>
#endif
#include <vector>

/* One converted frame: the 8-bit RGBX picture and its linear-light
 * planes. */
struct deinterlace_cpu_frame {
	std::vector<uint8_t> rgbx;
	std::vector<float> linear[3]; /* r, g, b */
	bool ready = false;
};

struct deinterlace_cpu {
	uint32_t width = 0, height = 0;
	deinterlace_cpu_frame current, previous;
	/* bumped by every new current frame: the field drawn last is kept
	 * until the frame, the mode or the field changes */
	uint64_t generation = 0;
	std::vector<uint8_t> field;
	/* the field in RGBA and in BGRA order, each made when a target of
	 * that order asks for it, so that targets of both orders in one
	 * frame do not remake each other's */
	gs_texture_t *texture[2] = {};
	uint64_t drawn_key[2] = {UINT64_MAX, UINT64_MAX};
	/* fields copied into the target rather than drawn, for tests */
	uint64_t copied = 0;
};

namespace
{

/* Linear light of each 8-bit code, and the code of each of encode_steps
 * linear values: fine enough near black (the steepest part of the curve)
 * to stay within a fifth of a code of the exact encode. */
constexpr int encode_steps = 16384;

struct srgb_tables {
	float to_linear[256];
	/* three more: a four-byte gather reads past the last code */
	uint8_t to_code[encode_steps + 1 + 3] = {};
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

/* Table look-ups: AVX2 gathers where the CPU has them. Each returns the
 * place it reached: passed by reference, the place was reloaded from
 * memory after every store of the loop. */
#ifdef VEK_LANES_AVX2
__attribute__((target("avx2"))) uint32_t linear_of_codes_avx2(const uint8_t *codes, float *linear,
							      uint32_t n, uint32_t done)
{
	for (; done + 8 <= n; done += 8) {
		const __m256i at = _mm256_cvtepu8_epi32(
		    _mm_loadl_epi64(reinterpret_cast<const __m128i *>(codes + done)));
		_mm256_storeu_ps(linear + done, _mm256_i32gather_ps(tables.to_linear, at, 4));
	}
	return done;
}

/* The codes at eight table places: each gather reads four bytes from the
 * place on, the first of them the code. */
__attribute__((target("avx2"), always_inline)) inline __m256i codes_at(const int32_t *at)
{
	const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
	const __m256i words =
	    _mm256_i32gather_epi32(reinterpret_cast<const int *>(tables.to_code), k, 1);
	return _mm256_and_si256(words, _mm256_set1_epi32(0xFF));
}

__attribute__((target("avx2"))) uint32_t encode_rgbx_avx2(const int32_t *r, const int32_t *g,
							  const int32_t *b, uint8_t *out,
							  uint32_t n, uint32_t done)
{
	const __m256i opaque = _mm256_set1_epi32(-16777216);
	for (; done + 8 <= n; done += 8) {
		const __m256i rgbx = _mm256_or_si256(
		    _mm256_or_si256(codes_at(r + done), _mm256_slli_epi32(codes_at(g + done), 8)),
		    _mm256_or_si256(_mm256_slli_epi32(codes_at(b + done), 16), opaque));
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * (size_t)done), rgbx);
	}
	return done;
}

/* The chroma of eight columns: the bytes at their two taps, each gather
 * reading four bytes from the place on, weighed as the one-column code
 * weighs them. */
__attribute__((target("avx2"))) uint32_t chroma_across_avx2(const uint8_t *src, const int32_t *a,
							    const int32_t *b, const float *f,
							    float *out, uint32_t n, uint32_t done)
{
	const __m256i low = _mm256_set1_epi32(0xFF);
	for (; done + 8 <= n; done += 8) {
		const __m256i at_a =
		    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + done));
		const __m256i at_b =
		    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + done));
		const __m256i va = _mm256_and_si256(
		    _mm256_i32gather_epi32(reinterpret_cast<const int *>(src), at_a, 1), low);
		const __m256i vb = _mm256_and_si256(
		    _mm256_i32gather_epi32(reinterpret_cast<const int *>(src), at_b, 1), low);
		const __m256 step = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(vb, va)),
						  _mm256_loadu_ps(f + done));
		_mm256_storeu_ps(out + done, _mm256_add_ps(_mm256_cvtepi32_ps(va), step));
	}
	return done;
}
#endif

void linear_of_codes(const uint8_t *codes, float *linear, uint32_t n, bool gather)
{
	uint32_t done = 0;
#ifdef VEK_LANES_AVX2
	if (gather && lanes::avx2())
		done = linear_of_codes_avx2(codes, linear, n, done);
#endif
	for (; done < n; done++)
		linear[done] = tables.to_linear[codes[done]];
}

/* Table places of r, g and b to RGBX pixels. */
void encode_rgbx(const int32_t *r, const int32_t *g, const int32_t *b, uint8_t *out, uint32_t n,
		 bool gather)
{
	uint32_t done = 0;
#ifdef VEK_LANES_AVX2
	if (gather && lanes::avx2())
		done = encode_rgbx_avx2(r, g, b, out, n, done);
#endif
	for (uint8_t *p = out + 4 * (size_t)done; done < n; done++, p += 4) {
		p[0] = tables.to_code[r[done]];
		p[1] = tables.to_code[g[done]];
		p[2] = tables.to_code[b[done]];
		p[3] = 255;
	}
}

bool convertible(const vek_source_frame *frame)
{
	const async_convert kind = async_convert_of(frame->format, frame->full_range, frame->trc);
	return (kind == async_convert::i420 || kind == async_convert::nv12) &&
	       !async_frame_is_float(frame->format, frame->trc);
}

/* Each column's two taps as byte places in a chroma row of one plane, and
 * its weight. */
struct chroma_columns {
	std::vector<int32_t> a, b;
	std::vector<float> f;
	/* the columns before this one go by gathers, which read three bytes
	 * past a place and so stay off the row's last three */
	uint32_t gathered = 0;

	chroma_columns(const std::vector<taps> &columns, size_t step, size_t offset,
		       size_t row_bytes, bool by_pixel)
	    : a(columns.size()), b(columns.size()), f(columns.size())
	{
		for (size_t x = 0; x < columns.size(); x++) {
			a[x] = (int32_t)(columns[x].i0 * step + offset);
			b[x] = (int32_t)(columns[x].i1 * step + offset);
			f[x] = columns[x].f;
			if (!by_pixel && (size_t)b[x] + 3 < row_bytes && gathered == x)
				gathered = (uint32_t)x + 1;
		}
	}
};

/* The chroma of one chroma row taken at each column's taps, as the sampler
 * filters it across; each chroma row is worked out once a frame. */
struct chroma_rows {
	int32_t row[2] = {-1, -1};
	std::vector<float> across[2];

	const float *at(const vek_source_frame *frame, size_t plane, uint32_t r,
			const chroma_columns &columns)
	{
		const int slot = (int)(r & 1);
		std::vector<float> &out = across[slot];
		if (row[slot] == (int32_t)r)
			return out.data();
		row[slot] = (int32_t)r;
		const uint32_t n = (uint32_t)columns.f.size();
		out.resize(n);
		const uint8_t *src = frame->data[plane] + (size_t)r * frame->linesize[plane];
		uint32_t done = 0;
#ifdef VEK_LANES_AVX2
		if (lanes::avx2())
			done = chroma_across_avx2(src, columns.a.data(), columns.b.data(),
						  columns.f.data(), out.data(), columns.gathered,
						  done);
#endif
		for (uint32_t x = done; x < n; x++) {
			const int32_t a = columns.a[x], b = columns.b[x];
			out[x] = src[a] + (src[b] - src[a]) * columns.f[x];
		}
		return out.data();
	}
};

struct convert_job {
	const vek_source_frame *frame;
	deinterlace_cpu_frame *out;
	bool by_pixel;
	uint32_t first_row, end_row;
};

/* What every row of a conversion job shares: the frame's sizes, limits and
 * matrix, and the chroma columns' taps. */
struct convert_rig {
	const vek_source_frame *frame;
	uint32_t w, h, w2, h2;
	bool nv12;
	float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {1.0f, 1.0f, 1.0f};
	const float *m;
	std::vector<taps> columns;
	chroma_columns u_columns, v_columns;

	convert_rig(const vek_source_frame *frame, bool by_pixel)
	    : frame(frame), w(frame->width), h(frame->height), w2((w + 1) / 2), h2((h + 1) / 2),
	      nv12(frame->format == VIDEO_FORMAT_NV12), m(frame->color_matrix),
	      columns(chroma_taps(w, w2)),
	      u_columns(columns, nv12 ? 2 : 1, 0, w2 * (nv12 ? 2 : 1), by_pixel),
	      v_columns(columns, nv12 ? 2 : 1, nv12 ? 1 : 0, w2 * (nv12 ? 2 : 1), by_pixel)
	{
		if (!frame->full_range) {
			std::copy(frame->color_range_min, frame->color_range_min + 3, lo);
			std::copy(frame->color_range_max, frame->color_range_max + 3, hi);
		}
	}

	static std::vector<taps> chroma_taps(uint32_t w, uint32_t w2)
	{
		std::vector<taps> columns(w);
		for (uint32_t x = 0; x < w; x++)
			columns[x] = tap_at(((x + 0.5f) / w + 0.5f / w) * w2 - 0.5f, w2);
		return columns;
	}
};

/* One output row's inputs: its luma, the chroma rows above and below its
 * site with the filter between them, and where its pixels go. */
struct convert_row_in {
	const uint8_t *luma;
	const float *u0, *u1, *v0, *v1;
	float f;
	uint8_t *dst;
	std::vector<uint8_t> *codes;
};

/* The row's pixels below `whole`, a lane's width at a time. */
VEK_LANES void convert_row_lanes(const convert_rig &rig, const convert_row_in &in, uint32_t whole,
				 float *const ahead[3], uint8_t *rgbx_ahead)
{
	const float *lo = rig.lo, *hi = rig.hi, *m = rig.m;
	for (uint32_t x = 0; x < whole; x += lanes::count) {
		if ((x & 8) == 0) {
			for (int c = 0; c < 3; c++)
				__builtin_prefetch(ahead[c] + x, 1);
			__builtin_prefetch(rgbx_ahead + 4 * (size_t)x, 1);
			__builtin_prefetch(rgbx_ahead + 4 * (size_t)x + 32, 1);
		}
		auto sample = [&](const float *r0, const float *r1) __attribute__((always_inline))
		{
			const lanes::f top = lanes::load(r0 + x);
			const lanes::f bottom = lanes::load(r1 + x);
			return (top + (bottom - top) * in.f) / 255.0f;
		};
		lanes::b luma8;
		memcpy(&luma8, in.luma + x, sizeof(luma8));
		const lanes::f yuv[3] = {
		    lanes::clamp(__builtin_convertvector(luma8, lanes::f) / 255.0f,
				 lanes::splat(lo[0]), lanes::splat(hi[0])),
		    lanes::clamp(sample(in.u0, in.u1), lanes::splat(lo[1]), lanes::splat(hi[1])),
		    lanes::clamp(sample(in.v0, in.v1), lanes::splat(lo[2]), lanes::splat(hi[2])),
		};
		lanes::i rgb[3];
		for (int c = 0; c < 3; c++) {
			const float *r = m + 4 * c;
			const lanes::f v = r[0] * yuv[0] + r[1] * yuv[1] + r[2] * yuv[2] + r[3];
			rgb[c] = lanes::round_unsigned(
			    lanes::clamp(v, lanes::f{}, lanes::splat(1.0f)) * 255.0f);
			lanes::store(in.codes[c].data() + x, lanes::narrow(rgb[c]));
		}
		const lanes::u rgbx =
		    (lanes::u)rgb[0] | (lanes::u)rgb[1] << 8 | (lanes::u)rgb[2] << 16 | 0xFF000000u;
		memcpy(in.dst + 4 * x, &rgbx, sizeof(rgbx));
	}
}

/* The row's pixels from `from` on, one at a time. */
VEK_LANES void convert_row_pixels(const convert_rig &rig, const convert_row_in &in, uint32_t from)
{
	const float *lo = rig.lo, *hi = rig.hi, *m = rig.m;
	for (uint32_t x = from; x < rig.w; x++) {
		auto sample = [&](const float *r0, const float *r1) {
			return (r0[x] + (r1[x] - r0[x]) * in.f) / 255.0f;
		};
		const float yuv[3] = {
		    std::clamp(in.luma[x] / 255.0f, lo[0], hi[0]),
		    std::clamp(sample(in.u0, in.u1), lo[1], hi[1]),
		    std::clamp(sample(in.v0, in.v1), lo[2], hi[2]),
		};
		for (int c = 0; c < 3; c++) {
			const float *r = m + 4 * c;
			const float v = r[0] * yuv[0] + r[1] * yuv[1] + r[2] * yuv[2] + r[3];
			in.codes[c][x] = (uint8_t)std::lrint(std::clamp(v, 0.0f, 1.0f) * 255.0f);
		}
		in.dst[4 * x] = in.codes[0][x];
		in.dst[4 * x + 1] = in.codes[1][x];
		in.dst[4 * x + 2] = in.codes[2][x];
		in.dst[4 * x + 3] = 255;
	}
}

/* The frame's planes to RGB as the I420 and NV12 conversion techniques
 * sample them: luma at the pixel, chroma filtered at its site half a luma
 * pixel to the right, limits and matrix of the frame. */
VEK_LANES void convert_rows(const convert_job &job)
{
	const vek_source_frame *frame = job.frame;
	deinterlace_cpu_frame &out = *job.out;
	const convert_rig rig(frame, job.by_pixel);
	const uint32_t w = rig.w;
	chroma_rows u_rows, v_rows;
	std::vector<uint8_t> codes[3];
	for (std::vector<uint8_t> &c : codes)
		c.resize(w);
	/* the lanes write whole RGBX pixels as words */
	const bool lanes_on = !job.by_pixel && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
	const uint32_t whole = lanes_on ? w - w % lanes::count : 0;

	for (uint32_t y = job.first_row; y < job.end_row; y++) {
		const taps row = tap_at((y + 0.5f) / rig.h * rig.h2 - 0.5f, rig.h2);
		const uint32_t v_plane = rig.nv12 ? 1 : 2;
		const convert_row_in in = {
		    frame->data[0] + (size_t)y * frame->linesize[0],
		    u_rows.at(frame, 1, row.i0, rig.u_columns),
		    u_rows.at(frame, 1, row.i1, rig.u_columns),
		    v_rows.at(frame, v_plane, row.i0, rig.v_columns),
		    v_rows.at(frame, v_plane, row.i1, rig.v_columns),
		    row.f,
		    out.rgbx.data() + (size_t)y * w * 4,
		    codes,
		};
		/* the next row's lines are fetched for writing while this row is
		 * worked out: each store waited for its line otherwise */
		const size_t next = (size_t)std::min(y + 1, job.end_row - 1) * w;
		float *const ahead[3] = {out.linear[0].data() + next, out.linear[1].data() + next,
					 out.linear[2].data() + next};
		convert_row_lanes(rig, in, whole, ahead, out.rgbx.data() + next * 4);
		convert_row_pixels(rig, in, whole);
		const size_t base = (size_t)y * w;
		for (int c = 0; c < 3; c++)
			linear_of_codes(codes[c].data(), out.linear[c].data() + base, w,
					!job.by_pixel);
	}
}

VEK_LANES_DISPATCH(convert_frame, convert_rows, (const convert_job &job), (job))

/* What one field is made of, as the effects read their parameters. */
struct field_spec {
	uint32_t mode;
	int parity; /* rows of this parity are the shown field */
	bool second;
	bool bgra; /* the field's bytes in BGRA order, else RGBA */
};

class field_builder
{
      public:
	field_builder(const deinterlace_cpu &state, const field_spec &spec, uint8_t *out,
		      size_t stride, bool by_pixel)
	    : cur(state.current), prev(state.previous), w(state.width), last((int)state.height - 1),
	      spec(spec), out(out), stride(stride), by_pixel(by_pixel)
	{
		line.resize((size_t)w * 3);
		index.resize((size_t)w * 3);
	}

	VEK_LANES void build(int first_row, int end_row)
	{
		for (int y = first_row; y < end_row; y++) {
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
	const size_t stride; /* bytes from a row of out to the next */
	const bool by_pixel;
	/* a row's linear results, r, g and b one after the other, and their
	 * places in the encode table */
	std::vector<float> line;
	std::vector<int32_t> index;
	std::vector<float> scores[3];

	int row_clamped(int y) const { return std::clamp(y, 0, last); }
	bool in_field(int y) const { return y % 2 == spec.parity; }
	int field_row(int y) const { return row_clamped(in_field(y) ? y : (y == 0 ? 1 : y - 1)); }
	int above(int y) const { return row_clamped(y > 0 ? y - 1 : y + 1); }
	int below(int y) const { return row_clamped(y < last ? y + 1 : y - 1); }
	/* columns from here on go a lane at a time */
	uint32_t whole(uint32_t from, uint32_t to) const
	{
		return by_pixel || to < from ? from
					     : from + (to - from) / lanes::count * lanes::count;
	}

	/* The frames are RGBX: a BGRA field swaps red and blue on the way. */
	VEK_LANES void copy_row(int y, int from)
	{
		const uint8_t *src = cur.rgbx.data() + (size_t)from * w * 4;
		uint8_t *dst = out + (size_t)y * stride;
		if (!spec.bgra) {
			std::copy_n(src, (size_t)w * 4, dst);
			return;
		}
		const uint32_t lanes_end = whole(0, w);
		for (uint32_t x = 0; x < lanes_end; x += lanes::count) {
			lanes::u v;
			memcpy(&v, src + 4 * (size_t)x, sizeof(v));
			v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
			memcpy(dst + 4 * (size_t)x, &v, sizeof(v));
		}
		for (uint32_t x = lanes_end; x < w; x++) {
			const uint8_t *p = src + 4 * (size_t)x;
			uint8_t *q = dst + 4 * (size_t)x;
			q[0] = p[2];
			q[1] = p[1];
			q[2] = p[0];
			q[3] = p[3];
		}
	}

	/* The row in line, encoded into the field. */
	VEK_LANES void put_row(int y)
	{
		const uint32_t n = w * 3, lanes_end = whole(0, n);
		const float *l = line.data();
		int32_t *at = index.data();
		for (uint32_t i = 0; i < lanes_end; i += lanes::count) {
			const lanes::f v =
			    lanes::clamp(lanes::load(l + i), lanes::f{}, lanes::splat(1.0f));
			const lanes::i k =
			    __builtin_convertvector(v * (float)encode_steps + 0.5f, lanes::i);
			memcpy(at + i, &k, sizeof(k));
		}
		for (uint32_t i = lanes_end; i < n; i++)
			at[i] = (int32_t)(std::clamp(l[i], 0.0f, 1.0f) * encode_steps + 0.5f);
		const int32_t *first = spec.bgra ? at + 2 * w : at,
			      *third = spec.bgra ? at : at + 2 * w;
		encode_rgbx(first, at + w, third, out + (size_t)y * stride, w, !by_pixel);
	}

	VEK_LANES void mean_row(int y, const deinterlace_cpu_frame &fa, int ya,
				const deinterlace_cpu_frame &fb, int yb)
	{
		const size_t a = (size_t)ya * w, b = (size_t)yb * w;
		const uint32_t lanes_end = whole(0, w);
		for (int c = 0; c < 3; c++) {
			const float *pa = fa.linear[c].data() + a, *pb = fb.linear[c].data() + b;
			float *to = line.data() + (size_t)c * w;
			for (uint32_t x = 0; x < lanes_end; x += lanes::count)
				lanes::store(to + x,
					     (lanes::load(pa + x) + lanes::load(pb + x)) * 0.5f);
			for (uint32_t x = lanes_end; x < w; x++)
				to[x] = (pa[x] + pb[x]) * 0.5f;
		}
		put_row(y);
	}

	/* Each shown row with the row of the other field below it; in the
	 * second half of a 2x frame the other field is this frame's, in the
	 * first half the previous frame's. */
	VEK_LANES void blend_row(int y)
	{
		const int shown = field_row(y);
		const int other = row_clamped(shown < last ? shown + 1 : shown - 1);
		const bool from_previous =
		    spec.mode == VEK_DEINTERLACE_MODE_BLEND_2X && !spec.second;
		mean_row(y, cur, shown, from_previous ? prev : cur, other);
	}

	/* The rows of one colour that a missing row is worked out from. */
	struct rows {
		const float *up, *down, *here, *prev_up, *prev_down, *before_here, *before_up2,
		    *up2, *before_down2, *down2;
	};

	/* The colours of one pixel (V a float) or of eight (V lanes): the
	 * spatial guess along the edge direction, held within what the frames
	 * around allow. at(row, dx) reads the column dx from the pixel. */
	template <typename V, typename At>
	static VEK_LANES V score(const rows (&r)[3], const At &at, int da, int db)
	{
		using lanes::abs;
		return abs(at(r[0].up, da) - at(r[0].down, db)) +
		       abs(at(r[1].up, da) - at(r[1].down, db)) +
		       abs(at(r[2].up, da) - at(r[2].down, db));
	}

	/* The three edge directions' sums at the pixel; pair(da, db) gives
	 * the score of the columns da and db from it. */
	template <typename V, typename Pair>
	static VEK_LANES void edge_sums(const Pair &pair, V (&sums)[3])
	{
		sums[0] = pair(-1, -1) + pair(0, 0) + pair(1, 1);
		sums[1] = pair(-2, 0) + pair(-1, 1) + pair(0, 2);
		sums[2] = pair(0, -2) + pair(1, -1) + pair(2, 0);
	}

	template <typename V, typename At>
	static VEK_LANES void yadif_values(const rows (&r)[3], bool inner, const At &at,
					   const V (&sums)[3], V (&out)[3])
	{
		using lanes::abs, lanes::max, lanes::min;
		/* edge direction, of three, from the rows around */
		const V centre = sums[0], left = sums[1], right = sums[2];
		const auto use_left = left < centre;
		const auto use_right = right < (use_left ? left : centre);

		for (int c = 0; c < 3; c++) {
			const rows &k = r[c];
			const V cu = at(k.up, 0), e = at(k.down, 0);
			const V b4 = at(k.before_here, 0), af = at(k.here, 0);
			const V d = (b4 + af) * 0.5f;
			V diff =
			    max(abs(b4 - af) * 0.5f,
				(abs(at(k.prev_up, 0) - cu) + abs(at(k.prev_down, 0) - e)) * 0.5f);
			if (inner) {
				const V b = (at(k.before_up2, 0) + at(k.up2, 0)) * 0.5f;
				const V f = (at(k.before_down2, 0) + at(k.down2, 0)) * 0.5f;
				const V most = max(max(d - e, d - cu), min(b - cu, f - e));
				const V least = min(min(d - e, d - cu), max(b - cu, f - e));
				diff = max(max(diff, least), -most);
			}
			const V mid = (cu + e) * 0.5f;
			const V from_left = (at(k.up, -1) + at(k.down, 1)) * 0.5f;
			const V from_right = (at(k.up, 1) + at(k.down, -1)) * 0.5f;
			const V spatial = use_right ? from_right : (use_left ? from_left : mid);
			out[c] = min(max(spatial, d - diff), d + diff);
		}
	}

	/* Scores of column pairs along each edge direction, at each column j
	 * from 1 to end: scores[k][j] pairs the column j + k - 1 of the row
	 * above with j - k + 1 of the row below, the same sums the pixels
	 * make of them. */
	VEK_LANES void inner_scores(const rows (&r)[3], int end)
	{
		for (std::vector<float> &row : scores)
			row.resize(w);
		int j = 1;
		for (; j + (int)lanes::count <= end + 1; j += (int)lanes::count) {
			auto at = [j](const float *row, int dx) __attribute__((always_inline))
			{
				return lanes::load(row + j + dx);
			};
			for (int k = 0; k < 3; k++)
				lanes::store(scores[k].data() + j,
					     score<lanes::f>(r, at, k - 1, 1 - k));
		}
		for (; j <= end; j++) {
			auto at = [j](const float *row, int dx) { return row[j + dx]; };
			for (int k = 0; k < 3; k++)
				scores[k][j] = score<float>(r, at, k - 1, 1 - k);
		}
	}

	/* The missing field half a frame before the shown one. */
	const deinterlace_cpu_frame &field_before() const { return spec.second ? cur : prev; }

	/* The rows each colour plane's missing row y is made of. */
	VEK_LANES void rows_of(int y, rows (&r)[3]) const
	{
		const int up = above(y), down = below(y);
		const int up2 = row_clamped(y > 1 ? y - 2 : y);
		const int down2 = row_clamped(y < last - 1 ? y + 2 : y);
		const deinterlace_cpu_frame &before = field_before();
		for (int c = 0; c < 3; c++) {
			auto row = [this, c](const deinterlace_cpu_frame &f, int at) {
				return f.linear[c].data() + (size_t)at * w;
			};
			r[c] = {row(cur, up),       row(cur, down), row(cur, y),      row(prev, up),
				row(prev, down),    row(before, y), row(before, up2), row(cur, up2),
				row(before, down2), row(cur, down2)};
		}
	}

	/* The planes are far larger than the caches: the rows the missing row
	 * after y reads first are fetched while row y is worked out. */
	VEK_LANES void rows_ahead(int y, const float *(&ahead)[3 * 4]) const
	{
		const deinterlace_cpu_frame &before = field_before();
		for (int c = 0; c < 3; c++) {
			auto row = [this, c](const deinterlace_cpu_frame &f, int at) {
				return f.linear[c].data() + (size_t)row_clamped(at) * w;
			};
			const float *next[4] = {row(cur, y + 3), row(cur, y + 4), row(prev, y + 3),
						row(before, y + 4)};
			std::copy(next, next + 4, ahead + 4 * c);
		}
	}

	VEK_LANES void yadif_row(int y)
	{
		const bool inner = y > 0 && y < last;
		const int wi = (int)w;
		rows r[3];
		rows_of(y, r);

		float *out_r = line.data(), *out_g = out_r + w, *out_b = out_g + w;
		float *outs[3] = {out_r, out_g, out_b};
		auto pixel = [&](int x, int xm2, int xm1, int xp1, int xp2) {
			const int cols[5] = {xm2, xm1, x, xp1, xp2};
			auto at = [&](const float *row, int dx) { return row[cols[dx + 2]]; };
			float sums[3], v[3];
			edge_sums<float>(
			    [&](int da, int db) { return score<float>(r, at, da, db); }, sums);
			yadif_values<float>(r, inner, at, sums, v);
			for (int c = 0; c < 3; c++)
				outs[c][x] = v[c];
		};
		auto col = [wi](int v) { return std::clamp(v, 0, wi - 1); };
		for (int x = 0; x < wi; x++) {
			if (x == 2 && wi > 4)
				x = wi - 2;
			pixel(x, col(x - 2), col(x - 1), col(x + 1), col(x + 2));
		}
		/* the inner columns need no clamping */
		const int lanes_end = wi > 4 ? (int)whole(2, w - 2) : 2;
		/* the inner columns left over go as a last group overlapping the
		 * one before, which gives its columns again as they were */
		const bool overlap = lanes_end > 2 && lanes_end < wi - 2;
		if (lanes_end > 2)
			inner_scores(r, overlap ? wi - 2 : lanes_end);
		/* the same for eight inner columns from x on, each score worked
		 * out once a row: three pixels in a row share it */
		auto eight = [&](int x) __attribute__((always_inline))
		{
			auto at = [x](const float *row, int dx) __attribute__((always_inline))
			{
				return lanes::load(row + x + dx);
			};
			lanes::f sums[3], v[3];
			edge_sums<lanes::f>(
			    [&](int da, int db) __attribute__((always_inline)) {
				    return lanes::load(scores[(da - db) / 2 + 1].data() + x +
						       (da + db) / 2);
			    },
			    sums);
			yadif_values<lanes::f>(r, inner, at, sums, v);
			for (int c = 0; c < 3; c++)
				lanes::store(outs[c] + x, v[c]);
		};
		/* the next missing row's first rows and the shown row copied
		 * after this one are fetched while this row is worked out */
		const float *ahead[3 * 4];
		rows_ahead(y, ahead);
		const uint8_t *shown_next = cur.rgbx.data() + (size_t)row_clamped(y + 1) * w * 4;
		for (int x = 2; x < lanes_end; x += (int)lanes::count) {
			/* a cache line is two groups of floats */
			if ((x & 8) == 0) {
				for (const float *p : ahead)
					__builtin_prefetch(p + x);
				__builtin_prefetch(shown_next + 4 * (size_t)x);
				__builtin_prefetch(shown_next + 4 * (size_t)x + 32);
			}
			eight(x);
		}
		if (overlap)
			eight(wi - 2 - (int)lanes::count);
		else
			for (int x = lanes_end; x < wi - 2; x++)
				pixel(x, x - 2, x - 1, x + 1, x + 2);
		put_row(y);
	}
};

struct field_job {
	const deinterlace_cpu *state;
	field_spec spec;
	uint8_t *out;
	size_t stride;
	bool by_pixel;
	uint32_t first_row, end_row;
};

VEK_LANES void build_rows(const field_job &job)
{
	field_builder(*job.state, job.spec, job.out, job.stride, job.by_pixel)
	    .build((int)job.first_row, (int)job.end_row);
}

VEK_LANES_DISPATCH(build_field, build_rows, (const field_job &job), (job))

/* The thread that takes the lower half, kept for the process: a thread
 * started for every field and conversion cost as much as a small field's
 * rows. One caller at a time; a second (two sources converting at once)
 * finds it taken and does its rows alone. */
class lower_half_worker
{
      public:
	~lower_half_worker()
	{
		{
			std::lock_guard lock(mutex);
			stopping = true;
		}
		wake.notify_all();
		if (thread.joinable())
			thread.join();
	}

	/* Hands job to the worker; false when it is taken or cannot run, and
	 * the caller runs the job itself. */
	bool start(std::function<void()> job)
	{
		std::lock_guard lock(mutex);
		if (taken || stopping)
			return false;
		if (!thread.joinable()) {
			try {
				thread = std::thread([this] { loop(); });
			} catch (const std::system_error &) {
				return false;
			}
		}
		work = std::move(job);
		taken = true;
		finished = false;
		wake.notify_all();
		return true;
	}

	/* After a start that returned true: until the job has run. */
	void wait()
	{
		std::unique_lock lock(mutex);
		done.wait(lock, [this] { return finished; });
		taken = false;
	}

      private:
	void loop()
	{
		os_set_thread_name("libvek: deinterlace rows");
		std::unique_lock lock(mutex);
		for (;;) {
			wake.wait(lock, [this] { return stopping || work; });
			if (stopping)
				return;
			std::function<void()> job = std::move(work);
			work = nullptr;
			lock.unlock();
			job();
			lock.lock();
			finished = true;
			done.notify_all();
		}
	}

	std::mutex mutex;
	std::condition_variable wake, done;
	std::thread thread;
	std::function<void()> work;
	bool taken = false, finished = false, stopping = false;
};

lower_half_worker &rows_worker()
{
	static lower_half_worker worker;
	return worker;
}

/* Runs work(first_row, end_row) over the rows in two halves at once, the
 * lower half on the kept worker, so that a frame holds the graphics thread
 * for half the time. Without the worker to be had, in one. */
template <typename Work> void in_two_halves(uint32_t rows, const Work &work)
{
	const uint32_t half = rows / 2;
	lower_half_worker &worker = rows_worker();
	const bool split = rows >= 16 && worker.start([&work, half, rows] { work(half, rows); });
	work(0, split ? half : rows);
	if (split)
		worker.wait();
}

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
	deinterlace_cpu_frame &out = previous ? state->previous : state->current;
	const size_t pixels = (size_t)frame->width * frame->height;
	out.rgbx.resize(pixels * 4);
	for (std::vector<float> &plane : out.linear)
		plane.resize(pixels);
	const bool by_pixel = vek->video.deinterlace_by_pixel;
	in_two_halves(frame->height, [&](uint32_t first_row, uint32_t end_row) {
		convert_frame({frame, &out, by_pixel, first_row, end_row});
	});
	out.ready = true;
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
				    bool second, enum gs_color_format format)
{
	deinterlace_cpu *state = source->deinterlace_cpu;
	if (!state || !state->current.ready)
		return nullptr;
	if (!state->previous.ready) {
		/* before a second frame came, as the effects read a new
		 * texture: black */
		const size_t pixels = (size_t)state->width * state->height;
		state->previous.rgbx.assign(pixels * 4, 0);
		for (std::vector<float> &plane : state->previous.linear)
			plane.assign(pixels, 0.0f);
		state->previous.ready = true;
	}

	const bool two_x =
	    mode == VEK_DEINTERLACE_MODE_RETRO || mode == VEK_DEINTERLACE_MODE_BLEND_2X ||
	    mode == VEK_DEINTERLACE_MODE_LINEAR_2X || mode == VEK_DEINTERLACE_MODE_YADIF_2X;
	const bool shown_second = two_x && second;
	const int first = top_first ? 0 : 1;
	const field_spec spec = {mode, shown_second ? 1 - first : first, shown_second,
				 format == GS_BGRA};
	const uint64_t key = state->generation << 8 | (uint64_t)mode << 2 |
			     (uint64_t)spec.parity << 1 | (shown_second ? 1 : 0);

	const int order = spec.bgra ? 1 : 0;
	gs_texture_t *&texture = state->texture[order];
	if (!texture)
		texture =
		    gs_texture_create(state->width, state->height, format, 1, nullptr, GS_DYNAMIC);
	if (!texture)
		return nullptr;
	if (key != state->drawn_key[order]) {
		/* built straight into the texture's upload buffer, saving a
		 * copy of the field */
		uint8_t *out = nullptr;
		uint32_t linesize = 0;
		const bool mapped = gs_texture_map(texture, &out, &linesize);
		if (!mapped) {
			state->field.resize((size_t)state->width * state->height * 4);
			out = state->field.data();
			linesize = state->width * 4;
		}
		const bool by_pixel = vek->video.deinterlace_by_pixel;
		in_two_halves(state->height, [&](uint32_t first_row, uint32_t end_row) {
			build_field({state, spec, out, linesize, by_pixel, first_row, end_row});
		});
		if (mapped)
			gs_texture_unmap(texture);
		else
			gs_texture_set_image(texture, out, linesize, false);
		state->drawn_key[order] = key;
	}
	return texture;
}

void deinterlace_cpu_count_copy(vek_source_t *source)
{
	if (source->deinterlace_cpu)
		source->deinterlace_cpu->copied++;
}

uint64_t deinterlace_cpu_copied(const vek_source_t *source)
{
	return source->deinterlace_cpu ? source->deinterlace_cpu->copied : 0;
}

void deinterlace_cpu_free(vek_source_t *source)
{
	deinterlace_cpu *state = source->deinterlace_cpu;
	if (!state)
		return;
	for (gs_texture_t *texture : state->texture)
		gs_texture_destroy(texture);
	delete state;
	source->deinterlace_cpu = nullptr;
}
