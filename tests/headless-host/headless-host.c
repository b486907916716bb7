/* A host of the core without the program: starts the core, adds the module
 * folders named on the command line (folder, data folder pairs) to the
 * defaults of the runnable tree, loads every module, lists what loaded and
 * shuts down. Plain C, linked with libvek alone, as any such tool is. */

#include <vek.h>

#include <stdio.h>

static void print_module(void *param, vek_module_t *module)
{
	(void)param;
	printf("loaded: %s\n", vek_get_module_file_name(module));
}

int main(int argc, char **argv)
{
	if (!vek_startup("en-US", NULL, NULL))
		return 2;
	for (int i = 1; i + 1 < argc; i += 2)
		vek_add_module_path(argv[i], argv[i + 1]);

	struct vek_module_failure_info failures;
	vek_load_all_modules2(&failures);
	vek_post_load_modules();
	vek_enum_modules(print_module, NULL);
	for (size_t i = 0; i < failures.count; i++)
		printf("failed: %s\n", failures.failed_modules[i]);
	vek_module_failure_info_free(&failures);
	fflush(stdout);

	vek_shutdown();
	printf("shut down\n");
	return 0;
}
