#pragma once

/* The card library is opened by name at run time, so a machine without it
 * still loads the program and one with it reaches its cards. Every call of
 * the card interface (ntv2-api.h) made by this code goes through one table
 * bound from that library. Open and close run on the thread that loads and
 * unloads the module; the table is read on any thread while it is open.
 * While closed, calls do nothing and return a zero value. */

/* The vendor's Linux runtime. */
constexpr const char *kNtvDriverLibrary = "libajantv2.so";
/* A test program names another file to open in its place, its simulated
 * cards (vek_test_card_driver); nothing else can. */

/* Opens the library and binds every entry of the table, or nothing; logs
 * what is missing. True when already open. */
bool ntv_driver_open();
void ntv_driver_close();
bool ntv_driver_is_open();
