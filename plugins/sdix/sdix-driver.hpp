#pragma once

/* The card driver is a library opened by name at run time, so a machine
 * without it still loads the program and one with it reaches its cards.
 * Open and close run on the thread that loads and unloads the module; the
 * table is read on any thread while the driver is open. */

#include <sdix-api.h>

/* The vendor's Linux runtime. */
constexpr const char *kSdixDriverLibrary = "libDeckLinkAPI.so";
/* A test program names another file to open in its place, its simulated
 * driver (vek_test_card_driver); nothing else can. */

struct SdixDriverApi {
	HRESULT(*CreateInstance)
	(REFCLSID clsid, IUnknown *outer, uint32_t context, REFIID iid, void **out);
};

/* Opens the driver and binds every entry of the table, or nothing; logs what
 * is missing. True when already open. */
bool sdix_driver_open();
void sdix_driver_close();
/* Null while the driver is not open. */
const SdixDriverApi *sdix_driver();
