/* A host of the core without the program: starts the core, adds the module
 * folders named on the command line (folder, data folder pairs) to the
 * defaults of the runnable tree, loads every module, lists what loaded and
 * shuts down. Plain C, linked with libvek alone, as any such tool is.
 *
 * With --video first, it then creates the OpenGL back end. Before and after,
 * it lists what a graphics context leaves in the process: the GL driver
 * libraries mapped and the threads of the drivers and of the Direct3D 11
 * layer. */

#define _GNU_SOURCE
#include <vek.h>

#include <dirent.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

static void print_module(void *param, vek_module_t *module)
{
	(void)param;
	printf("loaded: %s\n", vek_get_module_file_name(module));
}

/* Mapped only once a display or context is made: the vendor-neutral
 * loaders may be linked by a module without ever being used. */
static const char *const driver_libraries[] = {"libEGL_mesa", "libGLX_mesa", "_dri.so",
					       "libgallium"};

static int print_driver_library(struct dl_phdr_info *info, size_t size, void *stage)
{
	(void)size;
	for (size_t i = 0; i < sizeof(driver_libraries) / sizeof(driver_libraries[0]); i++)
		if (strstr(info->dlpi_name, driver_libraries[i])) {
			printf("%s: graphics library %s\n", (const char *)stage, info->dlpi_name);
			break;
		}
	return 0;
}

static const char *const graphics_threads[] = {"llvmpipe", "d3d11-gl"};

static void print_graphics_state(const char *stage)
{
	dl_iterate_phdr(print_driver_library, (void *)stage);

	DIR *tasks = opendir("/proc/self/task");
	if (!tasks) {
		printf("%s: no thread list\n", stage);
		return;
	}
	for (struct dirent *task; (task = readdir(tasks));) {
		if (task->d_name[0] == '.')
			continue;
		char path[sizeof("/proc/self/task//comm") + sizeof(task->d_name)], name[32] = "";
		snprintf(path, sizeof(path), "/proc/self/task/%s/comm", task->d_name);
		FILE *file = fopen(path, "r");
		if (!file)
			continue;
		if (fgets(name, sizeof(name), file))
			name[strcspn(name, "\n")] = 0;
		fclose(file);
		for (size_t i = 0; i < sizeof(graphics_threads) / sizeof(graphics_threads[0]); i++)
			if (strncmp(name, graphics_threads[i], strlen(graphics_threads[i])) == 0) {
				printf("%s: graphics thread %s\n", stage, name);
				break;
			}
	}
	closedir(tasks);
}

static bool start_video(void)
{
	struct vek_video_info ovi = {0};
	ovi.graphics_module = "libvek-opengl";
	ovi.fps_num = 30;
	ovi.fps_den = 1;
	ovi.base_width = ovi.output_width = 64;
	ovi.base_height = ovi.output_height = 36;
	ovi.output_format = VIDEO_FORMAT_NV12;
	ovi.colorspace = VIDEO_CS_709;
	ovi.range = VIDEO_RANGE_PARTIAL;
	ovi.scale_type = VEK_SCALE_BICUBIC;
	return vek_reset_video(&ovi) == VEK_VIDEO_SUCCESS;
}

int main(int argc, char **argv)
{
	const bool video = argc > 1 && strcmp(argv[1], "--video") == 0;
	if (!vek_startup("en-US", NULL, NULL))
		return 2;
	for (int i = video ? 2 : 1; i + 1 < argc; i += 2)
		vek_add_module_path(argv[i], argv[i + 1]);

	struct vek_module_failure_info failures;
	vek_load_all_modules2(&failures);
	vek_post_load_modules();
	vek_enum_modules(print_module, NULL);
	for (size_t i = 0; i < failures.count; i++)
		printf("failed: %s\n", failures.failed_modules[i]);
	vek_module_failure_info_free(&failures);
	print_graphics_state("modules loaded");
	if (video) {
		printf("video: %s\n", start_video() ? "started" : "failed");
		print_graphics_state("video started");
	}
	fflush(stdout);

	vek_shutdown();
	printf("shut down\n");
	return 0;
}
