#pragma once

/* Loads and initialises a plug-in module of the runnable tree, with its data
 * folder, as the program does. */

#include <vek.h>

#include <string>

inline bool OpenRundirModule(const std::string &name)
{
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	return vek_open_module(&module, (rundir + "/vek-plugins/" + name + ".so").c_str(),
			       (rundir + "/data/vek-plugins/" + name).c_str()) ==
		   MODULE_OPEN_SUCCESS &&
	       vek_init_module(module);
}
