/* The crash report is built inside the signal handler: nothing below the
 * handler allocates, locks a lock the crash may hold (the loader's locks
 * included), or formats through stdio. Facts that need more (CPU name,
 * system, time zone, the loaded modules) are read when the handler is
 * installed and when modules are loaded. */

#include "crash-handler.h"
#include "signal-safe.hpp"
#include "base-internal.h"
#include "crash-trace-slot.hpp"
#include "text-helpers.hpp"
#include "system-info-internal.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace
{

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t alt_stack_size = 256 * 1024;

std::atomic<bool> installed{false};
std::atomic<bool> reporting{false};

char cpu_name[256];
char system_text[512];
char exe_path[PATH_MAX];
long utc_offset; /* seconds east of UTC when the handler was installed */
int trace_signal;

/* ------------------------------------------------------------------------- */
/* Text in a fixed buffer */

class report_text
{
	char *buf;
	size_t cap;
	size_t len = 0;

      public:
	report_text(char *buffer, size_t size) : buf(buffer), cap(size) { buf[0] = 0; }

	void reset()
	{
		len = 0;
		buf[0] = 0;
	}

	void put_n(const char *s, size_t n)
	{
		if (n > cap - 1 - len)
			n = cap - 1 - len;
		memcpy(buf + len, s, n);
		len += n;
		buf[len] = 0;
	}

	void put(const char *s) { put_n(s, strlen(s)); }

	/* Digits of value, zero-padded to width (at most 20). */
	void put_number(uint64_t value, unsigned base, int width, bool upper)
	{
		const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
		char out[20];
		int n = width < 20 ? width : 20;
		uint64_t rest = value;
		int needed = 0;
		do {
			needed++;
			rest /= base;
		} while (rest);
		if (n < needed)
			n = needed;
		for (int i = n - 1; i >= 0; i--) {
			out[i] = digits[value % base];
			value /= base;
		}
		put_n(out, size_t(n));
	}

	void put_hex(uint64_t value, int width, bool upper) { put_number(value, 16, width, upper); }

	void put_dec(long long value, int width = 0)
	{
		if (value < 0) {
			put("-");
			put_number(0ULL - (unsigned long long)value, 10, width, false);
		} else {
			put_number((unsigned long long)value, 10, width, false);
		}
	}

	const char *c_str() const { return buf; }
};

char report_buffer[1 << 20];
report_text report(report_buffer, sizeof(report_buffer));

/* ------------------------------------------------------------------------- */
/* Small system calls */

pid_t current_tid()
{
	return (pid_t)syscall(SYS_gettid);
}

/* Reads a small file into buf, terminated; the length, or -1. */
ssize_t read_small_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	ssize_t total = 0;
	while ((size_t)total < size - 1) {
		ssize_t n = read(fd, buf + total, size - 1 - (size_t)total);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		total += n;
	}
	close(fd);
	buf[total] = 0;
	return total;
}

bool pread_all(int fd, void *dst, size_t size, uint64_t offset)
{
	char *p = static_cast<char *>(dst);
	while (size) {
		ssize_t n = pread(fd, p, size, (off_t)offset);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		size -= (size_t)n;
		offset += (uint64_t)n;
	}
	return true;
}

/* The value of a "Key:" line of a /proc status file, read into buf; null
 * when the file or the line is missing. */
const char *status_value(const char *path, const char *key, char *buf, size_t size)
{
	if (read_small_file(path, buf, size) <= 0)
		return nullptr;
	const char *p = strstr(buf, key);
	if (!p)
		return nullptr;
	p += strlen(key);
	while (*p == ' ' || *p == '\t')
		p++;
	return p;
}

/* "/proc/self/task/<tid>/<leaf>" */
void task_file(char *path, size_t size, pid_t tid, const char *leaf)
{
	report_text text(path, size);
	text.put("/proc/self/task/");
	text.put_dec(tid);
	text.put("/");
	text.put(leaf);
}

bool debugger_attached()
{
	char status[4096];
	const char *pid = status_value("/proc/self/status", "TracerPid:", status, sizeof(status));
	return pid && *pid >= '1' && *pid <= '9';
}

/* Copies memory that may not be mapped; false instead of a fault. */
bool safe_read(uintptr_t address, void *dst, size_t size)
{
	struct iovec local = {dst, size};
	struct iovec remote = {reinterpret_cast<void *>(address), size};
	return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)size;
}

/* ------------------------------------------------------------------------- */
/* Loaded modules */

