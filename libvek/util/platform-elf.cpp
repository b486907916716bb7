/* The module probe: reads a library file's ELF tables without loading it, to
 * tell plug-ins from other libraries and to keep out those that depend on
 * Qt 5, which cannot share a process with the program's Qt 6. */

#include "platform.h"
#include "platform-internal.hpp"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{

struct elf64 {
	using Ehdr = Elf64_Ehdr;
	using Shdr = Elf64_Shdr;
	using Sym = Elf64_Sym;
	using Dyn = Elf64_Dyn;
	static unsigned char bind(unsigned char info) { return ELF64_ST_BIND(info); }
	static unsigned char visibility(unsigned char other) { return ELF64_ST_VISIBILITY(other); }
};

struct elf32 {
	using Ehdr = Elf32_Ehdr;
	using Shdr = Elf32_Shdr;
	using Sym = Elf32_Sym;
	using Dyn = Elf32_Dyn;
	static unsigned char bind(unsigned char info) { return ELF32_ST_BIND(info); }
	static unsigned char visibility(unsigned char other) { return ELF32_ST_VISIBILITY(other); }
};

/* The file is untrusted input: every offset, size and index is checked
 * against the mapping before it is followed, and records are copied out so
 * that a misaligned offset does no harm. */
struct image {
	const unsigned char *data;
	size_t size;

	bool has(uint64_t offset, uint64_t len) const
	{
		return offset <= size && len <= size - offset;
	}

	template <typename T> T at(uint64_t offset) const
	{
		T out;
		memcpy(&out, data + offset, sizeof(T));
		return out;
	}

	/* A terminated text inside a string table section. */
	const char *text(uint64_t table_off, uint64_t table_size, uint64_t index) const
	{
		if (index >= table_size)
			return nullptr;
		const char *start = (const char *)data + table_off + index;
		return memchr(start, 0, table_size - index) ? start : nullptr;
	}
};

template <typename E> struct sections {
	using Shdr = typename E::Shdr;

	const image &img;
	std::vector<Shdr> table;

	explicit sections(const image &i) : img(i)
	{
		const auto eh = img.at<typename E::Ehdr>(0);
		if (!eh.e_shoff || eh.e_shentsize != sizeof(Shdr) ||
		    !img.has(eh.e_shoff, sizeof(Shdr)))
			return;
		/* Past 0xff00 sections the count lives in the first header. */
		size_t n = eh.e_shnum ? eh.e_shnum : (size_t)img.at<Shdr>(eh.e_shoff).sh_size;
		if (!n || n > (img.size - eh.e_shoff) / sizeof(Shdr))
			return;
		table.reserve(n);
		for (size_t s = 0; s < n; s++)
			table.push_back(img.at<Shdr>(eh.e_shoff + s * sizeof(Shdr)));
	}

	/* The section's bytes lie inside the file. */
	bool body(const Shdr &sh) const
	{
		return sh.sh_type != SHT_NOBITS && img.has(sh.sh_offset, sh.sh_size);
	}

	const Shdr *string_table_of(const Shdr &sh) const
	{
		if (sh.sh_link >= table.size())
			return nullptr;
		const Shdr &strtab = table[sh.sh_link];
		return strtab.sh_type == SHT_STRTAB && body(strtab) ? &strtab : nullptr;
	}

	/* Calls fn(entry, string table) for each entry of every section of the
	 * type; stops when fn returns true. */
	template <typename Entry, typename Fn> bool any_entry(uint32_t type, Fn fn) const
	{
		for (const Shdr &sh : table) {
			if (sh.sh_type != type || !body(sh))
				continue;
			const Shdr *strtab = string_table_of(sh);
			if (!strtab)
				continue;
			const size_t n = sh.sh_size / sizeof(Entry);
			for (size_t e = 0; e < n; e++) {
				auto entry = img.at<Entry>(sh.sh_offset + e * sizeof(Entry));
				int r = fn(entry, *strtab);
				if (r > 0)
					return true;
				if (r < 0)
					break;
			}
		}
		return false;
	}

	const char *name_in(const Shdr &strtab, uint64_t index) const
	{
		return img.text(strtab.sh_offset, strtab.sh_size, index);
	}
};

