/*
 * Brings the core and the card module up and down around one test. Simulator state is cleared on
 * both sides of it, and load() takes the registry from the signal the module raises.
 */
#include "ntv_test.hpp"

#include "simulated_card_library.hpp"

#include <util/platform.h>

namespace ntv_test
{

sim::Card card(NTV2DeviceID id, const char *model, std::optional<std::string> serial)
{
	sim::Card c;
	c.deviceID = id;
	c.serial = std::move(serial);
	c.caps.model = model;
	c.caps.retailModel = std::string(model) + " retail";
	return c;
}

void NtvCore::SetUp()
{
	sim::reset();
	sim::use_manual_clock(true);
}

void NtvCore::TearDown()
{
	// The module unloads before the simulated cards it uses are cleared.
	shutdown();
	sim::reset();
}

void NtvCore::on_loaded(void *param, calldata_t *data)
{
	auto *self = static_cast<NtvCore *>(param);
	self->manager = static_cast<ntv::CardManager *>(calldata_ptr(data, "card_manager"));
	self->raised++;
}

void NtvCore::load()
{
	ASSERT_TRUE(vek_startup("en-US", "/tmp/vek-ntv-test", nullptr));
	// Set at once, so TearDown still shuts the core down when a later ASSERT leaves load() early.
	started_ = true;
	signal_handler_t *signals = vek_get_signal_handler();
	ASSERT_TRUE(signal_handler_add(signals, "void ntv_loaded(ptr card_manager)"));
	// Connected before the module is opened, so a signal raised while it loads is caught.
	signal_handler_connect(signals, "ntv_loaded", on_loaded, this);

	/* As the program's loader: a module whose load fails is dropped
	 * before post-load. */
	const std::string rundir = VEK_TEST_RUNDIR;
	vek_module_t *module = nullptr;
	ASSERT_EQ(vek_open_module(&module, (rundir + "/vek-plugins/ntv.so").c_str(),
				  (rundir + "/data/vek-plugins/ntv").c_str()),
		  MODULE_OPEN_SUCCESS);
	kept = vek_init_module(module);
	if (kept)
		vek_post_load_modules();
}

void NtvCore::shutdown()
{
	// A second call, as from TearDown after a test's own, skips the core.
	if (started_) {
		signal_handler_disconnect(vek_get_signal_handler(), "ntv_loaded", on_loaded, this);
		vek_shutdown();
		started_ = false;
	}
	manager = nullptr;
}

} // namespace ntv_test