struct module_range {
	uintptr_t start;
	uintptr_t end;
	uintptr_t bias;
	const char *path;
};

constexpr size_t max_modules = 1024;

struct module_table {
	module_range modules[max_modules];
	size_t count;
	char path_pool[256 * 1024];
	size_t path_pool_used;

	const char *pool_copy(const char *text)
	{
		size_t n = strlen(text) + 1;
		if (n > sizeof(path_pool) - path_pool_used)
			return "";
		char *dst = path_pool + path_pool_used;
		memcpy(dst, text, n);
		path_pool_used += n;
		return dst;
	}
};

/* Two tables: a refresh fills the one the handler does not read, then
 * publishes it. Once a report is under way no refresh writes either. */
module_table module_tables[2];
std::atomic<const module_table *> published_modules{nullptr};
std::mutex refresh_mutex;

/* The table the report reads, taken once when it starts. */
const module_table *report_modules;

int add_module(struct dl_phdr_info *info, size_t, void *param)
{
	auto *table = static_cast<module_table *>(param);
	if (table->count >= max_modules)
		return 1;

	uintptr_t low = UINTPTR_MAX, high = 0;
	for (int i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) &ph = info->dlpi_phdr[i];
		if (ph.p_type != PT_LOAD)
			continue;
		if (ph.p_vaddr < low)
			low = ph.p_vaddr;
		if (ph.p_vaddr + ph.p_memsz > high)
			high = ph.p_vaddr + ph.p_memsz;
	}
	if (!high)
		return 0;

	const char *name = info->dlpi_name;
	if (!name || !*name) {
		/* Only the program itself comes without a name. */
		if (table->count)
			return 0;
		name = exe_path;
	}

	module_range &m = table->modules[table->count++];
	m.start = info->dlpi_addr + low;
	m.end = info->dlpi_addr + high;
	m.bias = info->dlpi_addr;
	m.path = table->pool_copy(name);
	return 0;
}

/* Any thread but the signal handler's: the walk takes the loader's lock. */
void refresh_modules()
{
	std::lock_guard<std::mutex> lock(refresh_mutex);
	if (reporting.load())
		return;

	const module_table *current = published_modules.load();
	module_table *next = current == &module_tables[0] ? &module_tables[1] : &module_tables[0];
	next->count = 0;
	next->path_pool_used = 0;
	dl_iterate_phdr(add_module, next);
	published_modules.store(next);
}

const module_range *find_module(uintptr_t address)
{
	if (!report_modules)
		return nullptr;
	for (size_t i = 0; i < report_modules->count; i++) {
		const module_range &m = report_modules->modules[i];
		if (address >= m.start && address < m.end)
			return &m;
	}
	return nullptr;
}

using vek_text::file_part;

/* ------------------------------------------------------------------------- */
/* Symbols */

ElfW(Sym) symbol_chunk[512];

/* The function of the module file's symbol tables (the full one, else the
 * exported one) that holds the address, relative to the module's load bias.
 * Read from the file: asking the loader would take its lock. */
bool find_file_symbol(const char *path, uintptr_t address, char *name, size_t name_size,
		      uintptr_t *value)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;

	bool found = false;
	ElfW(Ehdr) eh;
	if (!pread_all(fd, &eh, sizeof(eh), 0) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
	    eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(ElfW(Shdr))) {
		close(fd);
		return false;
	}

	for (unsigned pass = 0; pass < 2 * eh.e_shnum && !found; pass++) {
		const unsigned i = pass % eh.e_shnum;
		const uint32_t wanted = pass < eh.e_shnum ? SHT_SYMTAB : SHT_DYNSYM;
		ElfW(Shdr) symtab, strtab;
		if (!pread_all(fd, &symtab, sizeof(symtab), eh.e_shoff + i * sizeof(symtab)))
			break;
		if (symtab.sh_type != wanted || symtab.sh_link >= eh.e_shnum)
			continue;
		if (!pread_all(fd, &strtab, sizeof(strtab),
			       eh.e_shoff + symtab.sh_link * sizeof(strtab)))
			break;

		size_t count = symtab.sh_size / sizeof(ElfW(Sym));
		for (size_t first = 0; first < count && !found;) {
			size_t n = count - first;
			if (n > sizeof(symbol_chunk) / sizeof(symbol_chunk[0]))
				n = sizeof(symbol_chunk) / sizeof(symbol_chunk[0]);
			if (!pread_all(fd, symbol_chunk, n * sizeof(ElfW(Sym)),
				       symtab.sh_offset + first * sizeof(ElfW(Sym))))
				break;
			for (size_t s = 0; s < n; s++) {
				const ElfW(Sym) &sym = symbol_chunk[s];
				if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC ||
				    sym.st_shndx == SHN_UNDEF || address < sym.st_value ||
				    address >= sym.st_value + sym.st_size)
					continue;
				/* Names near the end of the table read short. */
				ssize_t got = pread(fd, name, name_size - 1,
						    (off_t)(strtab.sh_offset + sym.st_name));
				if (got > 0) {
					name[got] = 0;
					*value = sym.st_value;
					found = name[0] != 0;
				}
				break;
			}
			first += n;
		}
	}
	close(fd);
	return found;
}