template <typename E> bool exports_load_function(const sections<E> &secs)
{
	using Sym = typename E::Sym;
	return secs.template any_entry<Sym>(SHT_DYNSYM, [&](const Sym &sym, const auto &strtab) {
		if (sym.st_shndx == SHN_UNDEF)
			return 0;
		unsigned char bind = E::bind(sym.st_info);
		unsigned char vis = E::visibility(sym.st_other);
		if ((bind != STB_GLOBAL && bind != STB_WEAK) ||
		    (vis != STV_DEFAULT && vis != STV_PROTECTED))
			return 0;
		const char *name = secs.name_in(strtab, sym.st_name);
		return name && strcmp(name, "vek_module_load") == 0 ? 1 : 0;
	});
}

/* Qt 5 libraries are named libQt5<Module>.so.5. */
bool is_qt5_library(const char *name)
{
	if (strncmp(name, "lib", 3) == 0)
		name += 3;
	return strncasecmp(name, "qt5", 3) == 0;
}

template <typename E> bool needs_qt5(const sections<E> &secs)
{
	using Dyn = typename E::Dyn;
	return secs.template any_entry<Dyn>(SHT_DYNAMIC, [&](const Dyn &dyn, const auto &strtab) {
		if (dyn.d_tag == DT_NULL)
			return -1;
		if (dyn.d_tag != DT_NEEDED)
			return 0;
		const char *name = secs.name_in(strtab, dyn.d_un.d_val);
		return name && is_qt5_library(name) ? 1 : 0;
	});
}

template <typename E> void probe(const image &img, bool &is_module, bool &can_load)
{
	if (img.size < sizeof(typename E::Ehdr))
		return;
	sections<E> secs(img);
	if (secs.table.empty())
		return;

	is_module = exports_load_function(secs);
	if (is_module)
		can_load = !needs_qt5(secs);
}

} // namespace

namespace
{

/* Maps the file and hands a little-endian ELF image of either class to fn;
 * nothing for anything else. */
template <typename F> void with_elf_image(const char *path, F &&fn)
{
	const std::string file = vek_platform::module_file_name(path);
	int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
	    (size_t)st.st_size >= EI_NIDENT) {
		void *map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
		if (map != MAP_FAILED) {
			image img{static_cast<const unsigned char *>(map), (size_t)st.st_size};
			const unsigned char *id = img.data;
			if (memcmp(id, ELFMAG, SELFMAG) == 0 && id[EI_DATA] == ELFDATA2LSB &&
			    (id[EI_CLASS] == ELFCLASS64 || id[EI_CLASS] == ELFCLASS32))
				fn(img, id[EI_CLASS]);
			munmap(map, (size_t)st.st_size);
		}
	}
	if (fd >= 0)
		close(fd);
}

#if defined(__x86_64__)
constexpr uint16_t own_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t own_machine = EM_AARCH64;
#else
constexpr uint16_t own_machine = EM_NONE;
#endif

} // namespace

void os_probe_module_file(const char *path, bool *is_module, bool *can_load)
{
	bool exports = false, loadable = false;

	if (path)
		with_elf_image(path, [&](const image &img, unsigned char cls) {
			if (cls == ELFCLASS64)
				probe<elf64>(img, exports, loadable);
			else
				probe<elf32>(img, exports, loadable);
		});

	if (is_module)
		*is_module = exports;
	if (can_load)
		*can_load = loadable;
}

bool os_library_file_fits(const char *path)
{
	bool fits = false;
	if (path)
		with_elf_image(path, [&](const image &img, unsigned char cls) {
			if (cls != ELFCLASS64 || sizeof(void *) != 8 ||
			    img.size < sizeof(Elf64_Ehdr))
				return;
			const auto eh = img.at<Elf64_Ehdr>(0);
			if (eh.e_type != ET_DYN || eh.e_machine != own_machine)
				return;
			fits = !sections<elf64>(img).table.empty();
		});
	return fits;
}

bool os_is_vek_plugin(const char *path)
{
	bool is_module = false, can_load = false;
	os_probe_module_file(path, &is_module, &can_load);
	return is_module && can_load;
}
