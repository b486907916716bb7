#pragma once

/* A running core with the service module loaded from the runnable tree. Its
 * configuration folder is a fresh directory, so a test's own catalogue
 * written there wins over the delivered one. */

#include "../libvek/core/core_test.hpp"

#include <services-internal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace services_test
{

inline std::string rundir(const std::string &relative)
{
	return std::string(VEK_TEST_RUNDIR) + "/" + relative;
}

class Services : public ::testing::Test
{
      protected:
	std::filesystem::path root;

	/* The data folder the module is opened with; an empty one has no
	 * catalogue (and no locale). */
	virtual std::string data_dir() { return rundir("data/vek-plugins/stream-services"); }

	void SetUp() override
	{
		char templ[] = "/tmp/vek-services-XXXXXX";
		ASSERT_NE(mkdtemp(templ), nullptr);
		root = templ;
		std::filesystem::create_directories(root / "config");
		std::filesystem::create_directories(root / "empty-data");
		ASSERT_TRUE(vek_startup("en-US", (root / "config").c_str(), nullptr));

		vek_module_t *module = nullptr;
		const std::string bin = rundir("vek-plugins/stream-services.so");
		ASSERT_EQ(vek_open_module(&module, bin.c_str(), data_dir().c_str()),
			  MODULE_OPEN_SUCCESS);
		ASSERT_TRUE(vek_init_module(module));
	}

	void TearDown() override
	{
		vek_shutdown();
		std::filesystem::remove_all(root);
	}

	/* The catalogue of the module's configuration folder. */
	void write_catalogue(const std::string &text)
	{
		std::filesystem::create_directories(root / "config" / "stream-services");
		std::ofstream(root / "config" / "stream-services" / "services.json") << text;
	}

	/* A service of a kind with settings given as JSON; null on failure. */
	static vek_service_t *service(const char *id, const char *json = "{}")
	{
		vek_data_t *settings = vek_data_create_from_json(json);
		vek_service_t *s = vek_service_create(id, "test service", settings, nullptr);
		vek_data_release(settings);
		return s;
	}
};

/* The same without a catalogue anywhere. */
class ServicesNoData : public Services
{
      protected:
	std::string data_dir() override { return (root / "empty-data").string(); }
};

inline std::string str(const char *text)
{
	return text ? text : "(null)";
}

} // namespace services_test