/* The function holding the address, from the module's file. */
bool find_symbol(uintptr_t address, const module_range *module, char *name, size_t name_size,
		 uintptr_t *start)
{
	uintptr_t value;
	if (module && module->path[0] == '/' &&
	    find_file_symbol(module->path, address - module->bias, name, name_size, &value)) {
		*start = module->bias + value;
		return true;
	}
	return false;
}

/* ------------------------------------------------------------------------- */
/* Stack traces */

struct stack_frame {
	uintptr_t pc;
	uintptr_t stack; /* canonical frame address */
	bool exact;      /* the pc is the faulting instruction, not a return address */
};

constexpr int max_frames = 128;

struct thread_trace {
	stack_frame frames[max_frames];
	int count;
};

struct frame_collector {
	uintptr_t interrupted_pc;
	bool started;
	int skipped;
	thread_trace *out;
};

_Unwind_Reason_Code collect_frame(struct _Unwind_Context *context, void *param)
{
	auto *c = static_cast<frame_collector *>(param);
	int before_insn = 0;
	uintptr_t pc = _Unwind_GetIPInfo(context, &before_insn);

	/* The handler's own frames come first; the trace starts where the
	 * signal interrupted the thread. */
	if (!c->started) {
		if (pc != c->interrupted_pc)
			return ++c->skipped > 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
		c->started = true;
		before_insn = 1;
	}
	/* A zero return address ends the stack. */
	if (c->out->count >= max_frames || (!pc && c->out->count))
		return _URC_END_OF_STACK;
	c->out->frames[c->out->count++] = {pc, _Unwind_GetCFA(context), before_insn != 0};
	return _URC_NO_REASON;
}

void trace_interrupted(const ucontext_t *uc, thread_trace *out)
{
	out->count = 0;
	if (!uc)
		return;

	uintptr_t pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
	frame_collector c = {pc, false, 0, out};
	_Unwind_Backtrace(collect_frame, &c);
	if (!out->count) {
		out->frames[0] = {pc, (uintptr_t)uc->uc_mcontext.gregs[REG_RSP], true};
		out->count = 1;
	}
}

void put_frame(const stack_frame &frame)
{
	/* The four words at the frame address: where the stack-passed
	 * arguments of the call lie. */
	uint64_t args[4] = {};
	if (!safe_read(frame.stack, args, sizeof(args)))
		memset(args, 0, sizeof(args));

	report.put_hex(frame.stack, 16, true);
	report.put(" ");
	report.put_hex(frame.pc, 16, true);
	for (uint64_t arg : args) {
		report.put(" ");
		report.put_hex(arg, 16, true);
	}
	report.put(" ");

	uintptr_t lookup = frame.exact ? frame.pc : frame.pc - 1;
	const module_range *module = find_module(lookup);
	report.put(module ? file_part(module->path) : "<unknown>");

	char name[257];
	uintptr_t start;
	if (find_symbol(lookup, module, name, sizeof(name), &start)) {
		report.put("!");
		report.put(name);
		report.put("+0x");
		report.put_hex(frame.pc - start, 0, false);
	} else {
		report.put("!0x");
		report.put_hex(frame.pc, 0, false);
	}
	report.put("\r\n");
}

void put_thread(pid_t tid, bool crashed, const thread_trace &trace)
{
	char path[64];
	task_file(path, sizeof(path), tid, "comm");

	char description[64];
	ssize_t n = read_small_file(path, description, sizeof(description));
	if (n < 0)
		description[0] = 0;
	description[strcspn(description, "\n")] = 0;

	report.put("\r\nThread ");
	report.put_hex((uint64_t)tid, 0, true);
	report.put(":");
	if (description[0]) {
		report.put(" ");
		report.put(description);
	}
	report.put(crashed ? " (Crashed)" : "");
	report.put("\r\nStack            EIP              Arg0             Arg1             Arg2"
		   "             Arg3             Address\r\n");
	for (int i = 0; i < trace.count; i++)
		put_frame(trace.frames[i]);
}

