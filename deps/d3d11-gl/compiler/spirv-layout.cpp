/* Works on glslang's output only, yet reads it as it would any module:
 * every word index is checked before use. */

#include "spirv-layout.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace
{

// Rewrites the layout numbers of a compiled SPIR-V module in place. One pass over the instructions
// records types, constants and names, and where each offset, stride and binding sits in the word
// vector. Structs named $Global are then repacked into 16-byte registers, and last the bindings
// are renumbered per kind of resource. Words are overwritten but never inserted or removed, so the
// recorded positions hold throughout. A false result can come after some offsets have already been
// changed.
enum : uint32_t {
	op_name = 5,
	op_decorate = 71,
	op_member_decorate = 72,
	op_type_bool = 20,
	op_type_int = 21,
	op_type_float = 22,
	op_type_vector = 23,
	op_type_matrix = 24,
	op_type_image = 25,
	op_type_sampler = 26,
	op_type_array = 28,
	op_type_struct = 30,
	op_type_pointer = 32,
	op_constant = 43,
	op_variable = 59,

	dec_row_major = 4,
	dec_array_stride = 6,
	dec_binding = 33,
	dec_offset = 35,

	storage_uniform_constant = 0,
	storage_uniform = 2,
};

/* Deeper nesting than any effect writes; the walk stops there. */
constexpr int max_depth = 8;

// Rounds up to a multiple of 16: 36 becomes 48, and 48 stays 48.
uint32_t round16(uint32_t n)
{
	return (n + 15) & ~15u;
}

// The maps for offsets, strides and bindings hold indices into the word vector, not values, so
// they are valid only for the vector that was read and while its length stays the same.
struct module_view {
	struct type {
		uint32_t op = 0;
		std::vector<uint32_t> operands; /* after the result id */
	};
	std::map<uint32_t, type> types;
	std::map<uint32_t, uint32_t> constants;
	std::map<uint32_t, std::string> names;
	/* (struct, member) to the word holding its Offset; members marked
	 * RowMajor. */
	std::map<std::pair<uint32_t, uint32_t>, size_t> offsets;
	std::map<std::pair<uint32_t, uint32_t>, bool> row_major;
	std::map<uint32_t, size_t> array_strides;
	std::map<uint32_t, size_t> bindings;
	/* Variable to the type its pointer points at, for UniformConstant. */
	std::vector<std::pair<uint32_t, uint32_t>> handles;
	/* The constant buffers' variables. */
	std::vector<uint32_t> blocks;

	bool read(const std::vector<uint32_t> &words);
};

bool module_view::read(const std::vector<uint32_t> &words)
{
	if (words.size() < 5 || words[0] != 0x07230203)
		return false;
	std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers; /* id: storage, type */
	// Instructions begin after the five header words. The first word of each packs its length,
	// itself included, above its opcode: 0x00040047 is four words of opcode 71, a decoration. A
	// length of zero would keep the loop in place for ever.
	for (size_t at = 5; at < words.size();) {
		const uint32_t count = words[at] >> 16, op = words[at] & 0xffff;
		if (count == 0 || at + count > words.size())
			return false;
		const uint32_t *w = &words[at];
		switch (op) {
		// The name is padded to whole words, so the scan for its end is bounded by the
		// instruction's own length.
		case op_name:
			if (count >= 3)
				names[w[1]] =
				    std::string((const char *)&w[2],
						strnlen((const char *)&w[2], (count - 2) * 4));
			break;
		case op_decorate:
			if (count >= 4 && w[2] == dec_binding)
				bindings[w[1]] = at + 3;
			else if (count >= 4 && w[2] == dec_array_stride)
				array_strides[w[1]] = at + 3;
			break;
		case op_member_decorate:
			if (count >= 5 && w[3] == dec_offset)
				offsets[{w[1], w[2]}] = at + 4;
			else if (count >= 4 && w[3] == dec_row_major)
				row_major[{w[1], w[2]}] = true;
			break;
		case op_type_bool:
		case op_type_int:
		case op_type_float:
		case op_type_vector:
		case op_type_matrix:
		case op_type_image:
		case op_type_sampler:
		case op_type_array:
		case op_type_struct:
			if (count >= 2)
				types[w[1]] = {op, std::vector<uint32_t>(w + 2, w + count)};
			break;
		case op_type_pointer:
			if (count >= 4)
				pointers[w[1]] = {w[2], w[3]};
			break;
		// Only the low word of the value is kept; it is read later as an array length.
		case op_constant:
			if (count >= 4)
				constants[w[2]] = w[3];
			break;
		// The pointer type is looked up at once, which relies on SPIR-V declaring a type ahead of
		// the variables that use it.
		case op_variable:
			if (count >= 4 && w[3] == storage_uniform_constant) {
				auto p = pointers.find(w[1]);
				if (p != pointers.end())
					handles.push_back({w[2], p->second.second});
			} else if (count >= 4 && w[3] == storage_uniform) {
				blocks.push_back(w[2]);
			}
			break;
		}
		at += count;
	}
	return true;
}

class packer
{
      public:
	packer(module_view &view, std::vector<uint32_t> &words) : view(view), words(words) {}

	/* Lays out a struct's members; its size, or 0 on a type it cannot
	 * size. */
	uint32_t pack_struct(uint32_t id, int depth)
	{
		const auto t = view.types.find(id);
		if (t == view.types.end() || t->second.op != op_type_struct || depth > max_depth)
			return 0;
		uint32_t offset = 0;
		const std::vector<uint32_t> members = t->second.operands;
		for (uint32_t m = 0; m < members.size(); m++) {
			const bool row_major = view.row_major.count({id, m}) != 0;
			bool starts_register = false;
			const uint32_t size =
			    size_of(members[m], row_major, depth, &starts_register);
			if (!size)
				return 0;
			// A member may not straddle a register. After a 12-byte vector, a 4-byte scalar stays
			// at 12, but an 8-byte vector would end at 20 and moves to 16.
			if (starts_register || (offset % 16 && offset % 16 + size > 16))
				offset = round16(offset);
			auto word = view.offsets.find({id, m});
			if (word != view.offsets.end())
				words[word->second] = offset;
			offset += size;
		}
		return offset;
	}

      private:
	// Returns the size in bytes without tail padding, or 0 if unknown, which fails the whole
	// layout. The flag is only ever set, so the caller must clear it first.
	uint32_t size_of(uint32_t id, bool row_major, int depth, bool *starts_register)
	{
		const auto t = view.types.find(id);
		if (t == view.types.end())
			return 0;
		const std::vector<uint32_t> &o = t->second.operands;
		switch (t->second.op) {
		case op_type_bool:
			return 4;
		case op_type_int:
		case op_type_float:
			return !o.empty() && o[0] == 32 ? 4 : 0;
		case op_type_vector:
			return o.size() >= 2 ? size_of(o[0], false, depth, starts_register) * o[1]
					     : 0;
		case op_type_matrix: {
			*starts_register = true;
			const auto column = view.types.find(o.empty() ? 0 : o[0]);
			if (o.size() < 2 || column == view.types.end() ||
			    column->second.op != op_type_vector ||
			    column->second.operands.size() < 2)
				return 0;
			// Each row or column fills a register, except that the last is not padded. With 4
			// columns of 3 rows, row major gives 16 * 2 + 16 = 48 bytes and column major 16 * 3 +
			// 12 = 60.
			const uint32_t columns = o[1], rows = column->second.operands[1];
			const uint32_t lines = row_major ? rows : columns;
			const uint32_t line = row_major ? columns : rows;
			return 16 * (lines - 1) + 4 * line;
		}
		case op_type_array: {
			*starts_register = true;
			bool ignored;
			const auto length = view.constants.find(o.size() >= 2 ? o[1] : 0);
			const uint32_t element =
			    o.empty() ? 0 : size_of(o[0], row_major, depth, &ignored);
			if (length == view.constants.end() || !length->second || !element)
				return 0;
			// Elements start on registers, but the last keeps its bare size: three floats have a
			// stride of 16 and take 36 bytes, so a float after them lands at 36.
			const uint32_t stride = round16(element);
			auto word = view.array_strides.find(id);
			if (word != view.array_strides.end())
				words[word->second] = stride;
			return stride * (length->second - 1) + element;
		}
		// Member offsets count from the struct's own start, so packing a struct again for another
		// member writes the same numbers.
		case op_type_struct:
			*starts_register = true;
			return pack_struct(id, depth + 1);
		}
		return 0;
	}

	module_view &view;
	std::vector<uint32_t> &words;
};

/* The resolver numbered every resource from one counter in declaration
 * order; constant buffers, textures and samplers get counters of their own
 * (a texture declared before the globals would otherwise move them off
 * b0). */
bool renumber_handles(const module_view &view, std::vector<uint32_t> &words)
{
	struct handle {
		uint32_t binding;
		size_t word;
		bool sampler;
	};
	// Old bindings are copied out before any is overwritten, as they give the order. A texture at
	// 0, constant buffer at 1, sampler at 2 and texture at 3 become texture 0, buffer 0, sampler 0
	// and texture 1.
	std::vector<handle> handles;
	for (const auto &[variable, type] : view.handles) {
		const auto t = view.types.find(type);
		const auto binding = view.bindings.find(variable);
		if (t == view.types.end() || binding == view.bindings.end())
			continue;
		// Other types, such as arrays of textures, keep the binding they have.
		if (t->second.op != op_type_image && t->second.op != op_type_sampler)
			continue;
		handles.push_back(
		    {words[binding->second], binding->second, t->second.op == op_type_sampler});
	}
	std::sort(handles.begin(), handles.end(),
		  [](const handle &a, const handle &b) { return a.binding < b.binding; });
	uint32_t textures = 0, samplers = 0;
	for (const handle &h : handles)
		words[h.word] = h.sampler ? samplers++ : textures++;

	std::vector<std::pair<uint32_t, size_t>> buffers;
	for (uint32_t variable : view.blocks) {
		const auto binding = view.bindings.find(variable);
		if (binding != view.bindings.end())
			buffers.push_back({words[binding->second], binding->second});
	}
	std::sort(buffers.begin(), buffers.end());
	uint32_t slot = 0;
	for (const auto &b : buffers)
		words[b.second] = slot++;
	return true;
}

} // namespace

bool apply_hlsl_layout(std::vector<uint32_t> &spirv)
{
	module_view view;
	if (!view.read(spirv))
		return false;
	for (const auto &[id, name] : view.names) {
		if (name != "$Global")
			continue;
		// An empty struct packs to 0, which would read as a failure, so it is passed over before
		// packing.
		const auto t = view.types.find(id);
		if (t != view.types.end() && t->second.op == op_type_struct &&
		    !t->second.operands.empty() && !packer(view, spirv).pack_struct(id, 0))
			return false;
	}
	return renumber_handles(view, spirv);
}