/* ------------------------------------------------------------------------- */
/* Traces of the other threads: each is asked, by a signal of its own, to walk
 * its stack into the shared record. */

struct trace_request {
	vek_crash::trace_slot slot;
	int pipe_read;
	int pipe_write;
	thread_trace trace;
};

trace_request request;

void on_trace_signal(int, siginfo_t *, void *context)
{
	int saved_errno = errno;
	pid_t self = current_tid();
	if (request.slot.claim(self)) {
		trace_interrupted(static_cast<ucontext_t *>(context), &request.trace);
		request.slot.finish(self);
		char done = 1;
		ssize_t ignored = write(request.pipe_write, &done, 1);
		(void)ignored;
	}
	errno = saved_errno;
}

/* A thread that blocks the trace signal would never answer: don't wait for
 * it. */
bool blocks_trace_signal(pid_t tid)
{
	char path[64];
	task_file(path, sizeof(path), tid, "status");
	char status[4096];
	const char *p = status_value(path, "SigBlk:", status, sizeof(status));
	if (!p)
		return false;

	uint64_t blocked = 0;
	for (; *p && *p != '\n'; p++) {
		int digit = *p >= '0' && *p <= '9'   ? *p - '0'
			    : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
						     : -1;
		if (digit < 0)
			break;
		blocked = blocked << 4 | (uint64_t)digit;
	}
	return blocked & (1ULL << (trace_signal - 1));
}

/* False when the thread did not answer; *stuck when it is still writing the
 * shared record, so that no further thread may be asked. */
bool trace_other_thread(pid_t tid, bool *stuck)
{
	if (blocks_trace_signal(tid))
		return false;

	char drain[16];
	while (read(request.pipe_read, drain, sizeof(drain)) > 0) {
	}

	request.trace.count = 0;
	request.slot.request(tid);
	if (syscall(SYS_tgkill, getpid(), tid, trace_signal) != 0) {
		request.slot.reset();
		return false;
	}

	/* A thread that blocks the signal never answers. */
	using vek_crash::trace_slot;
	for (int round = 0; round < 8; round++) {
		struct pollfd fd = {request.pipe_read, POLLIN, 0};
		poll(&fd, 1, 250);
		trace_slot::state state = request.slot.current(tid);
		if (state == trace_slot::done)
			return true;
		if (state == trace_slot::requested && round >= 1 && request.slot.cancel(tid))
			return false;
	}
	*stuck = request.slot.current(tid) != trace_slot::done;
	return !*stuck;
}

constexpr size_t max_threads = 4096;
pid_t thread_ids[max_threads];

size_t list_threads()
{
	int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return 0;

	size_t count = 0;
	signal_safe::each_dir_entry(fd, [&count](const char *name, unsigned char) {
		pid_t tid = 0;
		const char *p = name;
		for (; *p >= '0' && *p <= '9'; p++)
			tid = tid * 10 + (*p - '0');
		if (!*p && tid && count < max_threads)
			thread_ids[count++] = tid;
	});
	close(fd);
	return count;
}

void put_other_threads(pid_t self)
{
	size_t count = list_threads();

	int fds[2];
	if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
		return;
	request.pipe_read = fds[0];
	request.pipe_write = fds[1];

	struct sigaction sa = {};
	sa.sa_sigaction = on_trace_signal;
	sa.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&sa.sa_mask);
	sigaction(trace_signal, &sa, nullptr);

	for (size_t i = 0; i < count; i++) {
		if (thread_ids[i] == self)
			continue;
		bool stuck = false;
		if (trace_other_thread(thread_ids[i], &stuck))
			put_thread(thread_ids[i], false, request.trace);
		if (stuck)
			break;
	}
}

/* ------------------------------------------------------------------------- */
/* The report */

void put_date()
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	long long local = (long long)now.tv_sec + utc_offset;
	long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
	long long secs = local - days * 86400;
	long long year;
	int month, day;
	signal_safe::civil_from_days(days, &year, &month, &day);

	report.put_dec(year, 4);
	report.put("-");
	report.put_dec(month, 2);
	report.put("-");
	report.put_dec(day, 2);
	report.put(", ");
	report.put_dec(secs / 3600, 2);
	report.put(":");
	report.put_dec(secs / 60 % 60, 2);
	report.put(":");
	report.put_dec(secs % 60, 2);
}

void build_report(int sig, const ucontext_t *uc)
{
	report.reset();
	report_modules = published_modules.load();

	uintptr_t fault = uc ? (uintptr_t)uc->uc_mcontext.gregs[REG_RIP] : 0;
	const module_range *fault_module = find_module(fault);

	report.put("Unhandled exception: ");
	report.put_hex((uint64_t)sig, 0, false);
	report.put("\r\nDate/Time: ");
	put_date();
	report.put("\r\nFault address: ");
	report.put_hex(fault, 0, true);
	report.put(" (");
	report.put(fault_module ? fault_module->path : "");
	report.put(")\r\nlibvek version: 1.4.2-28.1.2-d104 (64-bit)\r\nKernel version: ");
	report.put(system_text);
	report.put("\r\nCPU: ");
	report.put(cpu_name);
	report.put("\r\n\r\n");

	pid_t self = current_tid();
	static thread_trace own;
	trace_interrupted(uc, &own);
	put_thread(self, true, own);
	put_other_threads(self);

	report.put("\r\nLoaded modules:\r\n");
	report.put("Base Address                      Module\r\n");
	for (size_t i = 0; report_modules && i < report_modules->count; i++) {
		const module_range &m = report_modules->modules[i];
		report.put_hex(m.start, 16, true);
		report.put("-");
		report.put_hex(m.end, 16, true);
		report.put(" ");
		report.put(m.path);
		report.put("\r\n");
	}
}

/* Leaves the signal to its default action, which the debugger or the system
 * then sees. */
void pass_on(int sig)
{
	struct sigaction sa = {};
	sa.sa_handler = SIG_DFL;
	sigemptyset(&sa.sa_mask);
	sigaction(sig, &sa, nullptr);
	raise(sig);
}

void on_crash_signal(int sig, siginfo_t *, void *context)
{
	if (debugger_attached()) {
		pass_on(sig);
		return;
	}

	if (reporting.exchange(true)) {
		/* Another thread is writing the report and ends the process
		 * when done; dying here first would lose it. */
		for (int i = 0; i < 300; i++) {
			struct timespec wait = {0, 100 * 1000 * 1000};
			nanosleep(&wait, nullptr);
		}
		pass_on(sig);
		return;
	}

	build_report(sig, static_cast<ucontext_t *>(context));
	bcrash_from_signal(report.c_str());
}

void copy_text(char *dst, size_t size, const std::string &text)
{
	size_t n = text.size() < size - 1 ? text.size() : size - 1;
	memcpy(dst, text.data(), n);
	dst[n] = 0;
}

} // namespace

void vek_init_win32_crash_handler(void)
{
	if (installed.exchange(true))
		return;

	std::string cpu = vek_sysinfo::cpu_name();
	copy_text(cpu_name, sizeof(cpu_name), cpu.empty() ? "<unable to query>" : cpu);

	std::string system = vek_sysinfo::kernel();
	std::string distribution = vek_sysinfo::distribution();
	system += " (";
	if (!distribution.empty())
		system += distribution + "; ";
	system += "64-bit)";
	copy_text(system_text, sizeof(system_text), system);

	ssize_t n = readlink("/proc/self/exe", exe_path, sizeof(exe_path) - 1);
	exe_path[n > 0 ? n : 0] = 0;

	time_t now = time(nullptr);
	struct tm local;
	utc_offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;

	trace_signal = SIGRTMIN + 4;
	refresh_modules();

	/* The unwinder binds its lookups on first use; do that here, not in a
	 * crash. */
	thread_trace warm_up;
	frame_collector warm = {0, true, 0, &warm_up};
	warm_up.count = 0;
	_Unwind_Backtrace(collect_frame, &warm);

	/* Room to report a stack overflow. */
	void *stack = mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (stack != MAP_FAILED) {
		stack_t ss = {};
		ss.ss_sp = stack;
		ss.ss_size = alt_stack_size;
		if (sigaltstack(&ss, nullptr) != 0)
			munmap(stack, alt_stack_size);
	}

	struct sigaction sa = {};
	sa.sa_sigaction = on_crash_signal;
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
	sigemptyset(&sa.sa_mask);
	for (int sig : crash_signals)
		sigaction(sig, &sa, nullptr);
}

/* After modules were loaded: the report names only modules it knew of
 * before the crash. */
void crash_symbol_paths_update(void)
{
	if (installed.load())
		refresh_modules();
}
